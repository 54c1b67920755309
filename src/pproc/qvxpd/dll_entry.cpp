// The DLL's entry point; the loader's notifications go to the module lifetime code.
#include "platform/win32.h"
#include "pproc/qvxpd/module_lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return ModuleAttachDetach(instance, reason, reserved);
}
