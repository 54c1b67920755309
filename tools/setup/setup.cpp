#include "setup.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "file_version.h"
#include "hold_probe.h"
#include "installed_files.h"
#include "setup_commands.h"
#include "spooler_admin.h"
#include "tool_text.h"

namespace qvxsetup {
namespace {

namespace fs = std::filesystem;

using qvxtool::JsonString;

const char kUsageText[] =
    "usage: qvx-setup [--json] COMMAND\n"
    "  install [--module DLL] [--companion DLL] [--restart-spooler]\n"
    "                          copy QVXPDAB.DLL (default: the one beside qvx-setup) and the companion\n"
    "                          QVXPPAB.DLL into the print processor directory and register QVXPDAB. A module\n"
    "                          the spooler has loaded is renamed aside and replaced: the new one takes effect\n"
    "                          when the spooler restarts (--restart-spooler restarts it). With the spooler\n"
    "                          stopped, the files go into the platform's directory and the registration stays.\n"
    "  status                  whether QVXPDAB is registered, the directory's files and leftovers, the\n"
    "                          installed module's version beside this kit's, the printers that use it\n"
    "  use PRINTER [--hold SECONDS]\n"
    "                          make PRINTER print through QVXPDAB; --hold sets the printer's hold time\n"
    "                          (QvxHoldSeconds; 0 removes it); warns when its jobs will never be held\n"
    "  unuse PRINTER [--to PROCESSOR]\n"
    "                          give PRINTER back the print processor that use replaced\n"
    "  uninstall               remove QVXPDAB.DLL and QVXPPAB.DLL, then the registration; refused while a\n"
    "                          printer uses QVXPDAB\n"
    "  help                    this text (also --help, after any command)\n"
    "Exit codes: 0 done, 1 the spooler refused, 2 usage (or a file to install is missing or not a fit DLL),\n"
    "3 no rights (run as administrator), 4 the file is in use (stop the spooler first), 5 refused (printers\n"
    "use it; unuse needs --to), 6 no such printer or QVXPDAB is not installed.\n";

const char kHint[] = "qvx-setup help lists the commands and their options";

bool Registered(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& n : names) {
    if (SameName(n, name)) return true;
  }
  return false;
}

// ---- status -----------------------------------------------------------------

struct FolderFiles {
  std::vector<std::string> listed;
  std::string json = "[]";
  bool module = false;
  bool companion = false;
};

FolderFiles ListFolder(const std::wstring& folder) {
  FolderFiles f;
  std::error_code ec;
  f.json = "[";
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(folder), ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string name = qvxtool::PathToUtf8(e.path().filename());
    unsigned long long bytes = e.file_size(ec);
    f.json += (f.listed.empty() ? "" : ",") + std::string("{\"name\":") + JsonString(name) +
              ",\"bytes\":" + std::to_string(bytes) + "}";
    f.listed.push_back(name + " (" + std::to_string(bytes) + " bytes)");
    f.module = f.module || SameName(e.path().filename().wstring(), kModuleFile);
    f.companion = f.companion || SameName(e.path().filename().wstring(), kCompanionFile);
  }
  f.json += "]";
  return f;
}

// "1.0.0.0", "none" (no version resource) or "absent" (no file).
std::string VersionOf(const std::wstring& file) {
  if (!FileExists(file)) return "absent";
  return VersionText(ReadFileVersion(file));
}

std::string VersionLine(const std::string& installed, const std::string& kit) {
  auto say = [](const std::string& v, const char* absent) { return v == "absent" ? std::string(absent) : v; };
  return "QVXPDAB.DLL version: installed " + say(installed, "(not installed)") + ", this kit's " +
         say(kit, "(no QVXPDAB.DLL beside qvx-setup)");
}

// The flags of a state that a run of qvx-setup should finish.
std::vector<std::string> StatusWarnings(bool registered, const FolderFiles& files,
                                        const std::vector<std::string>& leftovers) {
  std::vector<std::string> w;
  if (registered && !files.module) {
    w.push_back(
        "QVXPDAB is registered, but QVXPDAB.DLL is not in the directory: run qvx-setup install to put it "
        "back, or qvx-setup uninstall to finish removing it");
  }
  if (files.companion && !files.module) {
    w.push_back(
        "the companion QVXPPAB.DLL is there without QVXPDAB.DLL: run qvx-setup uninstall to remove it, or "
        "qvx-setup install");
  }
  if (!leftovers.empty()) {
    w.push_back("leftovers of an earlier upgrade or uninstall: " + Quoted(leftovers) +
                " (still in use: the next qvx-setup install or uninstall deletes them once the spooler has let them "
                "go, Windows at its next start)");
  }
  return w;
}

}  // namespace

Outcome Status() {
  std::wstring folder;
  bool stopped = false;
  Answer a = ProcessorDirectory(&folder);
  if (!a.ok && SpoolerNotRunning(a.error)) {
    stopped = true;
    a = KnownProcessorDirectory(&folder);
  }
  if (!a.ok) return FromError("GetPrintProcessorDirectoryW failed", a.error);
  std::vector<std::wstring> names;
  std::vector<std::string> users, registeredNames, datatypes;
  bool registered = false;
  Answer typesAnswer{false, 0};
  if (stopped) {
    std::wstring stored;
    StoredRegistration(&stored);
    registered = !stored.empty();
  } else {
    a = RegisteredProcessors(&names);
    if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
    registered = Registered(names, kProcessorName);
    std::vector<PrinterUse> printers;
    a = LocalPrinters(&printers);
    if (!a.ok) return FromError("EnumPrintersW failed", a.error);
    for (const PrinterUse& p : printers) {
      if (SameName(p.processor, kProcessorName)) users.push_back(N(p.printer));
    }
    for (const std::wstring& n : names) registeredNames.push_back(N(n));
    std::vector<std::wstring> types;
    if (registered) typesAnswer = ProcessorDatatypes(&types);
    for (const std::wstring& t : types) datatypes.push_back(N(t));
  }
  FolderFiles files = ListFolder(folder);
  std::vector<std::string> leftovers = Leftovers(folder, false, nullptr);
  std::string installed = VersionOf(folder + L"\\" + kModuleFile);
  std::string kit = VersionOf((ProgramFolder() / kModuleFile).wstring());

  std::string typesText = typesAnswer.ok ? Quoted(datatypes)
                          : typesAnswer.error == 0
                              ? "the spooler did not report them (EnumPrintProcessorDatatypesW failed without an "
                                "error code)"
                              : "the spooler did not report them (EnumPrintProcessorDatatypesW: error " +
                                    qvxtool::DescribeError(typesAnswer.error) + ")";
  auto versionJson = [](const std::string& v) { return v == "absent" ? std::string("null") : JsonString(v); };
  Outcome o;
  o.warnings = StatusWarnings(registered, files, leftovers);
  o.json = ",\"registered\":" + std::string(registered ? "true" : "false") +
           ",\"spoolerRunning\":" + (stopped ? "false" : "true") + ",\"directory\":" + JsonString(N(folder)) +
           ",\"files\":" + files.json + ",\"leftovers\":" + JsonList(leftovers) +
           ",\"installedVersion\":" + versionJson(installed) + ",\"kitVersion\":" + versionJson(kit) +
           ",\"printers\":" + (stopped ? "null" : JsonList(users)) +
           ",\"printProcessors\":" + (stopped ? "null" : JsonList(registeredNames)) +
           ",\"datatypes\":" + (typesAnswer.ok ? JsonList(datatypes) : "null") +
           ",\"datatypesError\":" + std::to_string(typesAnswer.error) + ",\"warnings\":" + JsonList(o.warnings);
  o.message = std::string("print processor QVXPDAB: ") + (registered ? "registered" : "not registered") +
              (stopped ? " (as the registry has it: the spooler is not running)" : "") + "\ndirectory " + N(folder) +
              ": " + (files.listed.empty() ? "no files" : Quoted(files.listed)) + "\n" + VersionLine(installed, kit);
  if (!stopped) {
    o.message += "\nprinters that use it: " + (users.empty() ? std::string("none") : Quoted(users)) +
                 "\nregistered print processors: " + Quoted(registeredNames) +
                 (registered ? "\nits datatypes: " + typesText : "");
  }
  return o;
}

namespace {

// ---- use and unuse ------------------------------------------------------------

Outcome RequireRegistered() {
  std::vector<std::wstring> names;
  Answer a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  if (!Registered(names, kProcessorName)) {
    return Outcome{kNotFound, "print processor QVXPDAB is not installed: run qvx-setup install first", "", {}};
  }
  return Outcome{};
}

// Sets or removes the printer's hold time; the sentence says which.
Outcome SetHold(const std::string& printer, DWORD seconds, std::string* said) {
  std::wstring name = W(printer);
  if (seconds > 0) {
    Answer a = WritePrinterNumber(name, kHoldValue, seconds);
    if (!a.ok) return FromError("cannot set the printer's hold time (QvxHoldSeconds)", a.error);
    *said = "hold time " + std::to_string(seconds) + " s (QvxHoldSeconds)";
    return Outcome{};
  }
  bool zeroed = false;
  Answer a = RemovePrinterNumber(name, kHoldValue, &zeroed);
  if (!a.ok) return FromError("cannot remove the printer's hold time (QvxHoldSeconds)", a.error);
  *said = zeroed ? "hold time removed (QvxHoldSeconds set to 0: the spooler cannot delete printer data here)"
                 : "hold time removed (QvxHoldSeconds deleted)";
  return Outcome{};
}

// Whether the printer's jobs will be held, as the module will find out when
// a job starts; a warning when they will not, or not as just set.
std::vector<std::string> HoldWarnings(const UseOptions& o, std::string* json) {
  HoldProbe probe = ProbeHoldTime(W(o.printer));
  *json = ",\"holdAnswered\":" + (probe.verdict == HoldVerdict::Held || probe.verdict == HoldVerdict::ZeroHold
                                      ? std::to_string(probe.seconds)
                                      : std::string("null"));
  std::vector<std::string> w;
  bool answers = probe.verdict == HoldVerdict::Held || probe.verdict == HoldVerdict::ZeroHold;
  if (o.setHold && answers && probe.seconds != o.holdSeconds) {
    w.push_back("warning: the driver's data file " + N(probe.dataFile) + " of printer \"" + o.printer +
                "\" answers a hold time of " + std::to_string(probe.seconds) + " s, not the " +
                std::to_string(o.holdSeconds) +
                " s just set: it does not take the hold time from QvxHoldSeconds, so set the time where that data "
                "module reads it");
    return w;
  }
  if (o.setHold && o.holdSeconds == 0 && probe.verdict == HoldVerdict::ZeroHold) return w;
  std::string warning = HoldWarning(o.printer, probe);
  if (!warning.empty()) w.push_back(warning);
  return w;
}

}  // namespace

Outcome Use(const UseOptions& o) {
  Outcome r = RequireRegistered();
  if (r.code != kDone) return r;
  const std::string& printer = o.printer;
  std::wstring name = W(printer);
  std::wstring current;
  Answer a = PrinterProcessor(name, &current);
  if (!a.ok) return FromError("cannot open printer \"" + printer + "\"", a.error);
  std::string json = ",\"printer\":" + JsonString(printer) + ",\"printProcessor\":\"QVXPDAB\"";
  // The hold time first: should it be refused, the printer is left as it was.
  std::string held;
  if (o.setHold) {
    Outcome set = SetHold(printer, o.holdSeconds, &held);
    if (set.code != kDone) return set;
  }
  std::string message;
  if (SameName(current, kProcessorName)) {
    message = "printer \"" + printer + "\" already uses QVXPDAB";
    json += ",\"previous\":null";
  } else {
    a = WritePrinterValue(name, kPreviousValue, current);
    if (!a.ok) return FromError("cannot keep the printer's print processor \"" + N(current) + "\"", a.error);
    a = SetPrinterProcessor(name, kProcessorName);
    if (!a.ok) return FromError("SetPrinterW failed", a.error);
    std::wstring now;
    a = PrinterProcessor(name, &now);
    if (!a.ok || !SameName(now, kProcessorName)) {
      return Outcome{
          kFailed, "SetPrinterW returned TRUE, but printer \"" + printer + "\" still uses \"" + N(now) + "\"", "", {}};
    }
    message = "printer \"" + printer + "\" now uses QVXPDAB (it used \"" + N(current) + "\")";
    json += ",\"previous\":" + JsonString(N(current));
  }
  if (o.setHold) message += "; " + held;
  json += ",\"holdSeconds\":" + (o.setHold ? std::to_string(o.holdSeconds) : std::string("null"));
  std::string probeJson;
  std::vector<std::string> warnings = HoldWarnings(o, &probeJson);
  Outcome done = Done(message, json + probeJson + ",\"warnings\":" + JsonList(warnings));
  done.warnings = warnings;
  return done;
}

namespace {}  // namespace

Outcome Unuse(const std::string& printer, const std::string& to) {
  std::wstring name = W(printer);
  std::wstring current;
  Answer a = PrinterProcessor(name, &current);
  if (!a.ok) return FromError("cannot open printer \"" + printer + "\"", a.error);
  std::string json = ",\"printer\":" + JsonString(printer);
  if (!SameName(current, kProcessorName)) {
    return Done("printer \"" + printer + "\" does not use QVXPDAB (it uses \"" + N(current) + "\")",
                json + ",\"printProcessor\":" + JsonString(N(current)));
  }
  std::wstring target = W(to);
  if (target.empty()) {
    a = ReadPrinterValue(name, kPreviousValue, &target);
    if (!a.ok) return FromError("cannot read which print processor the printer used before", a.error);
  }
  std::vector<std::wstring> names;
  a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  std::vector<std::string> others;
  for (const std::wstring& n : names) {
    if (!SameName(n, kProcessorName)) others.push_back(N(n));
  }
  if (target.empty()) {
    return Outcome{kRefused,
                   "qvx-setup does not know which print processor printer \"" + printer +
                       "\" used before QVXPDAB: name it with qvx-setup unuse \"" + printer +
                       "\" --to PROCESSOR (registered: " + Quoted(others) + ")",
                   "",
                   {}};
  }
  if (!Registered(names, target)) {
    return Outcome{kNotFound,
                   "print processor \"" + N(target) + "\" is not registered (registered: " + Quoted(others) + ")",
                   "",
                   {}};
  }
  a = SetPrinterProcessor(name, target);
  if (!a.ok) return FromError("SetPrinterW failed", a.error);
  WritePrinterValue(name, kPreviousValue, L"");
  return Done("printer \"" + printer + "\" uses \"" + N(target) + "\" again",
              json + ",\"printProcessor\":" + JsonString(N(target)));
}

namespace {

// ---- the command line -----------------------------------------------------------

struct Parsed {
  std::vector<std::string> positional;
  InstallOptions install;
  UseOptions use;
  std::string to;
  bool help = false;
  std::string error;
};

bool TakesValue(const std::string& command, const std::string& option) {
  return (command == "install" && (option == "--module" || option == "--companion")) ||
         (command == "unuse" && option == "--to") || (command == "use" && option == "--hold");
}

Parsed ParseRest(const std::string& command, const std::vector<std::string>& rest) {
  Parsed p;
  for (size_t i = 0; i < rest.size() && p.error.empty(); ++i) {
    const std::string& a = rest[i];
    if (a == "--help" || a == "-h") {
      p.help = true;
    } else if (TakesValue(command, a)) {
      if (i + 1 >= rest.size()) {
        p.error = a + " needs a value";
        break;
      }
      const std::string& v = rest[++i];
      if (a == "--module") p.install.module = v;
      if (a == "--companion") p.install.companion = v;
      if (a == "--to") p.to = v;
      if (a == "--hold") {
        p.use.setHold = true;
        if (!qvxtool::ParseUnsigned(v, &p.use.holdSeconds)) {
          p.error = "--hold takes whole seconds (0 removes the hold), not \"" + v + "\"";
        }
      }
      if ((a == "--module" || a == "--companion" || a == "--to") && v.empty()) p.error = a + " needs a value, not \"\"";
    } else if (command == "install" && a == "--restart-spooler") {
      p.install.restartSpooler = true;
    } else if (command == "uninstall" && a == "--companion") {
      // The companion is always removed; the option stays for old scripts.
    } else if (a.size() > 1 && a[0] == '-') {
      p.error = "unknown option " + a + " for " + command;
    } else {
      p.positional.push_back(a);
    }
  }
  if (!p.error.empty() || p.help) return p;
  size_t wanted = command == "use" || command == "unuse" ? 1 : 0;
  if (p.positional.size() != wanted) {
    p.error =
        wanted ? command + " takes one printer name (quote names with spaces)" : command + " takes no printer name";
  } else if (wanted && p.positional[0].empty()) {
    p.error = command + " takes a printer name, and \"\" names none";
  }
  return p;
}

Outcome RunCommand(const std::string& command, Parsed& p) {
  if (command == "install") return Install(p.install);
  if (command == "status") return Status();
  if (command == "use") {
    p.use.printer = p.positional[0];
    return Use(p.use);
  }
  if (command == "unuse") return Unuse(p.positional[0], p.to);
  return Uninstall();
}

void Print(const std::string& command, const Outcome& o, bool json, std::ostream& out, std::ostream& err) {
  if (json) {
    out << "{\"command\":" << JsonString(command) << ",\"ok\":" << (o.code == kDone ? "true" : "false")
        << ",\"exitCode\":" << o.code << o.json << ",\"message\":" << JsonString(o.message) << "}\n";
    return;
  }
  if (o.code == kDone) {
    out << o.message << "\n";
  } else {
    err << "qvx-setup: " << o.message << "\n";
    if (o.code == kUsage) err << "hint: " << kHint << "\n";
  }
  for (const std::string& w : o.warnings) err << (w.rfind("warning: ", 0) == 0 ? "" : "warning: ") << w << "\n";
}

}  // namespace

int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  std::vector<std::string> words;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      words.push_back(a);
    }
  }
  static const char* const kCommands[] = {"install", "status", "use", "unuse", "uninstall"};
  std::string command = words.empty() ? "" : words[0];
  if (command == "help" || command == "--help" || command == "-h") {
    out << kUsageText;
    return kDone;
  }
  bool known = false;
  for (const char* c : kCommands) known = known || command == c;
  if (!known) {
    Outcome o{kUsage, command.empty() ? "no command given" : "unknown command \"" + command + "\"", "", {}};
    Print(command, o, json, out, err);
    return kUsage;
  }
  Parsed p = ParseRest(command, std::vector<std::string>(words.begin() + 1, words.end()));
  if (p.help) {
    out << kUsageText;
    return kDone;
  }
  Outcome o = p.error.empty() ? RunCommand(command, p) : Outcome{kUsage, p.error, "", {}};
  Print(command, o, json, out, err);
  return o.code;
}

}  // namespace qvxsetup
