// Whether a thread has reached its wait on an object: natively the simulation
// knows, under Windows the books' import entries for the waits (see
// import_books.h) know it of the module's code and the test's own. A test then
// acts exactly once the thread waits, whatever the load.
#pragma once

#include <cstdint>

#include "platform/win32.h"

#if defined(_WIN32)
#include "support/import_books.h"
#else
#include "platform/sim/sim_control_kernel.h"
#endif

namespace qvxtest {

// Milliseconds for a test's bounds: natively the simulation's clock (which
// passes only while every thread waits, so no load can use up a bound; tick
// offsets do not move it), under Windows the platform's.
inline uint64_t TestClockMs() {
#if defined(_WIN32)
  return GetTickCount64();
#else
  return sim::ClockNow();
#endif
}

// Waits (up to `bound` ms) until some thread waits on `object`, and says
// whether one did.
inline bool WaitUntilAThreadWaitsOn(HANDLE object, DWORD bound = 10000) {
  const uint64_t start = TestClockMs();
#if defined(_WIN32)
  while (books::WaitersOn(object) == 0) {
#else
  while (sim::WaitingThreads(object) == 0) {
#endif
    if (TestClockMs() - start > bound) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace qvxtest
