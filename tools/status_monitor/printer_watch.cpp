#include "printer_watch.h"

#include <cstdio>

namespace qvxsm {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How soon the watch looks again at a server it has read: the module serves
// its notice to every client until the hold ends.
constexpr DWORD kRecheckMs = 50;
constexpr DWORD kSliceMs = 50;

// Sleeps up to ms, in slices; false when `stop` was set.
bool Rest(DWORD ms, const std::atomic<bool>& stop) {
  for (DWORD slept = 0; slept < ms; slept += kSliceMs) {
    if (stop.load()) return false;
    Sleep(ms - slept < kSliceMs ? ms - slept : kSliceMs);
  }
  return !stop.load();
}

// What a server gave last: a later read of the same server that gives the
// same (or fails, as it may while the server shuts down) is not news.
struct LastServer {
  bool known = false;
  std::vector<BYTE> bytes;
};

bool IsNews(const Result& r, const LastServer& last) {
  if (!last.known || r.waitedForPipe) return true;
  return r.outcome == Outcome::Read && r.bytes != last.bytes;
}

WatchEvent HandleJob(const WatchOptions& o, const Result& r, std::chrono::system_clock::time_point readAt,
                     SteadyClock::time_point readSteady, const std::atomic<bool>& stop) {
  WatchEvent e;
  e.read = r;
  e.readAt = readAt;
  if (!o.release) return e;
  e.releaseTried = true;
  if (!Rest(o.releaseAfterMs, stop)) {
    e.release.outcome = ReleaseOutcome::Interrupted;
    e.release.message = "interrupted before release";
    return e;
  }
  e.release = ReleaseJob(o.spooler, o.printer, r.notice.jobId, o.pauseTimeoutMs, &stop);
  e.releasedAt = std::chrono::system_clock::now();
  e.heldMs = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - readSteady).count());
  return e;
}

std::string Seconds(DWORD ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.3f", ms / 1000.0);
  return buffer;
}

// "HH:MM:SS.mmmZ" of the UTC timestamp.
std::string ClockTime(std::chrono::system_clock::time_point t) { return UtcTimestamp(t).substr(11); }

std::string PlainLine(const std::string& printer, const WatchEvent& e, bool stamped) {
  std::string at;
  if (stamped) at.append("[").append(ClockTime(e.readAt)).append("] ");
  if (e.read.outcome != Outcome::Read) return at + e.read.message;
  std::string line = at + "job " + std::to_string(e.read.notice.jobId) + " is held on printer \"" + printer +
                     "\" (notice read from " + e.read.pipeName + ")";
  if (!e.releaseTried) return line;
  if (e.release.outcome == ReleaseOutcome::Released) {
    return line + "; released at " + ClockTime(e.releasedAt) + ", held " + Seconds(e.heldMs) + " s";
  }
  return line + "; not released: " + e.release.message;
}

std::string JsonLine(const std::string& printer, const WatchEvent& e, bool stamped) {
  std::string line = "{\"printer\":" + qvxtool::JsonString(printer);
  if (e.read.outcome != Outcome::Read) {
    if (stamped) line += ",\"readAt\":\"" + UtcTimestamp(e.readAt) + "\"";
    return line + ",\"error\":\"" + OutcomeName(e.read.outcome) +
           "\",\"message\":" + qvxtool::JsonString(e.read.message) + "}";
  }
  line += ",\"pipe\":" + qvxtool::JsonString(e.read.pipeName);
  if (stamped) line += ",\"readAt\":\"" + UtcTimestamp(e.readAt) + "\"";
  line += ",\"jobId\":" + std::to_string(e.read.notice.jobId);
  if (!e.releaseTried) return line + "}";
  line += std::string(",\"release\":\"") + ReleaseOutcomeName(e.release.outcome) + "\"";
  if (e.release.outcome == ReleaseOutcome::Released) {
    return line + ",\"releasedAt\":\"" + UtcTimestamp(e.releasedAt) + "\",\"heldSeconds\":" + Seconds(e.heldMs) + "}";
  }
  return line + ",\"releaseMessage\":" + qvxtool::JsonString(e.release.message) + "}";
}

}  // namespace

WatchSummary WatchPrinter(const WatchOptions& o, const std::atomic<bool>& stop,
                          const std::function<void(const WatchEvent&)>& report) {
  WatchSummary summary;
  LastServer last;
  while (!stop.load() && (o.count == 0 || summary.jobs < o.count)) {
    Result r =
        o.read ? o.read(o.printer, o.readTimeoutMs, &stop) : ReadJobNotice(o.printer, INFINITE, o.readTimeoutMs, &stop);
    std::chrono::system_clock::time_point readAt = std::chrono::system_clock::now();
    SteadyClock::time_point readSteady = SteadyClock::now();
    // A stop ends the watch, but not before a notice it has read is
    // reported: the job it names is held now. What a reading given up on
    // brings is no news.
    bool news = IsNews(r, last);
    if (stop.load() && (r.outcome != Outcome::Read || !news)) break;
    if (!news) {
      Rest(kRecheckMs, stop);
      continue;
    }
    last.known = true;
    last.bytes = r.bytes;
    if (r.outcome != Outcome::Read) {
      summary.errors++;
      WatchEvent e;
      e.read = r;
      e.readAt = readAt;
      report(e);
      // A bad name never becomes a good one.
      if (r.outcome == Outcome::BadPrinterName) break;
      Rest(kRecheckMs, stop);
      continue;
    }
    summary.jobs++;
    WatchEvent e = HandleJob(o, r, readAt, readSteady, stop);
    if (e.releaseTried && e.release.outcome != ReleaseOutcome::Released &&
        e.release.outcome != ReleaseOutcome::Interrupted) {
      summary.notReleased++;
    }
    report(e);
  }
  summary.stopped = stop.load();
  return summary;
}

std::string DescribeWatchEvent(const std::string& printer, const WatchEvent& event, bool json, bool stamped) {
  return json ? JsonLine(printer, event, stamped) : PlainLine(printer, event, stamped);
}

std::string UtcTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600000),
                static_cast<int>(rest / 60000 % 60), static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return buffer;
}

}  // namespace qvxsm
