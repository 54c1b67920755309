// Kernel services: last error, handles, memory probe, events, waits, threads,
// critical sections, tick count, version.
#pragma once

#include "sim_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);
BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
// Reads memory of the current process only; fails for memory the simulation
// knows is not readable (unmapped, or a heap block in the free quarantine).
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read);
