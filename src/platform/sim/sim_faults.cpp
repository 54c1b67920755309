#include <array>
#include <atomic>
#include <mutex>

#include "sim_control.h"

namespace sim {
namespace {

constexpr size_t kKinds = static_cast<size_t>(Fault::Count);

struct FaultState {
  std::mutex mutex;
  std::array<uint64_t, kKinds> calls{};
  std::array<uint64_t, kKinds> failAt{};  // absolute call number that fails, 0 none
  std::array<bool, kKinds> always{};
  uint64_t anyCalls = 0;
  uint64_t anyFailAt = 0;
  uint64_t allCalls = 0;
  std::array<uint64_t, 2> allFailAt{};
  uint64_t firedCount = 0;
  bool fired = false;
};

FaultState& State() {
  static FaultState state;
  return state;
}

}  // namespace

const char* FaultName(Fault fault) {
  static const char* const names[] = {"Alloc",
                                      "CreateEvent",
                                      "CreateThread",
                                      "CreateNamedPipe",
                                      "ConnectNamedPipe",
                                      "SecurityDescriptor",
                                      "LoadLibrary",
                                      "GetModuleFileName",
                                      "OpenPrinter",
                                      "GetPrinter",
                                      "GetPrinterDriver",
                                      "SetJob",
                                      "StartDocPrinter",
                                      "ReadPrinter",
                                      "WritePrinter",
                                      "CreateDC",
                                      "FindFirstFile",
                                      "DeleteFile",
                                      "GetFolderPath",
                                      "GetSystemDirectory",
                                      "WaitForSingleObject",
                                      "WaitForMultipleObjects",
                                      "SetEvent",
                                      "ResetEvent",
                                      "ReadFile",
                                      "WriteFile",
                                      "GetOverlappedResult",
                                      "DisconnectNamedPipe",
                                      "CancelIo",
                                      "CreateFile",
                                      "GetFileInformation",
                                      "GetFinalPathName",
                                      "FindNextFile",
                                      "FreeLibrary",
                                      "ImpersonatePrinterClient",
                                      "RevertToPrinterSelf",
                                      "DeleteDC",
                                      "CancelDC"};
  static_assert(sizeof(names) / sizeof(names[0]) == kKinds, "one name per fault");
  return names[static_cast<size_t>(fault)];
}

void FailNth(Fault fault, uint64_t n) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  size_t i = static_cast<size_t>(fault);
  s.failAt[i] = n == 0 ? 0 : s.calls[i] + n;
}

void FailAlways(Fault fault, bool on) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.always[static_cast<size_t>(fault)] = on;
}

void FailNthAny(uint64_t n) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.anyFailAt = n == 0 ? 0 : s.anyCalls + n;
}

void FailNthOfAllKinds(uint64_t first, uint64_t second) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.allFailAt[0] = first == 0 ? 0 : s.allCalls + first;
  s.allFailAt[1] = second == 0 ? 0 : s.allCalls + second;
}

uint64_t CallCountAllKinds() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allCalls;
}

uint64_t FaultsFired() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.firedCount;
}

uint64_t CallCount(Fault fault) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls[static_cast<size_t>(fault)];
}

uint64_t CallCountAny() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.anyCalls;
}

bool FaultFired() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fired;
}

void ResetFaults() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.fill(0);
  s.failAt.fill(0);
  s.always.fill(false);
  s.anyCalls = 0;
  s.anyFailAt = 0;
  s.allCalls = 0;
  s.allFailAt.fill(0);
  s.firedCount = 0;
  s.fired = false;
}

bool ShouldFail(Fault fault) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  size_t i = static_cast<size_t>(fault);
  uint64_t call = ++s.calls[i];
  bool inAny = fault < Fault::WaitForSingleObject;
  uint64_t any = inAny ? ++s.anyCalls : 0;
  uint64_t all = ++s.allCalls;
  bool fail = s.always[i] || (s.failAt[i] != 0 && call == s.failAt[i]) ||
              (inAny && s.anyFailAt != 0 && any == s.anyFailAt) || all == s.allFailAt[0] || all == s.allFailAt[1];
  if (fail) {
    s.fired = true;
    s.firedCount++;
  }
  return fail;
}

}  // namespace sim
