// The command line of qvx-status-monitor: one reading, or a watch.
#include <ostream>
#include <string>

#include "job_release.h"
#include "printer_watch.h"
#include "status_monitor_client.h"

namespace qvxsm {
namespace {

const char kUsage[] =
    "usage: qvx-status-monitor [options] PRINTER\n"
    "Reads the job notice that the QVXPDAB print processor serves on \\\\.\\pipe\\QvxSM_PRINTER\n"
    "while it holds a job at its start, and prints the job's identifier.\n"
    "  --json                  print the result (or the failure) as one JSON object a line\n"
    "  --timeout SECONDS       how long to wait for the pipe to appear (default 10; the watch waits on)\n"
    "  --read-timeout SECONDS  how long to wait for the notice once connected (default 5)\n"
    "  --watch                 keep serving the printer: report each job as it is held, until\n"
    "                          interrupted (Ctrl-C) or --count jobs have been reported\n"
    "  --count N               end the watch after N jobs (implies --watch)\n"
    "  --release               resume each job through the spooler once it shows as paused\n"
    "  --release-after SECONDS wait that long before the release (implies --release)\n"
    "  --pause-timeout SECONDS how long a release waits for the job to show as paused (default 10)\n"
    "Exit codes: 0 notice read (and the job released, with --release), 2 usage or bad printer name,\n"
    "            3 no server, 4 the pipe could not be opened or read, 5 malformed notice, 6 the notice\n"
    "            was read but the job was not released. A watch ends with 0, or with 6 when --release\n"
    "            did not release one of its jobs (an interrupted release aside).\n";

constexpr int kNotReleased = 6;

struct CliOptions {
  bool json = false;
  bool watch = false;
  DWORD timeoutMs = kDefaultTimeoutMs;
  WatchOptions watchOptions;
};

bool SecondsToMs(const std::string& text, DWORD* ms) {
  double seconds = 0;
  if (!qvxtool::ParseSeconds(text, &seconds)) return false;
  *ms = static_cast<DWORD>(seconds * 1000.0 + 0.5);
  return true;
}

// 0 when the options are good, otherwise the exit code (the complaint on err).
int ParseCli(const std::vector<std::string>& args, CliOptions* o, std::ostream& out, std::ostream& err, bool* help) {
  bool havePrinter = false;
  WatchOptions& w = o->watchOptions;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesSeconds = a == "--timeout" || a == "--read-timeout" || a == "--release-after" || a == "--pause-timeout";
    if (a == "--help" || a == "-h") {
      out << kUsage;
      *help = true;
      return 0;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--watch") {
      o->watch = true;
    } else if (a == "--release") {
      w.release = true;
    } else if (takesSeconds || a == "--count") {
      if (i + 1 >= args.size()) {
        err << "qvx-status-monitor: " << a << (takesSeconds ? " needs a number of seconds\n" : " needs a number\n")
            << kUsage;
        return 2;
      }
      const std::string& value = args[++i];
      DWORD* target = a == "--timeout"         ? &o->timeoutMs
                      : a == "--read-timeout"  ? &w.readTimeoutMs
                      : a == "--release-after" ? &w.releaseAfterMs
                      : a == "--pause-timeout" ? &w.pauseTimeoutMs
                                               : &w.count;
      bool ok = takesSeconds ? SecondsToMs(value, target) : qvxtool::ParseUnsigned(value, target) && *target > 0;
      if (!ok) {
        err << "qvx-status-monitor: " << a
            << (takesSeconds ? " takes seconds from 0 to 86400 (a day), for example 2.5, not \""
                             : " takes a number of jobs from 1 to 4294967295, not \"")
            << value << "\"\n";
        return 2;
      }
      if (a == "--count") o->watch = true;
      if (a == "--release-after") w.release = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      err << "qvx-status-monitor: unknown option " << a << "\n" << kUsage;
      return 2;
    } else if (!havePrinter) {
      w.printer = a == "--" && i + 1 < args.size() ? args[++i] : a;
      havePrinter = true;
    } else {
      err << "qvx-status-monitor: one printer name only (quote a name with spaces)\n" << kUsage;
      return 2;
    }
  }
  if (!havePrinter) {
    err << "qvx-status-monitor: no printer name given\n" << kUsage;
    return 2;
  }
  return 0;
}

void Print(const CliOptions& o, const WatchEvent& e, std::ostream& out, std::ostream& err) {
  const std::string& printer = o.watchOptions.printer;
  if (e.read.outcome != Outcome::Read) err << "qvx-status-monitor: " << e.read.message << "\n" << std::flush;
  if (e.read.outcome == Outcome::Read || o.json) {
    out << DescribeWatchEvent(printer, e, o.json, o.watch) << "\n" << std::flush;
  }
}

// The watch's first line, on the error stream (the output stays one line a
// job): what it watches, and whether the spooler knows the printer, where
// this process has a spooler to ask.
void AnnounceWatch(const WatchOptions& w, const SpoolerCalls* given, std::ostream& err) {
  err << "qvx-status-monitor: watching printer \"" << w.printer << "\" for held jobs on "
      << qvxtool::Narrow(NoticePipeName(w.printer))
      << (w.count > 0
              ? " until " + std::to_string(w.count) + (w.count == 1 ? " job has" : " jobs have") + " been reported"
              : std::string(" until interrupted (Ctrl-C)"))
      << "\n";
  SpoolerCalls spooler = given != nullptr ? *given : PlatformSpoolerCalls();
  if (!spooler.unavailable.empty() || spooler.openPrinter == nullptr || spooler.closePrinter == nullptr) return;
  qvxtool::WText name = qvxtool::Widen(w.printer);
  PRINTER_DEFAULTSW defaults{};
  defaults.DesiredAccess = PRINTER_ACCESS_USE;
  HANDLE printer = nullptr;
  if (spooler.openPrinter(name.data(), &printer, &defaults)) {
    spooler.closePrinter(printer);
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_PRINTER_NAME) {
    err << "qvx-status-monitor: the spooler knows no printer \"" << w.printer
        << "\": no job of it will be held until it is added; watching all the same\n";
  }
}

int ReadOnce(const CliOptions& o, const std::atomic<bool>& interrupted, std::ostream& out, std::ostream& err) {
  const WatchOptions& w = o.watchOptions;
  WatchEvent e;
  e.read = ReadJobNotice(w.printer, o.timeoutMs, w.readTimeoutMs, &interrupted);
  e.readAt = std::chrono::system_clock::now();
  auto readSteady = std::chrono::steady_clock::now();
  if (e.read.outcome == Outcome::Read && w.release) {
    e.releaseTried = true;
    e.release = ReleaseJob(w.spooler, w.printer, e.read.notice.jobId, w.pauseTimeoutMs, &interrupted);
    e.releasedAt = std::chrono::system_clock::now();
    e.heldMs = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - readSteady).count());
  }
  Print(o, e, out, err);
  if (e.read.outcome != Outcome::Read) return ExitCodeOf(e.read.outcome);
  return e.releaseTried && e.release.outcome != ReleaseOutcome::Released ? kNotReleased : 0;
}

}  // namespace

int RunStatusMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* interrupted, const SpoolerCalls* spooler) {
  CliOptions o;
  bool help = false;
  if (int code = ParseCli(args, &o, out, err, &help); code != 0 || help) return code;
  WatchOptions& w = o.watchOptions;
  std::atomic<bool> never{false};
  const std::atomic<bool>& stop = interrupted != nullptr ? *interrupted : never;
  if (w.release) w.spooler = spooler != nullptr ? *spooler : PlatformSpoolerCalls();
  if (!o.watch) return ReadOnce(o, stop, out, err);

  std::string bad = CheckPrinterName(w.printer);
  if (!bad.empty()) {
    WatchEvent e;
    e.read.outcome = Outcome::BadPrinterName;
    e.read.message = "bad printer name: " + bad;
    e.readAt = std::chrono::system_clock::now();
    Print(o, e, out, err);
    return 2;
  }
  AnnounceWatch(w, spooler, err);
  // Jobs and errors alike are reported as they come.
  WatchSummary summary = WatchPrinter(w, stop, [&](const WatchEvent& e) { Print(o, e, out, err); });
  if (summary.stopped) {
    err << "qvx-status-monitor: interrupted; the watch ends after " << summary.jobs
        << (summary.jobs == 1 ? " job" : " jobs") << " and " << summary.errors
        << (summary.errors == 1 ? " error\n" : " errors\n");
  }
  if (summary.notReleased > 0) {
    err << "qvx-status-monitor: " << summary.notReleased << " of " << summary.jobs
        << (summary.jobs == 1 ? " job was" : " jobs were") << " not released\n";
    return kNotReleased;
  }
  return 0;
}

}  // namespace qvxsm
