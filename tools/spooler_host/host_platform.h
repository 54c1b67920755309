// What the development spooler host does differently on the two builds:
// where the print processor module comes from, how a pipe is seen to exist,
// the job thread's identity, and the simulation's accounting.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "tool_text.h"

namespace qvxhost {

// The module's exports that the spooler calls, as the spooler finds them.
struct ModuleEntries {
  HANDLE(WINAPI* open)(LPWSTR, PPRINTPROCESSOROPENDATA) = nullptr;
  BOOL(WINAPI* print)(HANDLE, LPWSTR) = nullptr;
  BOOL(WINAPI* control)(HANDLE, DWORD) = nullptr;
  BOOL(WINAPI* close)(HANDLE) = nullptr;
  BOOL(WINAPI* enumDatatypes)(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) = nullptr;
};

struct ModuleRequest {
  std::string moduleDir;   // Windows: the folder of QVXPDAB.DLL ("" beside the host)
  bool companion = false;  // with the companion module beside it
  // Windows: a companion DLL to put beside a copy of the module; "" takes the
  // build's companion fixture folder (companion/full beside the host).
  std::string companionPath;
};

struct LoadedModule {
  HMODULE handle = nullptr;
  ModuleEntries entries;
  std::string path;               // where the module was loaded from
  std::string companionPath;      // the companion beside it, "" when there is none
  std::string note;               // how the module got there, for the timeline
  bool companionFixture = false;  // the companion is the test fixture (copy mode, call records)
  std::filesystem::path staging;
};

// Loads the print processor module (attach runs); false with a message.
bool LoadPrintProcessor(const ModuleRequest& request, LoadedModule* module, std::string* error);
void UnloadPrintProcessor(LoadedModule* module);

// The host's clock, for its timeline and its own waits: natively the
// simulation's, which tests run simulated (a hold of seconds then takes no
// real time, and the host's waits pass on the same clock as the module's);
// under Windows the steady clock.
struct HostClock {
  using duration = std::chrono::milliseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<HostClock>;
  static constexpr bool is_steady = true;
  static time_point now();
};
void HostSleep(HostClock::duration wait);

// Whether a server instance of the pipe exists, without connecting to it.
bool PipeExists(const qvxtool::WText& pipeName);

// The spooler's job thread impersonates the job's client while it prints.
void BeginJobThread();
void EndJobThread();

// What the simulation holds (natively); nothing under Windows.
struct Accounting {
  unsigned long long heapBlocks = 0;
  unsigned long long heapErrors = 0;
  unsigned long long handles = 0;
};
Accounting TakeAccounting();
bool AccountingAvailable();
std::string DescribeAccounting();

}  // namespace qvxhost
