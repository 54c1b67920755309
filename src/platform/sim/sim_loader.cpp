// The module loader. One recursive lock plays the platform's loader lock: entry
// points run under it, and may call the loader again (GetModuleFileNameW from
// a process-attach notification, for one).
#include "sim_loader.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "sim_control.h"
#include "sim_control_identity.h"
#include "sim_control_loader.h"
#include "sim_handles.h"
#include "sim_kernel.h"
#include "sim_text.h"

namespace {

struct ModuleObject : sim::Object {
  ModuleObject() : sim::Object(sim::HandleKind::Module) {}
};

struct Module {
  sim::ModuleSpec spec;
  HANDLE handle = nullptr;  // while loaded
  uint32_t references = 0;
};

struct Loader {
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<sim::LoaderEvent> events;
  std::u16string programPath = u"C:\\Windows\\System32\\spoolsv.exe";
};

Loader& TheLoader() {
  static Loader* loader = new Loader;  // never destroyed
  return *loader;
}

std::u16string FileNameOf(const std::u16string& path) {
  size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Called with the lock held.
Module* FindByPath(Loader& l, const std::u16string& path) {
  for (auto& m : l.modules) {
    if (sim::EqualNoCase(m->spec.path, path)) return m.get();
  }
  if (path.find(u'\\') != std::u16string::npos) return nullptr;
  for (auto& m : l.modules) {
    if (sim::EqualNoCase(FileNameOf(m->spec.path), path)) return m.get();
  }
  return nullptr;
}

Module* FindByHandle(Loader& l, HMODULE module) {
  if (module == nullptr) return nullptr;
  for (auto& m : l.modules) {
    if (m->handle != nullptr && m->handle == reinterpret_cast<HANDLE>(module)) return m.get();
  }
  return nullptr;
}

void Log(Loader& l, sim::LoaderEventKind kind, const std::u16string& path) {
  l.events.push_back(sim::LoaderEvent{kind, path, sim::ThreadImpersonatesClient()});
}

HMODULE FailLoad(Loader& l, const std::u16string& path, DWORD error) {
  Log(l, sim::LoaderEventKind::LoadFailed, path);
  SetLastError(error);
  return nullptr;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD /*flags*/) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  std::u16string asked = path == nullptr ? std::u16string() : std::u16string(path);
  if (sim::ShouldFail(sim::Fault::LoadLibrary)) return FailLoad(l, asked, ERROR_NOT_ENOUGH_MEMORY);
  if (path == nullptr || file != nullptr) return FailLoad(l, asked, ERROR_INVALID_PARAMETER);
  Module* m = FindByPath(l, asked);
  if (m == nullptr || m->spec.failAlways) return FailLoad(l, asked, ERROR_MOD_NOT_FOUND);
  if (m->spec.failUnderClient && sim::ThreadImpersonatesClient()) {
    return FailLoad(l, m->spec.path, ERROR_ACCESS_DENIED);
  }
  if (m->references == 0) {
    m->handle = sim::InsertHandle(std::make_shared<ModuleObject>());
    m->references = 1;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(m->handle);
    Log(l, sim::LoaderEventKind::Attach, m->spec.path);
    if (m->spec.entry != nullptr && !m->spec.entry(instance, DLL_PROCESS_ATTACH, nullptr)) {
      // The platform tells a module whose attach failed that it is detached.
      m->spec.entry(instance, DLL_PROCESS_DETACH, nullptr);
      Log(l, sim::LoaderEventKind::Detach, m->spec.path);
      sim::RemoveHandle(m->handle);
      m->handle = nullptr;
      m->references = 0;
      return FailLoad(l, m->spec.path, ERROR_DLL_INIT_FAILED);
    }
  } else {
    m->references++;
  }
  Log(l, sim::LoaderEventKind::Load, m->spec.path);
  return reinterpret_cast<HMODULE>(m->handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  Module* m = FindByHandle(l, module);
  if (m == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Names below 0x10000 are ordinals; test modules export by name only.
  if (reinterpret_cast<uintptr_t>(name) >= 0x10000) {
    for (const sim::ModuleExport& e : m->spec.exports) {
      if (std::strcmp(e.name, name) == 0) return e.function;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  Module* m = FindByHandle(l, module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Log(l, sim::LoaderEventKind::Free, m->spec.path);
  if (--m->references == 0) {
    Log(l, sim::LoaderEventKind::Detach, m->spec.path);
    if (m->spec.entry != nullptr) m->spec.entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_DETACH, nullptr);
    sim::RemoveHandle(m->handle);
    m->handle = nullptr;
  }
  // An injected failure comes after the release: the caller's error branch
  // runs, and no reference is left that nobody could give back.
  if (sim::ShouldFail(sim::Fault::FreeLibrary)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  if (sim::ShouldFail(sim::Fault::GetModuleFileName)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::u16string path;
  if (module == nullptr) {
    path = l.programPath;
  } else {
    Module* m = FindByHandle(l, module);
    if (m == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = m->spec.path;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (path.size() < size) {
    std::memcpy(buffer, path.data(), path.size() * sizeof(WCHAR));
    buffer[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);  // as the platform leaves it
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(buffer, path.data(), (size - 1) * sizeof(WCHAR));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

namespace sim {

void RegisterModule(const ModuleSpec& spec) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  for (auto& m : l.modules) {
    if (EqualNoCase(m->spec.path, spec.path)) {
      m->spec = spec;
      return;
    }
  }
  auto m = std::make_unique<Module>();
  m->spec = spec;
  l.modules.push_back(std::move(m));
}

void ResetLoader() {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  for (auto& m : l.modules) {
    if (m->handle != nullptr) RemoveHandle(m->handle);
  }
  l.modules.clear();
  l.events.clear();
  l.programPath = u"C:\\Windows\\System32\\spoolsv.exe";
}

uint32_t ModuleReferences(const std::u16string& path) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  Module* m = FindByPath(l, path);
  return m == nullptr ? 0 : m->references;
}

HMODULE LoadedModule(const std::u16string& path) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  Module* m = FindByPath(l, path);
  return m == nullptr ? nullptr : reinterpret_cast<HMODULE>(m->handle);
}

void SetProgramPath(const std::u16string& path) {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  l.programPath = path;
}

std::vector<LoaderEvent> LoaderEvents() {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  return l.events;
}

size_t LoaderEventCount() {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  return l.events.size();
}

void ClearLoaderEvents() {
  Loader& l = TheLoader();
  std::lock_guard<std::recursive_mutex> lock(l.mutex);
  l.events.clear();
}

std::vector<std::u16string> LoaderEventPaths(LoaderEventKind kind) {
  std::vector<std::u16string> paths;
  for (const LoaderEvent& e : LoaderEvents()) {
    if (e.kind == kind) paths.push_back(e.path);
  }
  return paths;
}

}  // namespace sim
