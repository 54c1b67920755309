// A DLL that does nothing: the version read-back test's file, built with
// and without a version resource.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
