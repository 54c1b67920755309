// Named pipes with overlapped input and output, the calls that work on any
// handle's input and output (ReadFile, WriteFile, GetOverlappedResult,
// CancelIo), and security descriptors from SDDL text.
#pragma once

#include "sim_types.h"

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
// Waits until an instance of the pipe listens: TRUE at once if one does,
// FALSE with ERROR_FILE_NOT_FOUND if the name has no instance, or with
// ERROR_SEM_TIMEOUT once `timeOut` milliseconds have passed (0: the pipe's
// default, taken as 50 ms; NMPWAIT_WAIT_FOREVER: no limit). The instance may
// be taken by another client before this one opens it, as on the platform.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout);

// A pipe's client end is opened with CreateFileW (sim_files.h) on
// "\\.\pipe\<name>".
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);

// The descriptor is one block from LocalAlloc; the caller frees it with LocalFree.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size);
