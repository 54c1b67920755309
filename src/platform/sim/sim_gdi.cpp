// Device contexts are handles of kind Dc, so the handle accounting sees every
// one that is not deleted. CreateDCW can be made to fail (Fault::CreateDC).
#include "sim_gdi.h"

#include <mutex>

#include "sim_control.h"
#include "sim_control_gdi.h"
#include "sim_handles.h"
#include "sim_kernel.h"

namespace {

struct DcObject : sim::Object {
  DcObject() : sim::Object(sim::HandleKind::Dc) {}
};

struct Gdi {
  std::mutex mutex;
  sim::GdiRecord record;
};

Gdi& TheGdi() {
  static Gdi* gdi = new Gdi;  // never destroyed
  return *gdi;
}

std::u16string Text(LPCWSTR s) { return s == nullptr ? std::u16string() : std::u16string(s); }

}  // namespace

HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm) {
  sim::CreateDcCall call{pwszDriver == nullptr,
                         Text(pwszDriver),
                         pwszDevice == nullptr,
                         Text(pwszDevice),
                         pszPort == nullptr,
                         pdm,
                         nullptr};
  if (sim::ShouldFail(sim::Fault::CreateDC)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (pwszDevice == nullptr || pwszDevice[0] == 0) {
    // A printer DC needs a device to print on.
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    call.result = reinterpret_cast<HDC>(sim::InsertHandle(std::make_shared<DcObject>()));
  }
  Gdi& g = TheGdi();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.record.creates.push_back(call);
  return call.result;
}

BOOL DeleteDC(HDC hdc) {
  {
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.record.deletes.push_back(hdc);
  }
  if (!sim::LookupHandleAs<DcObject>(hdc, sim::HandleKind::Dc) || !sim::RemoveHandle(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An injected failure comes after the deletion, as FreeLibrary's does.
  if (sim::ShouldFail(sim::Fault::DeleteDC)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelDC(HDC hdc) {
  {
    Gdi& g = TheGdi();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.record.cancels.push_back(hdc);
  }
  if (!sim::IsLiveDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (sim::ShouldFail(sim::Fault::CancelDC)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

namespace sim {

GdiRecord GetGdiRecord() {
  Gdi& g = TheGdi();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.record;
}

void ResetGdiRecord() {
  Gdi& g = TheGdi();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.record = GdiRecord{};
}

bool IsLiveDc(HDC dc) { return LookupHandleAs<Object>(dc, HandleKind::Dc) != nullptr; }

}  // namespace sim
