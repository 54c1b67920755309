// What tests use to steer and inspect the simulation. Native builds only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim_types.h"

namespace sim {

// Every platform call that can be made to fail. Each counts its calls.
enum class Fault : unsigned {
  Alloc,               // GlobalAlloc, LocalAlloc
  CreateEvent,         // CreateEventW
  CreateThread,        // CreateThread
  CreateNamedPipe,     // CreateNamedPipeW
  ConnectNamedPipe,    // ConnectNamedPipe
  SecurityDescriptor,  // ConvertStringSecurityDescriptorToSecurityDescriptorW
  LoadLibrary,         // LoadLibraryExW
  GetModuleFileName,   // GetModuleFileNameW
  OpenPrinter,         // OpenPrinterW
  GetPrinter,          // GetPrinterW
  GetPrinterDriver,    // GetPrinterDriverW
  SetJob,              // SetJobW
  StartDocPrinter,     // StartDocPrinterW
  ReadPrinter,         // ReadPrinter
  WritePrinter,        // WritePrinter
  CreateDC,            // CreateDCW
  FindFirstFile,       // FindFirstFileW
  DeleteFile,          // DeleteFileW and deletion through a handle
  GetFolderPath,       // SHGetFolderPathW
  GetSystemDirectory,  // GetSystemDirectoryW
  // The kinds from here on do not count in FailNthAny and CallCountAny: the
  // any-call sweeps assume that waits, signals and pipe I/O do not fail. They
  // fail with FailNth and FailAlways, kind by kind.
  WaitForSingleObject,       // WaitForSingleObject
  WaitForMultipleObjects,    // WaitForMultipleObjects
  SetEvent,                  // SetEvent
  ResetEvent,                // ResetEvent
  ReadFile,                  // ReadFile (pipes)
  WriteFile,                 // WriteFile (pipes)
  GetOverlappedResult,       // GetOverlappedResult
  DisconnectNamedPipe,       // DisconnectNamedPipe
  CancelIo,                  // CancelIo
  CreateFile,                // CreateFileW of a file (not a pipe)
  GetFileInformation,        // GetFileInformationByHandle
  GetFinalPathName,          // GetFinalPathNameByHandleW
  FindNextFile,              // FindNextFileW
  FreeLibrary,               // FreeLibrary (the reference is given back all the same)
  ImpersonatePrinterClient,  // ImpersonatePrinterClient (the token is taken all the same)
  RevertToPrinterSelf,       // RevertToPrinterSelf
  DeleteDC,                  // DeleteDC (the DC is deleted all the same)
  CancelDC,                  // CancelDC
  Count
};

const char* FaultName(Fault fault);

// The nth call of this kind from now fails (1 is the next call). 0 disarms.
void FailNth(Fault fault, uint64_t n);
// Every call of this kind fails until switched off.
void FailAlways(Fault fault, bool on);
// The nth injectable call from now, of any kind, fails. 0 disarms.
void FailNthAny(uint64_t n);
// Every injectable call counts here, the later kinds too: the calls numbered
// `first` and `second` from now fail (0 arms none), so that a sweep can fail
// each call in turn, or a second call at each point after a first failure.
void FailNthOfAllKinds(uint64_t first, uint64_t second = 0);
// Injectable calls of every kind since the last reset.
uint64_t CallCountAllKinds();
// Armed failures that have fired since the last reset.
uint64_t FaultsFired();
// Calls of this kind since the last reset.
uint64_t CallCount(Fault fault);
// Injectable calls of any kind since the last reset.
uint64_t CallCountAny();
// Whether an armed failure has fired since the last reset.
bool FaultFired();
void ResetFaults();

// Used by the simulation itself: counts the call and says whether it fails.
bool ShouldFail(Fault fault);

struct HeapStats {
  uint64_t blocks;      // outstanding blocks
  uint64_t bytes;       // outstanding bytes
  uint64_t peakBlocks;  // since the last ResetHeapPeak
  uint64_t peakBytes;
  uint64_t errors;  // frees of blocks that are not live (double or foreign frees)
};
HeapStats GetHeapStats();
void ResetHeapPeak();
// Whether a freed block is filled with 0xDD before it enters the quarantine
// (on by default, so that a use after free reads garbage). Benchmarks turn
// it off: the fill costs as much as a copy of the block on every free.
void SetFreedBlockFill(bool on);
// Whether freed blocks go into the quarantine (on by default). Off, a freed
// block goes back to the C runtime at once, as a platform heap reuses it, so
// that a benchmark's timing does not depend on how full the quarantine is.
// Only benchmarks turn it off: a freed record handed back then reads as
// whatever the runtime made of it.
void SetFreedBlockQuarantine(bool on);

// Handles of the simulation, by kind.
enum class HandleKind : unsigned { Event, Thread, Pipe, File, Find, Printer, Module, Dc, Token, Count };
const char* HandleKindName(HandleKind kind);
uint64_t OutstandingHandles(HandleKind kind);
uint64_t OutstandingHandlesTotal();
// CloseHandle calls refused as defects of the caller since the process
// started: a handle closed twice, or one that CloseHandle does not close (a
// find handle, module, printer handle, device context or token). A closed
// handle's value is given to the next kernel object, as on the platform, so a
// second close after that closes the other object unnoticed.
uint64_t HandleCloseErrors();

// A printable summary of everything outstanding, for failure messages.
std::string DescribeOutstanding();

// Whether [address, address + bytes) may be read: live heap blocks and mapped
// memory may; unmapped addresses may not, nor blocks in the free quarantine
// unless freed blocks are readable.
bool IsReadable(const void* address, size_t bytes);

// Off (the default): a freed block is filled and unreadable while it stays in
// the quarantine. On: blocks freed from now on keep their contents and stay
// readable there, as on the platform, where a freed block mostly still reads
// as it was; only what the code cleared before the free is gone.
void SetFreedBlocksReadable(bool on);

}  // namespace sim
