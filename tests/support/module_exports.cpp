#include "support/module_exports.h"

#include <cstdlib>
#include <filesystem>

#include "support/test_paths.h"

namespace qvxtest {

#if defined(_WIN32)
std::string ModuleUnderTestPath() {
  const char* dir = std::getenv("QVX_MODULE_DIR");
  std::filesystem::path base = dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(ProgramDirectory());
  return (base / "QVXPDAB.DLL").string();
}

HMODULE ModuleUnderTest() {
  static HMODULE module = [] {
    std::wstring path = std::filesystem::path(ModuleUnderTestPath()).wstring();
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  return module;
}

void* FindModuleExport(const char* name) {
  HMODULE module = ModuleUnderTest();
  return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}
#else
std::string ModuleUnderTestPath() { return ""; }
HMODULE ModuleUnderTest() { return nullptr; }
void* FindModuleExport(const char*) { return nullptr; }
#endif

}  // namespace qvxtest
