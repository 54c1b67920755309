// Watching a printer: the status monitor serves a printer for as long as it
// runs. It waits for the notice pipe, reads the notice, reports the job
// (optionally lets it go through the spooler), waits until that job's server
// is gone and waits for the next. Errors are reported and survived.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "job_release.h"
#include "status_monitor_client.h"

namespace qvxsm {

struct WatchOptions {
  std::string printer;
  DWORD count = 0;  // jobs to report before the watch ends; 0 until stopped
  DWORD readTimeoutMs = kDefaultReadTimeoutMs;
  bool release = false;
  DWORD releaseAfterMs = 0;  // the driver maker's own work, before the release
  DWORD pauseTimeoutMs = kDefaultPauseTimeoutMs;
  SpoolerCalls spooler;  // for the release
  // How a notice is read: ReadJobNotice unless a test stands in for it.
  std::function<Result(const std::string& printer, DWORD readTimeoutMs, const std::atomic<bool>* giveUp)> read;
};

// One job read (and perhaps released), or one error met on the way.
struct WatchEvent {
  Result read;  // outcome Read for a job
  std::chrono::system_clock::time_point readAt;
  bool releaseTried = false;
  ReleaseResult release;
  std::chrono::system_clock::time_point releasedAt;
  DWORD heldMs = 0;  // from the notice's reading to the resume
};

struct WatchSummary {
  DWORD jobs = 0;
  DWORD errors = 0;
  DWORD notReleased = 0;  // jobs whose release was tried and did not succeed (interruptions aside)
  bool stopped = false;   // ended by `stop`, not by the count
};

// Runs the watch on the calling thread until `count` jobs have been reported
// or `stop` is set; every event goes to `report` as it happens. A notice
// that has been read is always reported, even when `stop` came meanwhile.
WatchSummary WatchPrinter(const WatchOptions& options, const std::atomic<bool>& stop,
                          const std::function<void(const WatchEvent&)>& report);

// The event as one line, without the line break: plain text, or one JSON
// object; `stamped` adds the time the notice was read.
std::string DescribeWatchEvent(const std::string& printer, const WatchEvent& event, bool json, bool stamped = true);

// "2026-12-24T16:22:32.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point t);

}  // namespace qvxsm
