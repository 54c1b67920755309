// A stand-in companion module for the module lifetime tests: found beside the
// module under the name GetOwnModulePath gives with the letter P.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD WINAPI LifetimeFixtureTag() { return 0x51; }
