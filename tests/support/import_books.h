// Under Windows: the books of what the module and the test's own code take
// from the platform, kept at the place they take it, their import tables.
//
// The module's code (QVXPDAB.DLL, and its code linked into the test program),
// the fixture DLLs and the test program import the platform's functions
// through their import address tables; the books replace the entries of the
// functions that take or give back a heap block, a handle or a module with
// functions of their own that call the platform's and note what
// was taken, by value, until it is given back. Printer handles are the test
// spooler's to count (SpoolerTest checks them), which also forgets them at a
// reset. What the C runtime, the
// threading library or the system take on their own behalf (through their own
// imports) stays out, so the books do not move unless one of ours takes
// something and keeps it. The test spooler (spoolss.dll) keeps books of its
// own and is left out.
//
// The same entries tell which handles a thread of ours is waiting on.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <string>

namespace qvxtest::books {

struct Held {
  uint64_t blocks = 0;   // GlobalAlloc blocks, and security descriptors for LocalFree
  uint64_t handles = 0;  // events, threads, pipes and files
  uint64_t finds = 0;    // FindFirstFileW handles
  uint64_t tokens = 0;   // RevertToPrinterSelf tokens, given back by ImpersonatePrinterClient
  uint64_t dcs = 0;      // CreateDCW device contexts
  uint64_t modules = 0;  // LoadLibraryExW and LoadLibraryW references
  uint64_t Total() const { return handles + finds + tokens + dcs + modules; }
};

// Replaces the entries in every module of ours that is loaded now (any module
// outside the Windows folder but the test spooler); a module of ours loaded
// later through a replaced LoadLibrary gets its entries replaced as it comes.
// Idempotent: after the first call it does nothing.
void Install();
// Looks at every loaded module once more (a module of ours that came in past
// the replaced entries).
void Rescan();
Held Current();
// A mark of now, for Describe.
uint64_t Mark();
// What is held, item by item, with the code that took it (module and
// offset): what was taken since the mark, and how much before it.
std::string Describe(uint64_t since = 0);
// Threads of ours in WaitForSingleObject or WaitForMultipleObjects on the
// object now (counted from just before the call to its return).
uint64_t WaitersOn(HANDLE object);

}  // namespace qvxtest::books
#endif
