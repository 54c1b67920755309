// Test control of the simulated module loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_types.h"

namespace sim {

// The DllMain-like entry: called with DLL_PROCESS_ATTACH when the first
// reference is taken (FALSE fails the load, after a DLL_PROCESS_DETACH as on
// the platform) and with DLL_PROCESS_DETACH when the last one is released.
typedef BOOL (*ModuleEntry)(HINSTANCE instance, DWORD reason, LPVOID reserved);

struct ModuleExport {
  const char* name;
  FARPROC function;
};

template <typename F>
ModuleExport ExportOf(const char* name, F* function) {
  return ModuleExport{name, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function))};
}

struct ModuleSpec {
  // The full path a load names; compared without regard to case. A load by a
  // bare file name (no backslash) finds the module whose file name it is.
  std::u16string path;
  std::vector<ModuleExport> exports;
  ModuleEntry entry = nullptr;
  // The load is refused (ERROR_ACCESS_DENIED) while the thread impersonates
  // the client, and works with the spooler's own identity.
  bool failUnderClient = false;
  // Every load is refused (ERROR_MOD_NOT_FOUND).
  bool failAlways = false;
};

// Defines (or redefines, while not loaded) a module.
void RegisterModule(const ModuleSpec& spec);
// Forgets every module, loaded or not (their handles go, no entry is called),
// and the event log.
void ResetLoader();

// References held on the module of that path (0 when not loaded).
uint32_t ModuleReferences(const std::u16string& path);
// The handle of the loaded module of that path, or null.
HMODULE LoadedModule(const std::u16string& path);

// What GetModuleFileNameW gives for the null module (the process's program).
void SetProgramPath(const std::u16string& path);

enum class LoaderEventKind {
  Load,        // LoadLibraryExW gave a reference
  LoadFailed,  // LoadLibraryExW failed
  Attach,      // first reference: the entry ran with DLL_PROCESS_ATTACH
  Free,        // FreeLibrary released a reference
  Detach,      // last reference: the entry ran with DLL_PROCESS_DETACH (the module is unloaded)
};

struct LoaderEvent {
  LoaderEventKind kind;
  std::u16string path;  // the registered path (as asked for, for a failed load)
  bool asClient;        // whether the thread impersonated the client
};

// In the order they happened, since the last ResetLoader or ClearLoaderEvents.
std::vector<LoaderEvent> LoaderEvents();
// How many there are, without copying them.
size_t LoaderEventCount();
// Forgets the events and nothing else (a long run's log would grow without end).
void ClearLoaderEvents();
// The paths of the events of one kind, in order (for example the unload order).
std::vector<std::u16string> LoaderEventPaths(LoaderEventKind kind);

}  // namespace sim
