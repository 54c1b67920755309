// Letting a held job go: the status monitor resumes the job through the
// spooler once the job shows as paused. The print processor serves the
// notice before its own pause request has reached the job; a resume sent in
// that window is lost, and the job then waits out its whole hold time.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32.h"

namespace qvxsm {

constexpr DWORD kDefaultPauseTimeoutMs = 10000;

// The spooler's client calls a release makes. On Windows the tool takes them
// from winspool.drv; the development host and the tests give the test
// spooler's.
struct SpoolerCalls {
  BOOL(WINAPI* openPrinter)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW) = nullptr;
  BOOL(WINAPI* closePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* getJob)(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* setJob)(HANDLE, DWORD, DWORD, LPBYTE, DWORD) = nullptr;
  std::string unavailable;  // why the calls are missing, when they are
};

// The platform's: winspool.drv's on Windows (loaded once, kept for the
// process); natively none (`unavailable` says why).
SpoolerCalls PlatformSpoolerCalls();

enum class ReleaseOutcome {
  Released,     // the job showed as paused and was resumed
  NeverPaused,  // it did not show as paused within the time-out (or was gone)
  NoRights,     // the spooler refused access to the printer or the job
  Failed,       // another error of the spooler's
  Interrupted,  // the caller gave up first
};

struct ReleaseResult {
  ReleaseOutcome outcome = ReleaseOutcome::Failed;
  DWORD error = 0;
  DWORD pausedAfterMs = 0;  // how long it took the job to show as paused
  std::string message;      // a sentence, for every outcome but Released
};

// Opens the printer, waits up to pauseTimeoutMs for the job to show
// JOB_STATUS_PAUSED (GetJobW level 1), then resumes it (SetJobW
// JOB_CONTROL_RESUME) and closes the printer. A set `stop` ends the wait.
ReleaseResult ReleaseJob(const SpoolerCalls& spooler, const std::string& printer, DWORD jobId, DWORD pauseTimeoutMs,
                         const std::atomic<bool>* stop);

// "released", "never_paused", "no_rights", "failed", "interrupted".
const char* ReleaseOutcomeName(ReleaseOutcome outcome);

}  // namespace qvxsm
