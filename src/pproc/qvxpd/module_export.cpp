#include "pproc/qvxpd/module_export.h"

void* FindModuleExport(HMODULE module, LPCSTR name) {
  FARPROC proc = GetProcAddress(module, name);
  void* address = NULL;
  static_assert(sizeof(address) == sizeof(proc), "code and data addresses have one size");
  memcpy(&address, &proc, sizeof(address));
  return address;
}
