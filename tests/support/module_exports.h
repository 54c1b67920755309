// Calls into the module the way its real user does. Natively the module is
// linked into the test and an export is the function itself; on Windows it is
// the entry point of the real QVXPDAB.DLL, loaded from the test program's
// folder (or from QVX_MODULE_DIR) and looked up with GetProcAddress.
#pragma once

#include <string>

#include "platform/win32.h"

namespace qvxtest {

// The loaded DLL on Windows (loaded once, kept for the process); null natively.
HMODULE ModuleUnderTest();
// The full path the DLL is loaded from (Windows), or "" natively.
std::string ModuleUnderTestPath();
// GetProcAddress on the DLL (Windows); null natively.
void* FindModuleExport(const char* name);

template <typename F>
F ModuleExport(const char* name, F native) {
#if defined(_WIN32)
  (void)native;
  return reinterpret_cast<F>(FindModuleExport(name));
#else
  (void)name;
  return native;
#endif
}

}  // namespace qvxtest

// QVX_EXPORT(OpenPrintProcessor)(...) calls the export of that name.
#define QVX_EXPORT(name) ::qvxtest::ModuleExport<decltype(&name)>(#name, &name)
