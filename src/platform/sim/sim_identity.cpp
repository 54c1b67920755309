// Per-thread identity. A token names the client the thread impersonated, so
// that ImpersonatePrinterClient can take it up again.
#include <atomic>

#include "sim_control.h"
#include "sim_control_identity.h"
#include "sim_handles.h"
#include "sim_kernel.h"
#include "sim_spooler.h"

namespace {

thread_local bool impersonating = false;
std::atomic<uint64_t> reverts{0};
std::atomic<uint64_t> impersonations{0};

struct TokenObject : sim::Object {
  TokenObject() : sim::Object(sim::HandleKind::Token) {}
};

}  // namespace

HANDLE RevertToPrinterSelf() {
  if (sim::ShouldFail(sim::Fault::RevertToPrinterSelf)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!impersonating) return nullptr;
  impersonating = false;
  reverts.fetch_add(1);
  return sim::InsertHandle(std::make_shared<TokenObject>());
}

BOOL ImpersonatePrinterClient(HANDLE token) {
  if (!sim::LookupHandleAs<TokenObject>(token, sim::HandleKind::Token)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An injected failure takes the token all the same (it is the spooler's)
  // and leaves the thread with the spooler's own identity.
  if (sim::ShouldFail(sim::Fault::ImpersonatePrinterClient)) {
    sim::RemoveHandle(token);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  impersonating = true;
  impersonations.fetch_add(1);
  sim::RemoveHandle(token);
  return TRUE;
}

namespace sim {

bool ThreadImpersonatesClient() { return impersonating; }
void SetThreadImpersonatesClient(bool on) { impersonating = on; }

IdentityCounts GetIdentityCounts() { return IdentityCounts{reverts.load(), impersonations.load()}; }

void ResetIdentityCounts() {
  reverts.store(0);
  impersonations.store(0);
}

}  // namespace sim
