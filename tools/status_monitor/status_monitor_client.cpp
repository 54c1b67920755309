#include "status_monitor_client.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "qvx/job_notice.h"

namespace qvxsm {
namespace {

const char kPipePrefix[] = QVX_NOTICE_PIPE_PREFIX_A;
constexpr size_t kLongestPipeName = QVX_NOTICE_PIPE_NAME_CHARS;
constexpr DWORD kRetryMs = 20;
constexpr DWORD kReadSliceMs = 50;

std::string Hex(DWORD value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08lX", static_cast<unsigned long>(value));
  return buffer;
}

std::string Seconds(DWORD ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.1f s", ms / 1000.0);
  return buffer;
}

DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

Result Fail(Result r, Outcome outcome, DWORD error, const std::string& message) {
  r.outcome = outcome;
  r.error = error;
  r.message = message;
  return r;
}

// Opens the client end, retrying while the pipe does not exist yet or all of
// its instances are busy.
HANDLE OpenWithin(const qvxtool::WText& pipe, DWORD timeoutMs, const std::atomic<bool>* giveUp, DWORD* error,
                  bool* waited) {
  DWORD start = GetTickCount();
  *waited = false;
  for (;;) {
    // Read access only: the pipe grants everyone read, and no more.
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    *error = GetLastError();
    if (*error == ERROR_FILE_NOT_FOUND) *waited = true;
    bool waitable = *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PIPE_BUSY;
    DWORD spent = Elapsed(start);
    if (!waitable || spent >= timeoutMs || (giveUp != nullptr && giveUp->load())) return INVALID_HANDLE_VALUE;
    DWORD wait = timeoutMs - spent < kRetryMs ? timeoutMs - spent : kRetryMs;
#if defined(_WIN32)
    if (*error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe.c_str(), wait);
      continue;
    }
#endif
    Sleep(wait);
  }
}

// Waits for a pending read in slices, so that giving up ends it too; false
// when the time ran out or the caller gave up first.
bool AwaitRead(HANDLE event, DWORD start, DWORD readTimeoutMs, const std::atomic<bool>* giveUp) {
  for (;;) {
    DWORD spent = Elapsed(start);
    DWORD left = spent < readTimeoutMs ? readTimeoutMs - spent : 0;
    DWORD slice = left < kReadSliceMs ? left : kReadSliceMs;
    if (WaitForSingleObject(event, slice) == WAIT_OBJECT_0) return true;
    if (left == 0 || (giveUp != nullptr && giveUp->load())) return false;
  }
}

// Reads until a notice's worth of bytes has come or the server ends the
// connection; a byte-mode read may deliver the notice in pieces.
bool ReadNoticeBytes(HANDLE pipe, DWORD readTimeoutMs, const std::atomic<bool>* giveUp, std::vector<BYTE>* bytes,
                     DWORD* error, bool* timedOut) {
  *timedOut = false;
  *error = 0;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    *error = GetLastError();
    return false;
  }
  // Room for a few bytes more than a notice, to tell a longer message.
  BYTE buffer[kNoticeBytes + 4];
  DWORD got = 0;
  DWORD start = GetTickCount();
  bool ok = true;
  while (got < kNoticeBytes) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof(ov));
    ov.hEvent = event;
    ResetEvent(event);
    DWORD n = 0;
    BOOL done = ReadFile(pipe, buffer + got, static_cast<DWORD>(sizeof(buffer)) - got, &n, &ov);
    DWORD e = done ? 0 : GetLastError();
    if (!done && e == ERROR_IO_PENDING) {
      if (!AwaitRead(event, start, readTimeoutMs, giveUp)) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &n, TRUE);
        *timedOut = true;
        ok = false;
        break;
      }
      done = GetOverlappedResult(pipe, &ov, &n, FALSE);
      e = done ? 0 : GetLastError();
    }
    if (!done && e != ERROR_MORE_DATA) {
      // The server's end closed or disconnected: what came is all there is.
      if (e != ERROR_BROKEN_PIPE && e != ERROR_PIPE_NOT_CONNECTED) {
        *error = e;
        ok = false;
      }
      break;
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(event);
  bytes->assign(buffer, buffer + got);
  return ok;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Read:
      return "read";
    case Outcome::BadPrinterName:
      return "bad_printer_name";
    case Outcome::NoServer:
      return "no_server";
    case Outcome::PipeError:
      return "pipe_error";
    case Outcome::Malformed:
      return "malformed_notice";
  }
  return "pipe_error";
}

int ExitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Read:
      return 0;
    case Outcome::BadPrinterName:
      return 2;
    case Outcome::NoServer:
      return 3;
    case Outcome::PipeError:
      return 4;
    case Outcome::Malformed:
      return 5;
  }
  return 4;
}

std::string CheckPrinterName(const std::string& printer) {
  if (printer.empty()) return "the printer name is empty";
  for (char c : printer) {
    if (static_cast<unsigned char>(c) < 0x20) return "the printer name contains a control character";
    if (c == '\\' || c == ',') return "a printer name cannot contain '\\' or ',' (the spooler refuses such names)";
  }
  if (NoticePipeName(printer).size() > kLongestPipeName) {
    return "the printer name is too long: the pipe name would exceed " + std::to_string(kLongestPipeName) +
           " characters";
  }
  return "";
}

qvxtool::WText NoticePipeName(const std::string& printer) { return qvxtool::Widen(kPipePrefix + printer); }

std::string CheckNotice(const BYTE* bytes, size_t count, Notice* notice) {
  DWORD jobId = 0;
  switch (QvxCheckJobNotice(bytes, count, &jobId)) {
    case QvxNoticeWellFormed:
      break;
    case QvxNoticeEmpty:
      return "the server closed the pipe without sending anything";
    case QvxNoticeTooShort:
      return "only " + std::to_string(count) + " bytes came before the server closed the pipe; a notice has " +
             std::to_string(kNoticeBytes);
    case QvxNoticeTooLong:
      return "more than the " + std::to_string(kNoticeBytes) + " bytes of a notice came";
    case QvxNoticeBadMagic: {
      std::string shown;
      for (int i = 0; i < 4; ++i)
        shown.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      return "bad magic \"" + shown + "\" (" + Hex(QvxNoticeField(bytes)) + "); a notice begins with \"01KQ\"";
    }
    case QvxNoticeBadLengths:
      return "payload lengths " + std::to_string(QvxNoticeField(bytes + offsetof(QvxJobNotice, payloadLength))) +
             " and " + std::to_string(QvxNoticeField(bytes + offsetof(QvxJobNotice, checkedLength))) +
             "; both must be " + std::to_string(kNoticePayloadBytes);
    case QvxNoticeBadChecksum:
      return "checksum " + Hex(QvxNoticeField(bytes + offsetof(QvxJobNotice, checksum))) +
             " does not match the payload's " +
             Hex(QvxNoticeChecksum(bytes + QVX_NOTICE_HEADER_BYTES, QVX_NOTICE_PAYLOAD_BYTES));
  }
  if (notice != nullptr) {
    notice->jobId = jobId;
    notice->checksum = QvxNoticeField(bytes + offsetof(QvxJobNotice, checksum));
  }
  return "";
}

Result ReadJobNotice(const std::string& printer, DWORD timeoutMs, DWORD readTimeoutMs,
                     const std::atomic<bool>* giveUp) {
  Result r;
  std::string bad = CheckPrinterName(printer);
  if (!bad.empty()) return Fail(r, Outcome::BadPrinterName, 0, "bad printer name: " + bad);
  qvxtool::WText pipe = NoticePipeName(printer);
  r.pipeName = qvxtool::Narrow(pipe);

  DWORD error = 0;
  DWORD start = GetTickCount();
  HANDLE h = OpenWithin(pipe, timeoutMs, giveUp, &error, &r.waitedForPipe);
  if (h == INVALID_HANDLE_VALUE) {
    if (error == ERROR_FILE_NOT_FOUND) {
      return Fail(r, Outcome::NoServer, error,
                  "no server: nothing served " + r.pipeName + " within " + Seconds(Elapsed(start)) +
                      " (is a job being held on printer \"" + printer + "\"?)");
    }
    if (error == ERROR_PIPE_BUSY) {
      return Fail(r, Outcome::NoServer, error,
                  "no server: every instance of " + r.pipeName + " stayed busy for " + Seconds(timeoutMs));
    }
    return Fail(r, Outcome::PipeError, error, "cannot open " + r.pipeName + ": error " + qvxtool::DescribeError(error));
  }

  bool timedOut = false;
  bool read = ReadNoticeBytes(h, readTimeoutMs, giveUp, &r.bytes, &error, &timedOut);
  CloseHandle(h);
  if (timedOut && giveUp != nullptr && giveUp->load()) {
    return Fail(r, Outcome::PipeError, ERROR_OPERATION_ABORTED, "gave up reading " + r.pipeName);
  }
  if (timedOut) {
    return Fail(r, Outcome::PipeError, WAIT_TIMEOUT,
                "the server of " + r.pipeName + " sent " + std::to_string(r.bytes.size()) + " of " +
                    std::to_string(kNoticeBytes) + " bytes and then nothing for " + Seconds(readTimeoutMs));
  }
  if (!read && r.bytes.empty()) {
    return Fail(r, Outcome::PipeError, error,
                "reading " + r.pipeName + " failed: error " + qvxtool::DescribeError(error));
  }
  std::string malformed = CheckNotice(r.bytes.data(), r.bytes.size(), &r.notice);
  if (!malformed.empty()) return Fail(r, Outcome::Malformed, 0, "malformed notice on " + r.pipeName + ": " + malformed);
  r.outcome = Outcome::Read;
  return r;
}

}  // namespace qvxsm
