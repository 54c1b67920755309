// Steering of the simulated pipes' I/O: the paths the platform takes only
// under load (a write that waits for its reader, a short write).
#include <atomic>

#include "sim_control_pipes.h"
#include "sim_pipes_internal.h"

namespace sim {
namespace {

std::atomic<bool> pendingServerWrites{false};
std::atomic<DWORD> writeLimit{0};

}  // namespace

void SetPendingServerWrites(bool on) { pendingServerWrites.store(on); }
void SetPipeWriteLimit(DWORD bytes) { writeLimit.store(bytes); }
void ResetPipeSteering() {
  pendingServerWrites.store(false);
  writeLimit.store(0);
}

bool PendingServerWrites() { return pendingServerWrites.load(); }

DWORD LimitedWriteBytes(DWORD bytes) {
  DWORD limit = writeLimit.load();
  return limit != 0 && limit < bytes ? limit : bytes;
}

}  // namespace sim
