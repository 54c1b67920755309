// The client side of the named pipes, for the simulation's CreateFileW
// (sim_files.cpp).
// Internal to the simulation.
#pragma once

#include "sim_types.h"

namespace sim {

// Opens "\\.\pipe\<name>" as a local client would: the handle, or
// INVALID_HANDLE_VALUE with the last error set. `flags` are CreateFileW's
// flags and attributes (FILE_FLAG_OVERLAPPED is the one that counts).
HANDLE OpenPipeClient(LPCWSTR name, DWORD access, DWORD flags);

// Whether the name has the "\\.\pipe\" prefix (in any case).
bool IsPipePath(LPCWSTR name);

// The steering that tests set (sim_pipe_steering.cpp): whether a new
// connection buffers nothing towards the client, and what a write of `bytes`
// bytes takes.
bool PendingServerWrites();
DWORD LimitedWriteBytes(DWORD bytes);

}  // namespace sim
