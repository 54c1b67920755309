#include "job_release.h"

#include <type_traits>
#include <vector>

#include "tool_text.h"

namespace qvxsm {
namespace {

constexpr DWORD kPausePollMs = 10;

DWORD Since(DWORD start) { return GetTickCount() - start; }

ReleaseResult Ended(ReleaseOutcome outcome, DWORD error, const std::string& message) {
  ReleaseResult r;
  r.outcome = outcome;
  r.error = error;
  r.message = message;
  return r;
}

ReleaseResult SpoolerRefused(const std::string& what, DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    return Ended(
        ReleaseOutcome::NoRights, error,
        what + ": access denied; without the right to control the job, " + "it waits until its hold time runs out");
  }
  // Wine's GetJobW fails for a job queued in another process without setting
  // an error: say so rather than quote an error nobody gave.
  if (error == ERROR_SUCCESS) return Ended(ReleaseOutcome::Failed, error, what + " failed without an error code");
  return Ended(ReleaseOutcome::Failed, error, what + ": error " + qvxtool::DescribeError(error));
}

enum class JobState { Paused, NotPaused, Gone, Error };

JobState ReadJobState(const SpoolerCalls& spooler, HANDLE printer, DWORD jobId, std::vector<BYTE>* buffer,
                      DWORD* error) {
  DWORD needed = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A failure that sets no error must not leave an earlier call's error as its cause.
    SetLastError(ERROR_SUCCESS);
    BOOL ok = spooler.getJob(printer, jobId, 1, buffer->data(), static_cast<DWORD>(buffer->size()), &needed) != FALSE;
    *error = ok ? 0 : GetLastError();
    if (ok) {
      const JOB_INFO_1W* info = reinterpret_cast<const JOB_INFO_1W*>(buffer->data());
      return (info->Status & JOB_STATUS_PAUSED) != 0 ? JobState::Paused : JobState::NotPaused;
    }
    if (*error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer->size()) break;
    buffer->resize(needed);
  }
  // The spooler names a job it does not know an invalid parameter.
  return *error == ERROR_INVALID_PARAMETER ? JobState::Gone : JobState::Error;
}

ReleaseResult AwaitPauseAndResume(const SpoolerCalls& spooler, HANDLE printer, const std::string& name, DWORD jobId,
                                  DWORD pauseTimeoutMs, const std::atomic<bool>* stop) {
  const std::string job = "job " + std::to_string(jobId);
  std::vector<BYTE> buffer(sizeof(JOB_INFO_1W) + 1024);
  DWORD start = GetTickCount();
  for (;;) {
    DWORD error = 0;
    JobState state = ReadJobState(spooler, printer, jobId, &buffer, &error);
    if (state == JobState::Error) return SpoolerRefused("GetJobW on " + job, error);
    if (state == JobState::Paused) break;
    if (stop != nullptr && stop->load()) return Ended(ReleaseOutcome::Interrupted, 0, "interrupted before release");
    if (Since(start) >= pauseTimeoutMs) {
      return Ended(ReleaseOutcome::NeverPaused, error,
                   state == JobState::Gone
                       ? job + " is not in the queue of printer \"" + name + "\", so it was not resumed"
                       : job + " never showed as paused within " + std::to_string(pauseTimeoutMs) +
                             " ms (the spooler may not report it, or ignore job control), so it was not resumed");
    }
    Sleep(kPausePollMs);
  }
  ReleaseResult r;
  r.pausedAfterMs = Since(start);
  if (!spooler.setJob(printer, jobId, 0, nullptr, JOB_CONTROL_RESUME)) {
    ReleaseResult refused = SpoolerRefused("SetJobW JOB_CONTROL_RESUME on " + job, GetLastError());
    refused.pausedAfterMs = r.pausedAfterMs;
    return refused;
  }
  r.outcome = ReleaseOutcome::Released;
  return r;
}

}  // namespace

#if defined(_WIN32)
SpoolerCalls PlatformSpoolerCalls() {
  static const SpoolerCalls calls = [] {
    SpoolerCalls c;
    HMODULE library = LoadLibraryW(L"winspool.drv");
    if (library == nullptr) {
      c.unavailable =
          "the spooler's client library winspool.drv cannot be loaded: error " + qvxtool::DescribeError(GetLastError());
      return c;
    }
    auto take = [&](const char* name, auto* entry) {
      *entry = reinterpret_cast<std::remove_pointer_t<decltype(entry)>>(
          reinterpret_cast<void*>(GetProcAddress(library, name)));
      if (*entry == nullptr) c.unavailable = std::string("winspool.drv has no ") + name;
    };
    take("OpenPrinterW", &c.openPrinter);
    take("ClosePrinter", &c.closePrinter);
    take("GetJobW", &c.getJob);
    take("SetJobW", &c.setJob);
    return c;
  }();
  return calls;
}
#else
SpoolerCalls PlatformSpoolerCalls() {
  // The simulation's spooler lives inside the process that defines its
  // printers: the development host and the tests give its calls.
  SpoolerCalls c;
  c.unavailable = "natively no spooler serves this process; a release runs in the development host";
  return c;
}
#endif

ReleaseResult ReleaseJob(const SpoolerCalls& spooler, const std::string& printer, DWORD jobId, DWORD pauseTimeoutMs,
                         const std::atomic<bool>* stop) {
  if (!spooler.unavailable.empty() || spooler.openPrinter == nullptr || spooler.closePrinter == nullptr ||
      spooler.getJob == nullptr || spooler.setJob == nullptr) {
    return Ended(ReleaseOutcome::Failed, 0,
                 spooler.unavailable.empty() ? "no spooler to release the job through" : spooler.unavailable);
  }
  qvxtool::WText name = qvxtool::Widen(printer);
  PRINTER_DEFAULTSW defaults{};
  defaults.DesiredAccess = PRINTER_ACCESS_USE;
  HANDLE handle = nullptr;
  if (!spooler.openPrinter(name.data(), &handle, &defaults)) {
    return SpoolerRefused("OpenPrinterW on \"" + printer + "\"", GetLastError());
  }
  ReleaseResult r = AwaitPauseAndResume(spooler, handle, printer, jobId, pauseTimeoutMs, stop);
  spooler.closePrinter(handle);
  return r;
}

const char* ReleaseOutcomeName(ReleaseOutcome outcome) {
  switch (outcome) {
    case ReleaseOutcome::Released:
      return "released";
    case ReleaseOutcome::NeverPaused:
      return "never_paused";
    case ReleaseOutcome::NoRights:
      return "no_rights";
    case ReleaseOutcome::Failed:
      return "failed";
    case ReleaseOutcome::Interrupted:
      return "interrupted";
  }
  return "failed";
}

}  // namespace qvxsm
