// install and uninstall. The spooler keeps a registered print processor
// loaded, so both work with a file that may be in use: it is renamed aside
// and the spooler loads the new file when it restarts. With the spooler
// stopped, install uses the platform's own print processor directory and the
// registration the spooler has stored.
#include <filesystem>

#include "image_check.h"
#include "installed_files.h"
#include "setup_commands.h"
#include "spooler_admin.h"
#include "spooler_service.h"
#include "tool_text.h"

namespace qvxsetup {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kServiceLimitMs = 120000;

bool Registered(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& n : names) {
    if (SameName(n, name)) return true;
  }
  return false;
}

// The file to install, checked for its role before anything is copied.
Outcome CheckSource(const fs::path& file, const std::string& given, ImageRole role) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    std::string full = qvxtool::PathToUtf8(fs::absolute(file, ec));
    return Outcome{kUsage, "cannot find " + given + (full != given && !full.empty() ? " (" + full + ")" : ""), "", {}};
  }
  std::string problem = CheckImageFile(file, role, given);
  if (!problem.empty()) return Outcome{kUsage, "refused: " + problem, "", {}};
  return Outcome{};
}

struct Folder {
  std::wstring path;
  bool spoolerStopped = false;
  DWORD spoolerError = 0;
};

Outcome FindFolder(Folder* folder) {
  Answer a = ProcessorDirectory(&folder->path);
  if (a.ok) return Outcome{};
  if (!SpoolerNotRunning(a.error)) return FromError("GetPrintProcessorDirectoryW failed", a.error);
  folder->spoolerStopped = true;
  folder->spoolerError = a.error;
  a = KnownProcessorDirectory(&folder->path);
  if (!a.ok) return FromError("the spooler is not running, and the print processor directory cannot be had", a.error);
  DWORD attributes = GetFileAttributesW(folder->path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Outcome{kFailed,
                   "the spooler is not running, and the print processor directory " + N(folder->path) +
                       " is not there: start the spooler (net start spooler), then run qvx-setup again",
                   "",
                   {}};
  }
  return Outcome{};
}

std::string PlacedName(Placed p) {
  switch (p) {
    case Placed::Copied:
      return "copied";
    case Placed::Unchanged:
      return "unchanged";
    case Placed::RenamedAside:
      return "renamed_aside";
  }
  return "copied";
}

std::string ChangesJson(const std::vector<FileChange>& changes) {
  std::string out = "[";
  for (size_t i = 0; i < changes.size(); ++i) {
    const FileChange& c = changes[i];
    if (i > 0) out += ",";
    out += "{\"file\":";
    out += qvxtool::JsonString(c.file);
    out += ",\"how\":\"";
    out += PlacedName(c.placed);
    out += "\"";
    if (!c.leftover.empty()) out += ",\"renamedTo\":" + qvxtool::JsonString(c.leftover);
    out += "}";
  }
  return out + "]";
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ", " : "") + parts[i];
  return out;
}

std::string ChangesText(const std::vector<FileChange>& changes, const std::wstring& folder) {
  std::vector<std::string> copied, unchanged, aside;
  for (const FileChange& c : changes) {
    if (c.placed == Placed::Copied) copied.push_back(c.file);
    if (c.placed == Placed::Unchanged) unchanged.push_back(c.file);
    if (c.placed == Placed::RenamedAside)
      aside.push_back(Quoted({c.file}) + " (the one in use renamed to " + Quoted({c.leftover}) + ")");
  }
  std::vector<std::string> parts;
  if (!copied.empty()) parts.push_back("copied " + Quoted(copied));
  if (!aside.empty()) parts.push_back("replaced " + Joined(aside));
  if (!unchanged.empty()) parts.push_back(Quoted(unchanged) + " already there, unchanged");
  if (parts.size() == 1 && !copied.empty()) return parts[0] + " into " + N(folder);
  std::string text = N(folder) + ": ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "; " : "") + parts[i];
  return text;
}

// Registers QVXPDAB through the running spooler; `already` when it was.
Outcome Register(bool* already) {
  std::vector<std::wstring> names;
  Answer a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  *already = Registered(names, kProcessorName);
  if (*already) return Outcome{};
  a = AddProcessor();
  if (!a.ok && a.error != ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED)
    return FromError("AddPrintProcessorW failed", a.error);
  *already = !a.ok;
  return Outcome{};
}

// What an upgrade of a loaded module says: when it takes effect, and how to
// restart the spooler (or the restart itself, when asked for).
std::string AfterRename(const InstallOptions& o, const std::wstring& folder, std::vector<std::string>* removed,
                        Outcome* failed) {
  if (!o.restartSpooler) {
    std::string how = MayRestartSpooler()
                          ? "restart it now with qvx-setup install --restart-spooler, or net stop spooler and net "
                            "start spooler"
                          : "an administrator can restart it (net stop spooler, net start spooler)";
    return "the spooler goes on running the module it has loaded; the new module takes effect when the spooler "
           "restarts: " +
           how;
  }
  std::string step;
  ServiceAnswer s = RestartSpooler(kServiceLimitMs, &step);
  if (!s.ok) {
    *failed = FromError("the new module is in place, but the spooler was not restarted: " + step, s.error);
    return "";
  }
  Leftovers(folder, true, removed);
  return "the spooler was restarted through the service manager: the new module is loaded";
}

}  // namespace

Outcome Install(const InstallOptions& o) {
  fs::path module = o.module.empty() ? ProgramFolder() / kModuleFile : qvxtool::PathFromUtf8(o.module);
  Outcome checked = CheckSource(module, o.module.empty() ? N(kModuleFile) + " beside qvx-setup" : o.module,
                                ImageRole::PrintProcessor);
  if (checked.code != kDone) return checked;
  if (!o.companion.empty()) {
    checked = CheckSource(qvxtool::PathFromUtf8(o.companion), o.companion, ImageRole::Companion);
    if (checked.code != kDone) return checked;
  }
  Folder folder;
  Outcome found = FindFolder(&folder);
  if (found.code != kDone) return found;
  std::vector<std::string> removed;
  Leftovers(folder.path, true, &removed);

  std::vector<FileChange> changes(1);
  Outcome placed = PlaceFile(module.wstring(), folder.path, kModuleFile, &changes[0]);
  if (placed.code != kDone) return placed;
  if (!o.companion.empty()) {
    changes.emplace_back();
    placed = PlaceFile(qvxtool::PathFromUtf8(o.companion).wstring(), folder.path, kCompanionFile, &changes.back());
    if (placed.code != kDone) return placed;
  }
  bool renamed = false;
  for (const FileChange& c : changes) renamed = renamed || c.placed == Placed::RenamedAside;

  std::string files = ChangesText(changes, folder.path);
  std::string json = ",\"directory\":" + qvxtool::JsonString(N(folder.path)) + ",\"files\":" + ChangesJson(changes);
  if (folder.spoolerStopped) {
    std::wstring stored;
    Answer a = StoredRegistration(&stored);
    json += ",\"path\":\"spooler_stopped\",\"leftoversRemoved\":" + JsonList(removed);
    std::string stopped = "the spooler is not running (GetPrintProcessorDirectoryW: error " +
                          qvxtool::DescribeError(folder.spoolerError) + "): " + files +
                          ", the platform's print processor directory for " + N(kEnvironment);
    if (!a.ok || stored.empty()) {
      return Outcome{kFailed,
                     stopped +
                         "; QVXPDAB is not registered, and only the running spooler can register it: start it "
                         "(net start spooler), then run qvx-setup install again",
                     json + ",\"registered\":false",
                     {}};
    }
    return Done(stopped + "; the registration the spooler stored stays (QVXPDAB, " + N(stored) +
                    "): the module loads when the spooler starts (net start spooler)",
                json + ",\"registered\":true,\"wasRegistered\":true");
  }
  bool already = false;
  Outcome registered = Register(&already);
  if (registered.code != kDone) return registered;
  std::string message = files + "; print processor QVXPDAB " + (already ? "was already registered" : "registered");
  if (renamed) {
    Outcome failed;
    std::string after = AfterRename(o, folder.path, &removed, &failed);
    if (failed.code != kDone) return failed;
    message += "\n" + after;
  }
  if (!removed.empty()) message += "\nremoved the leftovers of an earlier upgrade: " + Quoted(removed);
  json += std::string(",\"path\":\"") + (renamed ? "renamed_aside" : "copied") +
          "\",\"restarted\":" + (renamed && o.restartSpooler ? "true" : "false") +
          ",\"leftoversRemoved\":" + JsonList(removed) +
          ",\"registered\":true,\"wasRegistered\":" + (already ? "true" : "false");
  return Done(message, json);
}

Outcome Uninstall() {
  std::vector<PrinterUse> printers;
  Answer a = LocalPrinters(&printers);
  if (!a.ok) return FromError("EnumPrintersW failed (uninstall asks the spooler which printers use QVXPDAB)", a.error);
  std::vector<std::string> users;
  for (const PrinterUse& p : printers) {
    if (SameName(p.processor, kProcessorName)) users.push_back(N(p.printer));
  }
  if (!users.empty()) {
    return Outcome{kRefused,
                   "refused: printers use QVXPDAB: " + Quoted(users) +
                       "; give each its print processor back first (qvx-setup unuse PRINTER)",
                   ",\"printers\":" + JsonList(users),
                   {}};
  }
  std::wstring folder;
  a = ProcessorDirectory(&folder);
  if (!a.ok) return FromError("GetPrintProcessorDirectoryW failed", a.error);
  // The files go first: should a step fail, the registration is still there
  // and the next run finishes the work.
  std::vector<std::string> removed, aside;
  for (const wchar_t* name : {kModuleFile, kCompanionFile}) {
    if (!FileExists(folder + L"\\" + name)) continue;
    FileChange change;
    Outcome o = RemoveFile(folder, name, &change);
    if (o.code != kDone) {
      if (!removed.empty()) o.message += " (removed already: " + Quoted(removed) + ")";
      return o;
    }
    if (change.placed == Placed::RenamedAside) {
      aside.push_back(Quoted({change.file}) + " (in use: renamed to " + Quoted({change.leftover}) + ")");
    } else {
      removed.push_back(change.file);
    }
  }
  std::vector<std::string> leftoversRemoved;
  std::vector<std::string> left = Leftovers(folder, true, &leftoversRemoved);

  std::vector<std::wstring> names;
  a = RegisteredProcessors(&names);
  if (!a.ok) return FromError("EnumPrintProcessorsW failed", a.error);
  bool wasRegistered = Registered(names, kProcessorName);
  std::string filesText =
      "removed " + (removed.empty() ? std::string("no files") : Quoted(removed)) + " from " + N(folder);
  if (!aside.empty()) {
    filesText += "; renamed aside " + Joined(aside) +
                 ", deleted by the next qvx-setup run once the spooler has let it go, or when Windows restarts";
  }
  if (!leftoversRemoved.empty()) filesText += "; removed the leftovers " + Quoted(leftoversRemoved);
  std::string json = ",\"wasRegistered\":" + std::string(wasRegistered ? "true" : "false") +
                     ",\"removed\":" + JsonList(removed) + ",\"leftovers\":" + JsonList(left);
  if (wasRegistered) {
    a = DeleteProcessor();
    if (!a.ok) {
      Outcome o = FromError("DeletePrintProcessorW failed", a.error);
      o.message = filesText + "; " + o.message + "; run qvx-setup uninstall again to remove the registration";
      o.json = json + ",\"registered\":true";
      return o;
    }
    a = RegisteredProcessors(&names);
    if (a.ok && Registered(names, kProcessorName)) {
      return Outcome{kFailed,
                     filesText + "; DeletePrintProcessorW returned TRUE, but the spooler still lists QVXPDAB",
                     json + ",\"registered\":true",
                     {}};
    }
  }
  return Done(std::string(wasRegistered ? "print processor QVXPDAB unregistered" : "QVXPDAB was not registered") +
                  "; " + filesText,
              json + ",\"registered\":false");
}

}  // namespace qvxsetup
