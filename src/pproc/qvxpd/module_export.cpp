#include "pproc/qvxpd/module_export.h"

void* FindModuleExport(HMODULE module, LPCSTR name) {
  FARPROC proc = GetProcAddress(module, name);
  void* address = NULL;
  static_assert(sizeof(address) == sizeof(proc), "code and data addresses have one size");
  // memcpy takes the two variables' addresses on purpose: it copies the bytes of one pointer into the other.
  // NOLINTNEXTLINE(bugprone-multi-level-implicit-pointer-conversion)
  memcpy(&address, &proc, sizeof(address));
  return address;
}
