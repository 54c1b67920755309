// Helpers of the notice pipe tests: names, a status-monitor style client and
// the notice as the status monitor expects it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"
#include "support/wide_text.h"

namespace notifytest {

using WString = std::basic_string<WCHAR>;

using qvxtest::Narrow;
using qvxtest::Widen;

// A printer name no other test of this run uses: pipe names are machine-wide
// under Wine.
WString UniquePrinterName(const char* base);
// "\\.\pipe\QvxSM_" followed by the printer name.
WString NoticePipeName(const WString& printerName);

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.Release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// One CreateFileW of the pipe; *error gets the last error on failure.
ScopedHandle OpenPipe(const WString& pipeName, DWORD access, DWORD flags, DWORD* error = nullptr);
// Retries while the pipe is busy or not there yet, up to `timeoutMs`.
ScopedHandle OpenPipeWithin(const WString& pipeName, DWORD access, DWORD flags, DWORD timeoutMs,
                            DWORD* error = nullptr);

struct ReadResult {
  bool completed = false;  // false: nothing came within the time-out (the read was cancelled)
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD count = 0;
};
// An overlapped read on a handle opened with FILE_FLAG_OVERLAPPED, bounded.
ReadResult ReadWithin(HANDLE handle, void* buffer, DWORD size, DWORD timeoutMs);

// The 60 bytes a client must receive for the job, built from the documented
// layout with a textbook Adler-32.
std::array<BYTE, JOB_NOTICE_BYTES> ExpectedNotice(DWORD jobId);
uint32_t TextbookAdler32(const BYTE* data, size_t length);

// Waits (bounded) for the server's readyEvent.
bool WaitReady(NotifyServer* server, DWORD timeoutMs = 5000);

// One visit of a status monitor: the open's error (0 when it opened) and
// what its one read gave.
struct NoticeVisit {
  DWORD openError = 0;
  ReadResult read;
  bool received() const { return openError == 0 && read.completed && read.ok; }
  std::string Describe() const;
};
// Opens the notice pipe as a status monitor does (read access, byte mode),
// retrying for 5 s while it is busy or not there, reads once into the buffer
// (5 s at most) and closes.
NoticeVisit VisitNotice(const WString& pipeName, std::array<BYTE, 100>* buffer);
// The same; *count gets the bytes read.
bool ReceiveNotice(const WString& pipeName, std::array<BYTE, 100>* buffer, DWORD* count);

// The server thread as a failure message shows it: running, or ended with
// its exit code.
std::string DescribeServerThread(NotifyServer* server);

}  // namespace notifytest
