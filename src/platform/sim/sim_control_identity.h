// Test control of the calling thread's identity: the spooler's own, or the
// spooler's client that the thread impersonates while it runs a job.
#pragma once

#include <cstdint>

namespace sim {

// Threads start with the spooler's own identity.
bool ThreadImpersonatesClient();
void SetThreadImpersonatesClient(bool impersonating);

// Calls on any thread since the last ResetIdentityCounts.
struct IdentityCounts {
  uint64_t reverts;         // RevertToPrinterSelf calls that gave a token
  uint64_t impersonations;  // ImpersonatePrinterClient calls that succeeded
};
IdentityCounts GetIdentityCounts();
void ResetIdentityCounts();

}  // namespace sim
