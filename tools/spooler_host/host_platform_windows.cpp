// The host on Windows (and under Wine): the real QVXPDAB.DLL, loaded by path
// and called through the exports that GetProcAddress finds, as the spooler
// does. The spooler functions that the module imports come from the test
// spooler's spoolss.dll beside the host.
#include <windows.h>

#include <system_error>

#include "host_platform.h"
#include "qvx/companion.h"

namespace qvxhost {
namespace {

std::filesystem::path ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

template <typename F>
bool Resolve(HMODULE module, const char* name, F* entry, std::string* missing) {
  FARPROC proc = GetProcAddress(module, name);
  *entry = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
  if (proc == nullptr) *missing += std::string(missing->empty() ? "" : ", ") + name;
  return proc != nullptr;
}

// A folder of the host's own in which the module and the companion lie side
// by side: the module finds its companion only beside itself.
bool StageWithCompanion(const std::filesystem::path& moduleFile, const std::filesystem::path& companionFile,
                        LoadedModule* module, std::string* error) {
  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::filesystem::path base = n > 0 ? std::filesystem::path(std::wstring(temp, n)) : ProgramFolder();
  std::filesystem::path folder = base / ("qvx-spooler-host-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create the staging folder " + qvxtool::PathToUtf8(folder) + ": " + ec.message();
    return false;
  }
  module->staging = folder;
  std::filesystem::copy_file(moduleFile, folder / QVX_PRINT_PROCESSOR_FILE_NAME, ec);
  if (!ec) std::filesystem::copy_file(companionFile, folder / QVX_COMPANION_FILE_NAME, ec);
  if (ec) {
    *error = "cannot stage the module and its companion in " + qvxtool::PathToUtf8(folder) + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

bool LoadPrintProcessor(const ModuleRequest& request, LoadedModule* module, std::string* error) {
  std::filesystem::path folder =
      request.moduleDir.empty() ? ProgramFolder() : std::filesystem::absolute(qvxtool::PathFromUtf8(request.moduleDir));
  std::filesystem::path loadFrom = folder / QVX_PRINT_PROCESSOR_FILE_NAME;
  std::error_code ec;
  if (request.companion && request.companionPath.empty() && request.moduleDir.empty()) {
    // The build keeps a copy of the module with the companion fixture beside it.
    std::filesystem::path fixture = ProgramFolder() / "companion" / "full";
    if (!std::filesystem::is_regular_file(fixture / QVX_COMPANION_FILE_NAME, ec)) {
      *error = "no companion module fixture at " + qvxtool::PathToUtf8(fixture / QVX_COMPANION_FILE_NAME);
      return false;
    }
    loadFrom = fixture / QVX_PRINT_PROCESSOR_FILE_NAME;
    module->companionPath = qvxtool::PathToUtf8(fixture / QVX_COMPANION_FILE_NAME);
    module->companionFixture = true;
    module->note = "the build's copy with the companion module fixture beside it";
  } else if (request.companion) {
    std::filesystem::path companionFile = request.companionPath.empty()
                                              ? ProgramFolder() / "companion" / "full" / QVX_COMPANION_FILE_NAME
                                              : std::filesystem::absolute(qvxtool::PathFromUtf8(request.companionPath));
    if (!std::filesystem::is_regular_file(companionFile, ec)) {
      *error = "no companion module at " + qvxtool::PathToUtf8(companionFile);
      return false;
    }
    if (!std::filesystem::is_regular_file(loadFrom, ec)) {
      *error = "cannot load the print processor module " + qvxtool::PathToUtf8(loadFrom) + ": no such file";
      return false;
    }
    if (!StageWithCompanion(loadFrom, companionFile, module, error)) return false;
    module->note = "a copy of " + qvxtool::PathToUtf8(loadFrom) + ", with the companion " +
                   qvxtool::PathToUtf8(companionFile) + " beside it";
    loadFrom = module->staging / QVX_PRINT_PROCESSOR_FILE_NAME;
    module->companionPath = qvxtool::PathToUtf8(module->staging / QVX_COMPANION_FILE_NAME);
    module->companionFixture = request.companionPath.empty();
  } else if (std::filesystem::is_regular_file(folder / QVX_COMPANION_FILE_NAME, ec)) {
    module->companionPath = qvxtool::PathToUtf8(folder / QVX_COMPANION_FILE_NAME);
    module->note = "a companion module lies beside it";
  } else {
    module->note = "no companion module beside it";
  }

  std::wstring wide = loadFrom.wstring();
  module->handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module->handle == nullptr) {
    *error = "cannot load the print processor module " + qvxtool::PathToUtf8(loadFrom) + ": error " +
             qvxtool::DescribeError(GetLastError());
    return false;
  }
  module->path = qvxtool::PathToUtf8(loadFrom);
  std::string missing;
  Resolve(module->handle, "OpenPrintProcessor", &module->entries.open, &missing);
  Resolve(module->handle, "PrintDocumentOnPrintProcessor", &module->entries.print, &missing);
  Resolve(module->handle, "ControlPrintProcessor", &module->entries.control, &missing);
  Resolve(module->handle, "ClosePrintProcessor", &module->entries.close, &missing);
  Resolve(module->handle, "EnumPrintProcessorDatatypesW", &module->entries.enumDatatypes, &missing);
  if (!missing.empty()) {
    *error = module->path + " is not a print processor: it does not export " + missing;
    return false;
  }
  return true;
}

void UnloadPrintProcessor(LoadedModule* module) {
  if (module->handle != nullptr) FreeLibrary(module->handle);
  module->handle = nullptr;
  if (!module->staging.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(module->staging, ec);
    module->staging.clear();
  }
}

HostClock::time_point HostClock::now() {
  return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}
void HostSleep(HostClock::duration wait) { Sleep(static_cast<DWORD>(wait.count())); }

bool PipeExists(const qvxtool::WText& pipeName) {
  // Never connects: TRUE at once when an instance listens, ERROR_FILE_NOT_FOUND
  // at once when there is none, a time-out when every instance is busy.
  if (WaitNamedPipeW(pipeName.c_str(), 1)) return true;
  DWORD error = GetLastError();
  return error == ERROR_SEM_TIMEOUT || error == ERROR_PIPE_BUSY;
}

// The test spooler's threads start out impersonating the client.
void BeginJobThread() {}
void EndJobThread() {}

Accounting TakeAccounting() { return Accounting{}; }
bool AccountingAvailable() { return false; }
std::string DescribeAccounting() { return ""; }

}  // namespace qvxhost
