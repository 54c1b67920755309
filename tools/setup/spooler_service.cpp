#include "spooler_service.h"

namespace qvxsetup {
namespace {

const wchar_t kSpoolerService[] = L"Spooler";
constexpr DWORD kPollMs = 100;

// The service manager's handles, closed when they go.
class Service {
 public:
  explicit Service(DWORD access) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager_ == nullptr) {
      error_ = GetLastError();
      return;
    }
    service_ = OpenServiceW(manager_, kSpoolerService, access);
    if (service_ == nullptr) error_ = GetLastError();
  }
  ~Service() {
    if (service_ != nullptr) CloseServiceHandle(service_);
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  SC_HANDLE handle() const { return service_; }
  DWORD error() const { return error_; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  DWORD error_ = 0;
};

ServiceAnswer Query(SC_HANDLE service) {
  ServiceAnswer a;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed)) {
    a.error = GetLastError();
    return a;
  }
  a.ok = true;
  a.state = status.dwCurrentState;
  return a;
}

// Waits until the service reaches `wanted`, polling its state; a state that
// is neither `wanted` nor on its way there ends the wait.
ServiceAnswer AwaitState(SC_HANDLE service, DWORD wanted, DWORD pending, DWORD limitMs) {
  DWORD start = GetTickCount();
  for (;;) {
    ServiceAnswer a = Query(service);
    if (!a.ok || a.state == wanted) return a;
    if (a.state != pending || GetTickCount() - start >= limitMs) {
      a.ok = false;
      a.error = a.state == pending ? static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT) : 0;
      return a;
    }
    Sleep(kPollMs);
  }
}

}  // namespace

ServiceAnswer SpoolerServiceState() {
  Service s(SERVICE_QUERY_STATUS);
  if (s.handle() == nullptr) return ServiceAnswer{false, s.error(), 0};
  return Query(s.handle());
}

bool MayRestartSpooler() {
  Service s(SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
  return s.handle() != nullptr;
}

ServiceAnswer RestartSpooler(DWORD limitMs, std::string* step) {
  Service s(SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
  if (s.handle() == nullptr) {
    *step = "OpenServiceW(Spooler)";
    return ServiceAnswer{false, s.error(), 0};
  }
  SERVICE_STATUS status{};
  if (!ControlService(s.handle(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    *step = "ControlService(Spooler, SERVICE_CONTROL_STOP)";
    return ServiceAnswer{false, GetLastError(), status.dwCurrentState};
  }
  ServiceAnswer a = AwaitState(s.handle(), SERVICE_STOPPED, SERVICE_STOP_PENDING, limitMs);
  if (!a.ok) {
    *step = "waiting for the spooler to stop";
    return a;
  }
  if (!StartServiceW(s.handle(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    *step = "StartServiceW(Spooler)";
    return ServiceAnswer{false, GetLastError(), SERVICE_STOPPED};
  }
  a = AwaitState(s.handle(), SERVICE_RUNNING, SERVICE_START_PENDING, limitMs);
  if (!a.ok) *step = "waiting for the spooler to start";
  return a;
}

}  // namespace qvxsetup
