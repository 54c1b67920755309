// Whether a thread has reached its wait on an object: natively the simulation
// knows (a test then acts exactly once the thread waits, whatever the load);
// the platform does not tell, so under Wine the probe gives the thread a
// moment instead.
#pragma once

#include <chrono>

#include "platform/win32.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_kernel.h"
#endif

namespace qvxtest {

// Natively: waits (up to `bound` ms) until some thread waits on `object`,
// and says whether one did. Under Wine: sleeps `moment` ms and says true.
inline bool WaitUntilAThreadWaitsOn(HANDLE object, DWORD moment, DWORD bound = 10000) {
#if defined(_WIN32)
  (void)object;
  (void)bound;
  Sleep(moment);
  return true;
#else
  (void)moment;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
  while (sim::WaitingThreads(object) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
#endif
}

}  // namespace qvxtest
