#include "notify_test_support.h"

#include <atomic>

namespace notifytest {

WString UniquePrinterName(const char* base) {
  static std::atomic<unsigned> counter{0};
  return Widen(std::string("QvxTest ") + base + " " + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(counter.fetch_add(1)));
}

WString NoticePipeName(const WString& printerName) { return Widen("\\\\.\\pipe\\QvxSM_") + printerName; }

ScopedHandle OpenPipe(const WString& pipeName, DWORD access, DWORD flags, DWORD* error) {
  HANDLE h = CreateFileW(pipeName.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  if (error != nullptr) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return ScopedHandle(h);
}

ScopedHandle OpenPipeWithin(const WString& pipeName, DWORD access, DWORD flags, DWORD timeoutMs, DWORD* error) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD e = 0;
    ScopedHandle h = OpenPipe(pipeName, access, flags, &e);
    if (h.valid() || (e != ERROR_PIPE_BUSY && e != ERROR_FILE_NOT_FOUND) || GetTickCount() - start > timeoutMs) {
      if (error != nullptr) *error = e;
      return h;
    }
    Sleep(1);
  }
}

ReadResult ReadWithin(HANDLE handle, void* buffer, DWORD size, DWORD timeoutMs) {
  ReadResult r;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  r.ok = ReadFile(handle, buffer, size, &count, &ov);
  r.error = r.ok ? 0 : GetLastError();
  if (!r.ok && r.error == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(handle);
      GetOverlappedResult(handle, &ov, &count, TRUE);
      CloseHandle(ov.hEvent);
      r.ok = FALSE;
      r.error = ERROR_IO_PENDING;
      return r;
    }
    r.ok = GetOverlappedResult(handle, &ov, &count, FALSE);
    r.error = r.ok ? 0 : GetLastError();
  } else if (!r.ok) {
    // An overlapped failure reports its count through the OVERLAPPED.
    GetOverlappedResult(handle, &ov, &count, FALSE);
  }
  r.completed = true;
  r.count = count;
  CloseHandle(ov.hEvent);
  return r;
}

uint32_t TextbookAdler32(const BYTE* data, size_t length) {
  uint32_t a = 1;
  uint32_t b = 0;
  for (size_t i = 0; i < length; ++i) {
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

std::array<BYTE, JOB_NOTICE_BYTES> ExpectedNotice(DWORD jobId) {
  const uint32_t fields[15] = {0, 0, 0, 28, 28, 0, 0x10001u, 0, jobId, 0, 0, 0, 1, 0x80000000u, 0};
  std::array<BYTE, JOB_NOTICE_BYTES> out{};
  for (size_t i = 0; i < 15; ++i) {
    for (size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<BYTE>(fields[i] >> (8 * k));
  }
  out[0] = 0x30;
  out[1] = 0x31;
  out[2] = 0x4B;
  out[3] = 0x51;
  uint32_t checksum = TextbookAdler32(out.data() + 32, 28);
  for (size_t k = 0; k < 4; ++k) out[20 + k] = static_cast<BYTE>(checksum >> (8 * k));
  return out;
}

bool WaitReady(NotifyServer* server, DWORD timeoutMs) {
  return server != nullptr && WaitForSingleObject(server->readyEvent, timeoutMs) == WAIT_OBJECT_0;
}

std::string NoticeVisit::Describe() const {
  if (openError != 0) return "the open failed with error " + std::to_string(openError);
  if (!read.completed) return "opened; nothing came within the read's time-out";
  return "opened; the read " +
         std::string(read.ok ? "gave " : "failed with error " + std::to_string(read.error) + " after ") +
         std::to_string(read.count) + " bytes";
}

NoticeVisit VisitNotice(const WString& pipeName, std::array<BYTE, 100>* buffer) {
  NoticeVisit visit;
  ScopedHandle client = OpenPipeWithin(pipeName, GENERIC_READ, FILE_FLAG_OVERLAPPED, 5000, &visit.openError);
  if (!client.valid()) {
    if (visit.openError == 0) visit.openError = ERROR_INVALID_HANDLE;
    return visit;
  }
  visit.read = ReadWithin(client.get(), buffer->data(), static_cast<DWORD>(buffer->size()), 5000);
  return visit;
}

bool ReceiveNotice(const WString& pipeName, std::array<BYTE, 100>* buffer, DWORD* count) {
  NoticeVisit visit = VisitNotice(pipeName, buffer);
  *count = visit.read.count;
  return visit.received();
}

std::string DescribeServerThread(NotifyServer* server) {
  if (server == nullptr || server->thread == nullptr) return "no server thread";
  if (WaitForSingleObject(server->thread, 0) != WAIT_OBJECT_0) return "the server thread runs";
  DWORD code = 0;
  if (!GetExitCodeThread(server->thread, &code)) return "the server thread ended; no exit code";
  return "the server thread ended with exit code " + std::to_string(code);
}

}  // namespace notifytest
