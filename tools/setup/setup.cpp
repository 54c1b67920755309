#include "setup.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "spooler_admin.h"
#include "tool_text.h"

namespace qvxsetup {
namespace {

namespace fs = std::filesystem;

const char kUsageText[] =
    "usage: qvx-setup [--json] COMMAND\n"
    "  install [--module DLL] [--companion DLL]  copy QVXPDAB.DLL (default: the one beside qvx-setup) and the\n"
    "                                            companion QVXPPAB.DLL into the print processor directory and\n"
    "                                            register the print processor QVXPDAB\n"
    "  status                                    whether QVXPDAB is registered, the directory's files, the\n"
    "                                            printers that use it\n"
    "  use PRINTER                               make PRINTER print through QVXPDAB\n"
    "  unuse PRINTER [--to PROCESSOR]            give PRINTER back the print processor that use replaced\n"
    "  uninstall [--companion]                   remove the registration and QVXPDAB.DLL (and QVXPPAB.DLL);\n"
    "                                            refused while a printer uses QVXPDAB\n"
    "Exit codes: 0 done, 1 the spooler refused, 2 usage, 3 no rights (run as administrator), 4 the file is\n"
    "in use (stop the spooler first), 5 refused (printers use it; unuse needs --to), 6 no such printer or\n"
    "QVXPDAB is not installed.\n";

using qvxtool::JsonString;
using qvxtool::Narrow;
using qvxtool::Widen;

std::string N(const std::wstring& text) { return Narrow(reinterpret_cast<const WCHAR*>(text.c_str())); }
std::wstring W(const std::string& text) {
  qvxtool::WText w = Widen(text);
  return std::wstring(w.begin(), w.end());
}

// How a command ended: its exit code, a sentence, and the JSON fields after
// "command".
struct Outcome {
  int code = kDone;
  std::string message;
  std::string json;
};

Outcome Done(const std::string& message, const std::string& json) { return Outcome{kDone, message, json}; }

Outcome FromError(const std::string& what, DWORD error) {
  Outcome o;
  o.message = what + ": error " + qvxtool::DescribeError(error);
  if (error == ERROR_ACCESS_DENIED) {
    o.code = kNoRights;
    o.message += "; no rights: run qvx-setup as an administrator";
  } else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE) {
    o.code = kInUse;
    o.message += "; the file is in use: stop the spooler first (net stop spooler), then run qvx-setup again";
  } else if (error == ERROR_INVALID_PRINTER_NAME) {
    o.code = kNotFound;
    o.message += "; no such printer";
  } else {
    o.code = kFailed;
  }
  return o;
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonString(items[i]);
  }
  out += ']';
  return out;
}

std::string Quoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out;
}

bool Registered(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& n : names) {
    if (SameName(n, name)) return true;
  }
  return false;
}

Answer PrintersUsing(const std::wstring& processor, std::vector<std::string>* users) {
  std::vector<PrinterUse> printers;
  Answer a = LocalPrinters(&printers);
  users->clear();
  for (const PrinterUse& p : printers) {
    if (SameName(p.processor, processor)) users->push_back(N(p.printer));
  }
  return a;
}

fs::path ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

// Copies `from` into the folder under `name`; nothing to do when it is that file.
Outcome CopyInto(const fs::path& from, const fs::path& folder, const wchar_t* name) {
  std::error_code ec;
  fs::path to = folder / name;
  if (!fs::exists(from, ec)) return Outcome{kUsage, "cannot find " + qvxtool::PathToUtf8(from), ""};
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return Outcome{};
  if (!CopyFileW(from.wstring().c_str(), to.wstring().c_str(), FALSE)) {
    return FromError("cannot copy " + qvxtool::PathToUtf8(from) + " to " + qvxtool::PathToUtf8(to), GetLastError());
  }
  return Outcome{};
}

Outcome Install(const std::string& module, const std::string& companion) {
  std::wstring folder;
  Answer a = ProcessorDirectory(&folder);
  if (!a.ok) return FromError("GetPrintProcessorDirectoryW failed", a.error);
  fs::path moduleFile = module.empty() ? ProgramFolder() / kModuleFile : qvxtool::PathFromUtf8(module);
  Outcome copied = CopyInto(moduleFile, folder, kModuleFile);
  if (copied.code != kDone) return copied;
  std::vector<std::string> files = {N(kModuleFile)};
  if (!companion.empty()) {
    copied = CopyInto(qvxtool::PathFromUtf8(companion), folder, kCompanionFile);
    if (copied.code != kDone) return copied;
    files.push_back(N(kCompanionFile));
  }
  std::vector<std::wstring> names;
  a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  bool already = Registered(names, kProcessorName);
  if (!already) {
    a = AddProcessor();
    if (!a.ok && a.error != ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED)
      return FromError("AddPrintProcessorW failed", a.error);
    already = !a.ok;
  }
  std::string json = ",\"directory\":" + JsonString(N(folder)) + ",\"copied\":" + JsonList(files) +
                     ",\"registered\":true,\"wasRegistered\":" + (already ? "true" : "false");
  std::string message = "copied " + Quoted(files) + " into " + N(folder) + "; print processor QVXPDAB " +
                        (already ? "was already registered" : "registered");
  return Done(message, json);
}

Outcome Status() {
  std::wstring folder;
  Answer a = ProcessorDirectory(&folder);
  if (!a.ok) return FromError("GetPrintProcessorDirectoryW failed", a.error);
  std::vector<std::wstring> names;
  a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  bool registered = Registered(names, kProcessorName);
  std::vector<std::string> files;
  std::string fileJson = "[";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(folder), ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string name = qvxtool::PathToUtf8(e.path().filename());
    unsigned long long bytes = e.file_size(ec);
    fileJson += (files.empty() ? "" : ",") + std::string("{\"name\":") + JsonString(name) +
                ",\"bytes\":" + std::to_string(bytes) + "}";
    files.push_back(name + " (" + std::to_string(bytes) + " bytes)");
  }
  fileJson += "]";
  std::vector<std::string> users;
  a = PrintersUsing(kProcessorName, &users);
  if (!a.ok) return FromError("EnumPrintersW failed", a.error);
  std::vector<std::string> registeredNames;
  for (const std::wstring& n : names) registeredNames.push_back(N(n));
  std::vector<std::wstring> types;
  std::vector<std::string> datatypes;
  Answer typesAnswer = registered ? ProcessorDatatypes(&types) : Answer{false, 0};
  for (const std::wstring& t : types) datatypes.push_back(N(t));
  std::string typesText = typesAnswer.ok ? Quoted(datatypes)
                                         : "not reported: EnumPrintProcessorDatatypesW failed (last error " +
                                               qvxtool::DescribeError(typesAnswer.error) + ")";
  std::string json = ",\"registered\":" + std::string(registered ? "true" : "false") +
                     ",\"directory\":" + JsonString(N(folder)) + ",\"files\":" + fileJson +
                     ",\"printers\":" + JsonList(users) + ",\"printProcessors\":" + JsonList(registeredNames) +
                     ",\"datatypes\":" + (typesAnswer.ok ? JsonList(datatypes) : "null") +
                     ",\"datatypesError\":" + std::to_string(typesAnswer.error);
  std::string message = std::string("print processor QVXPDAB: ") + (registered ? "registered" : "not registered") +
                        "\ndirectory " + N(folder) + ": " + (files.empty() ? "no files" : Quoted(files)) +
                        "\nprinters that use it: " + (users.empty() ? "none" : Quoted(users)) +
                        "\nregistered print processors: " + Quoted(registeredNames) +
                        (registered ? "\nits datatypes: " + typesText : "");
  return Done(message, json);
}

Outcome RequireRegistered() {
  std::vector<std::wstring> names;
  Answer a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  if (!Registered(names, kProcessorName)) {
    return Outcome{kNotFound, "print processor QVXPDAB is not installed: run qvx-setup install first", ""};
  }
  return Outcome{};
}

Outcome Use(const std::string& printer) {
  Outcome o = RequireRegistered();
  if (o.code != kDone) return o;
  std::wstring name = W(printer);
  std::wstring current;
  Answer a = PrinterProcessor(name, &current);
  if (!a.ok) return FromError("cannot open printer \"" + printer + "\"", a.error);
  std::string json = ",\"printer\":" + JsonString(printer) + ",\"printProcessor\":\"QVXPDAB\"";
  if (SameName(current, kProcessorName)) {
    return Done("printer \"" + printer + "\" already uses QVXPDAB", json + ",\"previous\":null");
  }
  a = WritePrinterValue(name, kPreviousValue, current);
  if (!a.ok) return FromError("cannot keep the printer's print processor \"" + N(current) + "\"", a.error);
  a = SetPrinterProcessor(name, kProcessorName);
  if (!a.ok) return FromError("SetPrinterW failed", a.error);
  std::wstring now;
  a = PrinterProcessor(name, &now);
  if (!a.ok || !SameName(now, kProcessorName)) {
    return Outcome{kFailed, "SetPrinterW returned TRUE, but printer \"" + printer + "\" still uses \"" + N(now) + "\"",
                   ""};
  }
  return Done("printer \"" + printer + "\" now uses QVXPDAB (it used \"" + N(current) + "\")",
              json + ",\"previous\":" + JsonString(N(current)));
}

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
                   ""};
  }
  if (!Registered(names, target)) {
    return Outcome{kNotFound,
                   "print processor \"" + N(target) + "\" is not registered (registered: " + Quoted(others) + ")", ""};
  }
  a = SetPrinterProcessor(name, target);
  if (!a.ok) return FromError("SetPrinterW failed", a.error);
  WritePrinterValue(name, kPreviousValue, L"");
  return Done("printer \"" + printer + "\" uses \"" + N(target) + "\" again",
              json + ",\"printProcessor\":" + JsonString(N(target)));
}

Outcome Uninstall(bool companion) {
  std::vector<std::string> users;
  Answer a = PrintersUsing(kProcessorName, &users);
  if (!a.ok) return FromError("EnumPrintersW failed", a.error);
  if (!users.empty()) {
    return Outcome{kRefused,
                   "refused: printers use QVXPDAB: " + Quoted(users) +
                       "; give each its print processor back first (qvx-setup unuse PRINTER)",
                   ",\"printers\":" + JsonList(users)};
  }
  std::vector<std::wstring> names;
  a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  bool wasRegistered = Registered(names, kProcessorName);
  if (wasRegistered) {
    a = DeleteProcessor();
    if (!a.ok) return FromError("DeletePrintProcessorW failed", a.error);
  }
  std::wstring folder;
  a = ProcessorDirectory(&folder);
  if (!a.ok) return FromError("GetPrintProcessorDirectoryW failed", a.error);
  std::vector<const wchar_t*> files = {kModuleFile};
  if (companion) files.push_back(kCompanionFile);
  std::vector<std::string> removed;
  for (const wchar_t* f : files) {
    std::wstring path = folder + L"\\" + f;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!DeleteFileW(path.c_str())) return FromError("cannot delete " + N(path), GetLastError());
    removed.push_back(N(f));
  }
  std::string json =
      ",\"wasRegistered\":" + std::string(wasRegistered ? "true" : "false") + ",\"removed\":" + JsonList(removed);
  std::string files_ =
      "removed " + (removed.empty() ? std::string("no files") : Quoted(removed)) + " from " + N(folder);
  a = RegisteredProcessors(&names);
  if (a.ok && Registered(names, kProcessorName)) {
    return Outcome{kFailed, "DeletePrintProcessorW returned TRUE, but the spooler still lists QVXPDAB; " + files_,
                   json + ",\"registered\":true"};
  }
  std::string message =
      std::string(wasRegistered ? "print processor QVXPDAB unregistered" : "QVXPDAB was not registered") + "; " +
      files_;
  return Done(message, json + ",\"registered\":false");
}

// The command's options after its name: `--name value` pairs and flags.
struct Parsed {
  std::vector<std::string> positional;
  std::string module, companion, to;
  bool companionFlag = false;
  std::string error;
};

Parsed ParseRest(const std::string& command, const std::vector<std::string>& rest) {
  Parsed p;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    std::string* value = nullptr;
    if (command == "install" && a == "--module") value = &p.module;
    if (command == "install" && a == "--companion") value = &p.companion;
    if (command == "unuse" && a == "--to") value = &p.to;
    if (value != nullptr) {
      if (i + 1 >= rest.size()) p.error = a + " needs a value";
      if (i + 1 < rest.size()) *value = rest[++i];
    } else if (command == "uninstall" && a == "--companion") {
      p.companionFlag = true;
    } else if (a.size() > 1 && a[0] == '-') {
      p.error = "unknown option " + a + " for " + command;
    } else {
      p.positional.push_back(a);
    }
  }
  return p;
}

Outcome RunCommand(const std::string& command, const Parsed& p) {
  size_t wanted = command == "use" || command == "unuse" ? 1 : 0;
  if (p.positional.size() != wanted) {
    return Outcome{
        kUsage,
        wanted ? command + " takes one printer name (quote names with spaces)" : command + " takes no printer name",
        ""};
  }
  if (command == "install") return Install(p.module, p.companion);
  if (command == "status") return Status();
  if (command == "use") return Use(p.positional[0]);
  if (command == "unuse") return Unuse(p.positional[0], p.to);
  return Uninstall(p.companionFlag);
}

}  // namespace

int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  size_t i = 0;
  for (; i < args.size() && args[i] == "--json"; ++i) json = true;
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
    out << kUsageText;
    return kDone;
  }
  static const char* const kCommands[] = {"install", "status", "use", "unuse", "uninstall"};
  std::string command = i < args.size() ? args[i] : "";
  bool known = false;
  for (const char* c : kCommands) known = known || command == c;
  if (!known) {
    err << "qvx-setup: " << (command.empty() ? "no command given" : "unknown command " + command) << "\n" << kUsageText;
    return kUsage;
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
  for (const std::string& a : rest) json = json || a == "--json";
  std::vector<std::string> withoutJson;
  for (const std::string& a : rest) {
    if (a != "--json") withoutJson.push_back(a);
  }
  Parsed p = ParseRest(command, withoutJson);
  Outcome o = p.error.empty() ? RunCommand(command, p) : Outcome{kUsage, p.error, ""};
  if (json) {
    out << "{\"command\":" << JsonString(command) << ",\"ok\":" << (o.code == kDone ? "true" : "false")
        << ",\"exitCode\":" << o.code << o.json << ",\"message\":" << JsonString(o.message) << "}\n";
  } else if (o.code == kDone) {
    out << o.message << "\n";
  } else {
    err << "qvx-setup: " << o.message << "\n";
    if (o.code == kUsage) err << kUsageText;
  }
  return o.code;
}

}  // namespace qvxsetup
