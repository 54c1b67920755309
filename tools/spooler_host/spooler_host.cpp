#include "spooler_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <thread>

#include "companion_fixture.h"
#include "driver_data_control.h"
#include "printer_watch.h"
#include "status_monitor_client.h"
#include "test_spooler.h"

namespace qvxhost {
namespace {

using Clock = HostClock;
using qvxtool::WText;

constexpr DWORD kStatusAborted = 0x1;
constexpr DWORD kStatusPaused = 0x8;
constexpr size_t kRecordStatusOffset = 8;
constexpr size_t kRecordCopiesOffset = 28;
constexpr DWORD kPrinterAttributeEnableBidi = 0x800;
// Documents from this size on get progress lines while they are copied.
constexpr size_t kProgressFrom = 1u << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr auto kWatchEvery = std::chrono::milliseconds(5);
constexpr DWORD kDeliveryWaitMs = 5000;
// How long the in-host status monitor waits for the pipe beyond the hold time.
constexpr DWORD kMonitorSlackMs = 5000;

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

std::string Hex32(DWORD value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08lX", static_cast<unsigned long>(value));
  return buffer;
}

std::string Bytes(size_t n) {
  if (n >= (1u << 20)) return Format("%.1f MiB", n / 1048576.0);
  if (n >= 10 * 1024) return Format("%.1f KiB", n / 1024.0);
  return std::to_string(n) + " bytes";
}

std::string Plural(DWORD n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Lines of the timeline, stamped with the time since the host started; the
// watcher, the status monitor and the job thread all write here.
class Timeline {
 public:
  explicit Timeline(std::ostream& out) : out_(out), start_(Clock::now()) {}
  void Event(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    double t = std::chrono::duration<double>(Clock::now() - start_).count();
    out_ << Format("[%7.3f s] ", t) << text << '\n' << std::flush;
  }
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
  Clock::time_point start_;
};

// What the job thread, the watcher, the status monitor and the spooler's
// deliveries share.
struct JobWatch {
  std::atomic<bool> stop{false};
  std::atomic<bool> hostResumed{false};
  std::atomic<bool> hostCancelled{false};
  std::atomic<bool> noticeRead{false};
  std::atomic<bool> monitorFailed{false};
  std::atomic<bool> pauseSeen{false};
  std::atomic<DWORD> noticeJobId{0};
  Clock::time_point printStart;
  // The print processor the spooler's commands go to, through DeliverToJob.
  BOOL(WINAPI* control)(HANDLE, DWORD) = nullptr;
  HANDLE job = nullptr;
  const Options* options = nullptr;
  Timeline* timeline = nullptr;
  // Whether the last pause or resume to reach the job was a pause, and when
  // it came; guarded by `mutex`.
  std::mutex mutex;
  bool paused = false;
  Clock::time_point pausedAt;
  bool Paused() {
    std::lock_guard<std::mutex> lock(mutex);
    return paused;
  }
};

// The record's status word, read the way the companion module reads it: the
// record's layout is the module's published interface.
DWORD RecordStatus(HANDLE job) {
  DWORD* word = reinterpret_cast<DWORD*>(static_cast<BYTE*>(job) + kRecordStatusOffset);
  return std::atomic_ref<DWORD>(*word).load();
}

DWORD RecordCopies(HANDLE job) {
  DWORD copies = 0;
  std::memcpy(&copies, static_cast<BYTE*>(job) + kRecordCopiesOffset, sizeof(copies));
  return copies;
}

bool ReadDocument(const std::string& name, std::vector<BYTE>* bytes, std::string* error) {
  std::ifstream in(qvxtool::PathFromUtf8(name), std::ios::binary);
  if (!in) {
    *error = std::string("cannot read the document ") + name + ": " + std::strerror(errno);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read the document " + name + ": read error";
    return false;
  }
  return true;
}

std::string ModuleDatatypes(const ModuleEntries& entries) {
  if (entries.enumDatatypes == nullptr) return "";
  WCHAR processor[] = TEXT("QVXPDAB");
  DWORD needed = 0;
  DWORD returned = 0;
  entries.enumDatatypes(nullptr, processor, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return "";
  std::vector<BYTE> buffer(needed);
  if (!entries.enumDatatypes(nullptr, processor, 1, buffer.data(), needed, &needed, &returned)) return "";
  std::string names;
  const DATATYPES_INFO_1W* info = reinterpret_cast<const DATATYPES_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) names += (i ? ", " : "") + qvxtool::Narrow(info[i].pName);
  return names;
}

// What the last error after PrintDocumentOnPrintProcessor means here.
std::string PrintErrorHint(BOOL printed, DWORD error, const Options& o, bool companion) {
  bool raw = o.datatype.size() == 3 && (o.datatype[0] | 0x20) == 'r' && (o.datatype[1] | 0x20) == 'a' &&
             (o.datatype[2] | 0x20) == 'w';
  if (error == ERROR_FILE_NOT_FOUND && !companion) {
    return printed ? ": no companion module loaded, so the module copied the RAW document itself"
                   : ": no companion module loaded, and only RAW documents are printed without one";
  }
  if (printed && error != 0) return "; left by calls made on the way, it explains only a FALSE";
  if (!printed && error == 1804) return ": the module does not take this datatype";
  if (!printed && error == 127 && companion) return ": the companion module has no entry for this datatype";
  if (!printed && raw && companion) return ": the companion's PrintRawJob failed";
  return "";
}

// Why the module may have printed the job without holding it, in the order
// in which its handshake decides.
std::string NotHeldReason(const Options& o, const LoadedModule& module, const std::vector<BYTE>& document) {
  bool networkPort = o.port.size() >= 2 && o.port[0] == '\\' && o.port[1] == '\\';
  bool raw = o.datatype.size() == 3 && (o.datatype[0] | 0x20) == 'r' && (o.datatype[1] | 0x20) == 'a' &&
             (o.datatype[2] | 0x20) == 'w';
  if (raw && !module.companionPath.empty()) return "a RAW document that the companion module prints is not held";
  if (o.bidi && !networkPort) return "the printer has bidirectional support on a port that is not a network port";
  if (!o.driverData) return "the printer's driver has no data module to give a hold time";
  if (o.holdSeconds == 0) return "the driver's data module gives no hold time";
  const char marker[] = "$JobType=Mnt";
  size_t scan = document.size() < 65536 ? document.size() : 65536;
  auto end = document.begin() + static_cast<std::ptrdiff_t>(scan);
  if (raw && std::search(document.begin(), end, marker, marker + sizeof(marker) - 1) != end) {
    return "the document's control-language header marks a printer-maintenance job";
  }
  return "no reason the host knows of";
}

// The job whose resume the status monitor's watch sent last, so that the
// timeline can tell who let a job go.
std::atomic<DWORD> monitorResumedJob{0};

BOOL WINAPI MonitorSetJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE info, DWORD command) {
  // A resume of a job that is not paused yet is lost: it is no release.
  if (command == JOB_CONTROL_RESUME && TestSpooler_IsJobPaused(jobId)) monitorResumedJob = jobId;
  return SetJobW(printer, jobId, level, info, command);
}

const char* ResumedBy(const JobWatch& w, DWORD jobId) {
  if (w.hostResumed) return "resumed by the host";
  if (monitorResumedJob.load() == jobId) return "resumed by the status monitor";
  return "resumed by the print processor itself: the hold time ran out and nobody resumed it";
}

// The spooler's delivery of a command to the print processor, through the
// host: a pause and a resume are told as they reach the job, so that a pause
// that a status monitor ends at once is seen all the same (a watcher that
// looked now and then would miss it).
BOOL WINAPI DeliverToJob(HANDLE watch, DWORD command) {
  JobWatch& w = *static_cast<JobWatch*>(watch);
  BOOL result = w.control(w.job, command);
  if (command != JOB_CONTROL_PAUSE && command != JOB_CONTROL_RESUME) return result;
  const Options& o = *w.options;
  std::lock_guard<std::mutex> lock(w.mutex);
  const bool pause = command == JOB_CONTROL_PAUSE;
  if (pause && !w.paused) {
    w.pausedAt = Clock::now();
    w.pauseSeen = true;
    w.timeline->Event("paused: the print processor paused job " + std::to_string(o.jobId) +
                      " through the spooler (SetJobW JOB_CONTROL_PAUSE)");
    w.timeline->Event("held: it waits up to " + Plural(o.holdSeconds, "second", "seconds") +
                      " for the job to be resumed");
  }
  if (!pause && w.paused) w.timeline->Event(ResumedBy(w, o.jobId));
  w.paused = pause;
  return result;
}

void Watch(const Options& o, JobWatch& w, Timeline& tl, HANDLE hostPrinter, HANDLE job, const WText& printer,
           const WText& pipe, size_t expected) {
  const std::string pipeName = qvxtool::Narrow(pipe);
  const std::string jobName = "job " + std::to_string(o.jobId);
  bool pipeSeen = false;
  bool aborted = false;
  bool resumeSent = false;
  bool cancelSent = false;
  long shown = 0;
  Clock::time_point shownFor;
  DWORD lastBytes = 0;
  Clock::time_point lastProgress = Clock::now();
  bool progress = expected >= kProgressFrom;

  for (bool last = false; !last;) {
    last = w.stop.load();
    Clock::time_point now = Clock::now();
    double t = std::chrono::duration<double>(now - w.printStart).count();

    if (!last && o.cancelAfter >= 0 && !cancelSent && t >= o.cancelAfter) {
      cancelSent = true;
      w.hostCancelled = true;
      tl.Event("cancel: the host cancels " + jobName + " through the spooler (SetJobW JOB_CONTROL_CANCEL)");
      if (!SetJobW(hostPrinter, o.jobId, 0, nullptr, JOB_CONTROL_CANCEL)) {
        tl.Event("  SetJobW failed: error " + qvxtool::DescribeError(GetLastError()));
      }
    }
    // A status monitor resumes a held job: once the notice is read, the resume
    // waits until the pause has reached the job, or it would come first.
    bool heldNow = (RecordStatus(job) & kStatusPaused) != 0;
    bool resumeDue = (o.resumeAfter >= 0 && t >= o.resumeAfter) || (o.resumeOnNotice && w.noticeRead.load() && heldNow);
    if (!last && resumeDue && !resumeSent) {
      resumeSent = true;
      w.hostResumed = true;
      tl.Event("resume: the host resumes " + jobName + " through the spooler (SetJobW JOB_CONTROL_RESUME)" +
               (w.Paused() ? "" : "; it is not paused"));
      if (!SetJobW(hostPrinter, o.jobId, 0, nullptr, JOB_CONTROL_RESUME)) {
        tl.Event("  SetJobW failed: error " + qvxtool::DescribeError(GetLastError()));
      }
    }

    if (!aborted && (RecordStatus(job) & kStatusAborted) != 0) {
      aborted = true;
      tl.Event("cancelled: the print processor marked the job aborted (ControlPrintProcessor JOB_CONTROL_CANCEL)");
    }

    bool pipeNow = PipeExists(pipe);
    if (pipeNow && !pipeSeen) tl.Event("announced: the print processor serves the job notice on " + pipeName);
    if (!pipeNow && pipeSeen) tl.Event("announcement ended: " + pipeName + " is gone");
    pipeSeen = pipeNow;

    bool paused = false;
    Clock::time_point pausedAt;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      paused = w.paused;
      pausedAt = w.pausedAt;
    }
    if (paused && pausedAt != shownFor) {
      shownFor = pausedAt;
      shown = 0;
    }
    if (paused && !aborted) {
      // A countdown line every half second of the hold.
      long halves = static_cast<long>(2 * std::chrono::duration<double>(now - pausedAt).count());
      if (halves > shown && halves < 2 * static_cast<long>(o.holdSeconds)) {
        shown = halves;
        tl.Event(Format("held, %.1f s left", o.holdSeconds - halves / 2.0));
      }
    }

    DWORD bytes = TestSpooler_GetPrinterOutput(printer.c_str(), nullptr, 0);
    if (bytes > 0 && lastBytes == 0 && progress) tl.Event("copying: the first bytes reached the printer");
    if (progress && bytes != lastBytes && now - lastProgress >= kProgressEvery) {
      lastProgress = now;
      tl.Event("copying: " + Bytes(bytes) + " of " + Bytes(expected) + Format(" (%.0f%%)", 100.0 * bytes / expected));
    }
    lastBytes = bytes;
    if (!last) HostSleep(kWatchEvery);
  }
}

void Monitor(const Options& o, JobWatch& w, Timeline& tl) {
  tl.Event("status monitor: waiting for " + qvxtool::Narrow(qvxsm::NoticePipeName(o.printer)));
  DWORD timeout = o.holdSeconds * 1000 + kMonitorSlackMs;
  qvxsm::Result r = qvxsm::ReadJobNotice(o.printer, timeout, qvxsm::kDefaultReadTimeoutMs, &w.stop);
  if (r.outcome == qvxsm::Outcome::Read) {
    w.noticeJobId = r.notice.jobId;
    tl.Event("status monitor: read the notice, job " + std::to_string(r.notice.jobId) +
             " (magic, lengths and checksum " + Hex32(r.notice.checksum) + " good)");
    w.noticeRead = true;
  } else {
    tl.Event("status monitor: " + r.message);
    w.monitorFailed = true;
  }
}

struct JobOutcome {
  int code = kPrinted;
  bool held = false;
  std::vector<BYTE> output;
};

// The status monitor's watch on a thread of the host, over every job of the run.
class MonitorWatch {
 public:
  MonitorWatch(const Options& o, Timeline& tl) : tl_(tl) {
    if (!o.watch) return;
    options_.printer = o.printer;
    options_.release = o.release;
    options_.releaseAfterMs = static_cast<DWORD>(o.releaseAfter * 1000.0 + 0.5);
    options_.spooler = TestSpoolerCalls();
    options_.spooler.setJob = &MonitorSetJob;
    tl_.Event("status monitor: watching " + qvxtool::Narrow(qvxsm::NoticePipeName(o.printer)) +
              (o.release ? ", releasing each job once it shows as paused" : ""));
    thread_ = std::thread([this] { qvxsm::WatchPrinter(options_, stop_, [this](const auto& e) { Report(e); }); });
  }
  ~MonitorWatch() { Stop(); }
  MonitorWatch(const MonitorWatch&) = delete;
  MonitorWatch& operator=(const MonitorWatch&) = delete;

  // Gives the watch a moment to report the jobs that were held, then ends it.
  void Finish(DWORD heldJobs) {
    auto until = Clock::now() + std::chrono::milliseconds(kMonitorSlackMs);
    while (thread_.joinable() && jobs_.load() < heldJobs && Clock::now() < until) {
      HostSleep(kWatchEvery);
    }
    Stop();
  }
  DWORD Jobs() const { return jobs_.load(); }
  DWORD Released() const { return released_.load(); }

 private:
  void Report(const qvxsm::WatchEvent& e) {
    if (e.read.outcome == qvxsm::Outcome::Read) jobs_++;
    if (e.releaseTried && e.release.outcome == qvxsm::ReleaseOutcome::Released) released_++;
    tl_.Event("status monitor: " + qvxsm::DescribeWatchEvent(options_.printer, e, false, false));
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  Timeline& tl_;
  qvxsm::WatchOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<DWORD> jobs_{0};
  std::atomic<DWORD> released_{0};
  std::thread thread_;
};

std::string Times(DWORD n) { return n == 1 ? "once" : std::to_string(n) + " times over"; }

// One job on the printer that RunOnPrinter defined: open, print, close.
JobOutcome RunOneJob(const Options& o, const LoadedModule& module, const std::vector<BYTE>& document, Timeline& tl,
                     HANDLE hostPrinter) {
  JobOutcome result;
  WText printer = qvxtool::Widen(o.printer);
  WText datatype = qvxtool::Widen(o.datatype);
  WText title = qvxtool::PathFromUtf8(o.document).filename().empty()
                    ? qvxtool::Widen(o.document)
                    : qvxtool::Widen(qvxtool::PathToUtf8(qvxtool::PathFromUtf8(o.document).filename()));
  WText parameters = qvxtool::Widen("COPIES=" + std::to_string(o.copies) + ";");
  // The name under which the spooler lets the job's data be read.
  WText spoolName = printer + qvxtool::Widen(", Job " + std::to_string(o.jobId));
  WText pipe = qvxsm::NoticePipeName(o.printer);
  TestSpooler_SetJobData(spoolName.c_str(), document.data(), static_cast<DWORD>(document.size()));
  DWORD before = TestSpooler_GetPrinterOutput(printer.c_str(), nullptr, 0);

  PRINTPROCESSOROPENDATA open;
  std::memset(&open, 0, sizeof(open));
  open.pDatatype = datatype.data();
  open.pParameters = parameters.data();
  open.pDocumentName = title.data();
  open.JobId = o.jobId;
  open.pPrinterName = printer.data();
  SetLastError(0);
  HANDLE job = module.entries.open(printer.data(), &open);
  DWORD openError = GetLastError();
  if (job == nullptr) {
    tl.Event("OpenPrintProcessor failed: error " + qvxtool::DescribeError(openError));
    tl.Line("result: FAILED, the job could not be opened");
    result.code = kJobFailed;
    return result;
  }
  DWORD copies = RecordCopies(job);
  tl.Event("opened: OpenPrintProcessor gave the job's handle; the job record asks for " +
           Plural(copies, "copy", "copies"));
  JobWatch w;
  w.printStart = Clock::now();
  w.control = module.entries.control;
  w.job = job;
  w.options = &o;
  w.timeline = &tl;
  TestSpooler_SetJobControl(o.jobId, &DeliverToJob, &w);

  std::thread watcher(
      [&] { Watch(o, w, tl, hostPrinter, job, printer, pipe, document.size() * static_cast<size_t>(copies)); });
  std::thread monitor;
  if (o.monitor) monitor = std::thread([&] { Monitor(o, w, tl); });

  tl.Event("printing: PrintDocumentOnPrintProcessor(\"" + qvxtool::Narrow(spoolName) + "\")");
  BeginJobThread();
  SetLastError(0);
  BOOL printed = module.entries.print(job, spoolName.data());
  DWORD printError = GetLastError();
  EndJobThread();
  w.stop = true;
  watcher.join();
  if (monitor.joinable()) monitor.join();
  TestSpooler_WaitForDeliveries(kDeliveryWaitMs);
  result.held = w.pauseSeen;
  if (!w.pauseSeen) tl.Event("not held: " + NotHeldReason(o, module, document));
  tl.Event(std::string("done: PrintDocumentOnPrintProcessor returned ") + (printed ? "TRUE" : "FALSE") +
           ", last error " + qvxtool::DescribeError(printError) +
           PrintErrorHint(printed, printError, o, !module.companionPath.empty()));
  bool aborted = (RecordStatus(job) & kStatusAborted) != 0;
  if (module.companionFixture) {
    CompanionCall call;
    for (DWORD i = 0; Companion_GetCall(i, &call); ++i) {
      tl.Event(std::string("companion: ") + call.entry + " ran on the document and returned " +
               (call.result ? "TRUE" : "FALSE") +
               (call.copyError != 0 ? ", a copy failed with error " + qvxtool::DescribeError(call.copyError) : ""));
    }
    if (Companion_CallCount() == 0) {
      tl.Event(Companion_AttachCount() > 0 ? "companion: loaded, but none of its entries ran"
                                           : "companion: the module did not load it");
    }
    Companion_Reset();
    Companion_SetCopyMode(TRUE);
  }

  // No command reaches the print processor once it is closed.
  TestSpooler_SetJobControl(o.jobId, nullptr, nullptr);
  SetLastError(0);
  BOOL closed = module.entries.close(job);
  DWORD closeError = GetLastError();
  tl.Event(closed ? std::string("closed: ClosePrintProcessor returned TRUE")
                  : "closed: ClosePrintProcessor returned FALSE, last error " + qvxtool::DescribeError(closeError));

  DWORD total = TestSpooler_GetPrinterOutput(printer.c_str(), nullptr, 0);
  std::vector<BYTE> all(total);
  if (total > 0) TestSpooler_GetPrinterOutput(printer.c_str(), all.data(), total);
  result.output.assign(all.begin() + std::min<DWORD>(before, total), all.end());
  std::vector<BYTE> repeated;
  for (DWORD i = 0; i < copies; ++i) repeated.insert(repeated.end(), document.begin(), document.end());
  DWORD got = static_cast<DWORD>(result.output.size());
  std::string shape = result.output == repeated ? " (the document " + Times(copies) + ")"
                      : got > 0                 ? " (not the document " + Times(copies) + ")"
                                                : "";
  tl.Event("output: " + Bytes(got) + " reached the printer" + shape);

  if (!printed || !closed) {
    result.code = kJobFailed;
    tl.Line(std::string("result: FAILED, ") + (!printed ? "the document was not printed" : "the job did not close"));
  } else if (aborted || w.hostCancelled) {
    result.code = kCancelled;
    tl.Line("result: cancelled, " + Bytes(got) + " reached the printer");
  } else if (o.monitor && !w.noticeRead) {
    result.code = kMonitorFailed;
    tl.Line("result: printed, but the status monitor read no notice" +
            std::string(w.pauseSeen ? "" : " (the job was not held)"));
  } else {
    tl.Line("result: printed, " + Bytes(got) + " reached the printer");
  }
  return result;
}

JobOutcome RunOnPrinter(const Options& o, const LoadedModule& module, const std::vector<BYTE>& document, Timeline& tl,
                        std::ostream& err) {
  JobOutcome result;
  qvxtest::DriverDataControl data;
  if (o.driverData && !data.Loaded()) {
    err << "qvx-spooler-host: the driver data module QVXDATA.DLL is not beside the host\n";
    result.code = kUsage;
    return result;
  }
  WText printer = qvxtool::Widen(o.printer);
  WText port = qvxtool::Widen(o.port);
  DWORD attributes = o.attributes | (o.bidi ? kPrinterAttributeEnableBidi : 0);

  TestSpooler_AddPrinter(printer.c_str(), attributes, o.port.empty() ? nullptr : port.c_str(),
                         o.driverData ? data.DataFilePath().c_str() : nullptr);
  if (o.driverData) data.SetHoldTime(printer.c_str(), o.holdSeconds);
  HANDLE hostPrinter = nullptr;
  if (!OpenPrinterW(printer.data(), &hostPrinter, nullptr)) {
    err << "qvx-spooler-host: the test spooler does not know printer \"" << o.printer << "\": error "
        << qvxtool::DescribeError(GetLastError()) << "\n";
    result.code = kUsage;
    return result;
  }

  if (module.companionFixture) {
    // The fixture copies each document to the printer, as the system's own copy does.
    Companion_Reset();
    Companion_SetCopyMode(TRUE);
  }
  std::string datatypes = ModuleDatatypes(module.entries);
  tl.Line(o.jobs == 1
              ? std::string("qvx-spooler-host: one job through the QVXPDAB print processor")
              : "qvx-spooler-host: " + std::to_string(o.jobs) + " jobs in a row through the QVXPDAB print processor");
  tl.Line("  module    " + module.path + " (" + module.note + ")");
  if (!datatypes.empty()) tl.Line("            takes " + datatypes);
  tl.Line("  printer   \"" + o.printer + "\", attributes " + Hex32(attributes) + ", port " +
          (o.port.empty() ? "(none)" : o.port) + ((attributes & kPrinterAttributeEnableBidi) ? ", bidirectional" : ""));
  tl.Line(o.driverData ? "  driver    data module " + qvxtool::Narrow(data.DataFilePath()) + ", hold time " +
                             Plural(o.holdSeconds, "second", "seconds")
                       : "  driver    no data module: no hold time");
  std::string jobs = o.jobs == 1 ? "job " + std::to_string(o.jobId)
                                 : "jobs " + std::to_string(o.jobId) + " to " + std::to_string(o.jobId + o.jobs - 1);
  tl.Line("  document  " + o.document + ", " + Bytes(document.size()) + ", datatype \"" + o.datatype + "\", " +
          Plural(o.copies, "copy", "copies") + ", " + jobs);

  monitorResumedJob = 0;
  MonitorWatch monitor(o, tl);
  DWORD held = 0;
  Clock::time_point start = Clock::now();
  for (DWORD k = 0; k < o.jobs; ++k) {
    Options one = o;
    one.jobId = o.jobId + k;
    if (o.jobs > 1)
      tl.Line("job " + std::to_string(one.jobId) + " (" + std::to_string(k + 1) + " of " + std::to_string(o.jobs) +
              ")");
    if (o.beforeJob) o.beforeJob(one.jobId);
    JobOutcome job = RunOneJob(one, module, document, tl, hostPrinter);
    if (job.held) held++;
    result.output.insert(result.output.end(), job.output.begin(), job.output.end());
    if (result.code == kPrinted) result.code = job.code;
  }
  monitor.Finish(held);
  ClosePrinter(hostPrinter);

  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (o.jobs > 1) {
    tl.Line(Format("all jobs: %.1f s for ", seconds) + std::to_string(o.jobs) + " jobs, " + std::to_string(held) +
            " of them held, " + Bytes(result.output.size()) + " reached the printer");
  }
  if (o.watch) {
    tl.Line("status monitor: reported " + std::to_string(monitor.Jobs()) + " of the " + std::to_string(held) +
            " held jobs" + (o.release ? ", released " + std::to_string(monitor.Released()) : ""));
    bool short_ = monitor.Jobs() < held || (o.release && monitor.Released() < held);
    if (short_ && result.code == kPrinted) result.code = kMonitorFailed;
  }
  return result;
}

}  // namespace

qvxsm::SpoolerCalls TestSpoolerCalls() {
  qvxsm::SpoolerCalls calls;
  calls.openPrinter = &OpenPrinterW;
  calls.closePrinter = &ClosePrinter;
  calls.getJob = &GetJobW;
  calls.setJob = &SetJobW;
  return calls;
}

const char* Usage() {
  return "usage: qvx-spooler-host [options] DOCUMENT\n"
         "Plays the print spooler for one job through the QVXPDAB print processor: defines a\n"
         "printer on the test spooler, opens the job, prints DOCUMENT, closes the job and\n"
         "prints a timeline of what happened.\n"
         "  --output FILE          write what reached the printer to FILE\n"
         "  --printer NAME         the printer's name (default \"QVX Demo\")\n"
         "  --datatype NAME        RAW (default), \"NT EMF 1.006\" to \"NT EMF 1.008\", TEXT\n"
         "  --copies N             copies the job asks for (default 1)\n"
         "  --hold SECONDS         the hold time in the driver's data module (default 3, 0 none)\n"
         "  --no-driver-data       the printer's driver has no data module\n"
         "  --bidi                 the printer has bidirectional support\n"
         "  --port NAME            the printer's port (default USB001; \\\\server\\share is a network port)\n"
         "  --attributes N         the printer's attributes (default 0x41: queued, local)\n"
         "  --job-id N             the job's identifier (default 7)\n"
         "  --resume-after SECONDS resume the job that long after the document was handed over\n"
         "  --cancel-after SECONDS cancel the job that long after the document was handed over\n"
         "  --monitor              run the status-monitor client on a thread of the host\n"
         "  --resume-on-notice     resume the job once that client has read its notice (implies --monitor)\n"
         "  --jobs N               print the document as N jobs in a row (job ids from --job-id on)\n"
         "  --watch                run the status monitor's watch on a thread over the whole run\n"
         "  --release              the watch resumes each job once it shows as paused (implies --watch)\n"
         "  --release-after SECONDS the watch waits that long before each release (implies --release)\n"
         "  --companion            with the companion module (QVXPPAB.DLL) beside the print processor\n"
         "  --companion-file FILE  Windows: the companion module to put beside it\n"
         "  --module-dir DIR       Windows: the folder of QVXPDAB.DLL (default: beside the host)\n"
         "Exit codes: 0 printed, 1 the job failed, 2 usage, document or module missing,\n"
         "            3 cancelled, 4 the status monitor read no notice (or the watch missed or\n"
         "            did not release a held job), 5 (natively) left-over\n"
         "            heap blocks or handles.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error, bool* help) {
  *help = false;
  bool haveDocument = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto fail = [&](const std::string& text) {
      *error = text;
      return false;
    };
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      *v = args[++i];
      return true;
    };
    auto number = [&](DWORD* v) {
      std::string text;
      if (!value(&text)) return false;
      bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      char* end = nullptr;
      unsigned long long n = hex ? std::strtoull(text.c_str() + 2, &end, 16) : 0;
      if (hex ? (*end != 0 || n > 0xFFFFFFFFull) : !qvxtool::ParseUnsigned(text, v)) {
        return fail(a + " takes a number, not \"" + text + "\"");
      }
      if (hex) *v = static_cast<DWORD>(n);
      return true;
    };
    auto seconds = [&](double* v) {
      std::string text;
      if (!value(&text)) return false;
      if (!qvxtool::ParseSeconds(text, v)) return fail(a + " takes seconds (for example 1.5), not \"" + text + "\"");
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      *help = true;
      return true;
    } else if (a == "--output") {
      ok = value(&o->output);
    } else if (a == "--printer") {
      ok = value(&o->printer);
    } else if (a == "--datatype") {
      ok = value(&o->datatype);
    } else if (a == "--copies") {
      ok = number(&o->copies);
    } else if (a == "--hold") {
      ok = number(&o->holdSeconds);
    } else if (a == "--no-driver-data") {
      o->driverData = false;
    } else if (a == "--bidi") {
      o->bidi = true;
    } else if (a == "--port") {
      ok = value(&o->port);
    } else if (a == "--attributes") {
      ok = number(&o->attributes);
    } else if (a == "--job-id") {
      ok = number(&o->jobId);
    } else if (a == "--resume-after") {
      ok = seconds(&o->resumeAfter);
    } else if (a == "--cancel-after") {
      ok = seconds(&o->cancelAfter);
    } else if (a == "--monitor") {
      o->monitor = true;
    } else if (a == "--resume-on-notice") {
      o->monitor = true;
      o->resumeOnNotice = true;
    } else if (a == "--jobs") {
      ok = number(&o->jobs);
    } else if (a == "--watch") {
      o->watch = true;
    } else if (a == "--release") {
      o->watch = true;
      o->release = true;
    } else if (a == "--release-after") {
      o->watch = true;
      o->release = true;
      ok = seconds(&o->releaseAfter);
    } else if (a == "--companion") {
      o->module.companion = true;
    } else if (a == "--companion-file") {
      o->module.companion = true;
      ok = value(&o->module.companionPath);
    } else if (a == "--module-dir") {
      ok = value(&o->module.moduleDir);
    } else if (a == "--document") {
      ok = value(&o->document);
      haveDocument = ok;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else if (!haveDocument) {
      o->document = a;
      haveDocument = true;
    } else {
      *error = "one document only (\"" + o->document + "\" and \"" + a + "\")";
      return false;
    }
    if (!ok) return false;
  }
  if (!haveDocument || o->document.empty()) {
    *error = "no document given";
    return false;
  }
  if (o->printer.empty()) {
    *error = "the printer name is empty";
    return false;
  }
  if (o->jobs == 0 || o->jobs > 1000) {
    *error = "--jobs takes 1 to 1000 jobs";
    return false;
  }
  if (o->holdSeconds > 3600) {
    *error = "--hold takes at most 3600 seconds";
    return false;
  }
  return true;
}

int RunJob(const Options& o, std::ostream& out, std::ostream& err) {
  std::vector<BYTE> document;
  std::string error;
  if (!ReadDocument(o.document, &document, &error)) {
    err << "qvx-spooler-host: " << error << "\n";
    return kUsage;
  }
  if (document.size() > 0x7FFFFFFFu) {
    err << "qvx-spooler-host: the document " << o.document << " is larger than 2 GiB\n";
    return kUsage;
  }
  std::ofstream output;
  if (!o.output.empty()) {
    output.open(qvxtool::PathFromUtf8(o.output), std::ios::binary | std::ios::trunc);
    if (!output) {
      err << "qvx-spooler-host: cannot write the output file " << o.output << ": " << std::strerror(errno) << "\n";
      return kUsage;
    }
  }

  TestSpooler_Reset();
  Accounting before = TakeAccounting();
  Timeline tl(out);
  JobOutcome job;
  {
    LoadedModule module;
    if (!LoadPrintProcessor(o.module, &module, &error)) {
      UnloadPrintProcessor(&module);
      err << "qvx-spooler-host: " << error << "\n";
      return kUsage;
    }
    job = RunOnPrinter(o, module, document, tl, err);
    UnloadPrintProcessor(&module);
  }
  TestSpooler_WaitForDeliveries(kDeliveryWaitMs);

  if (output.is_open()) {
    output.write(reinterpret_cast<const char*>(job.output.data()), static_cast<std::streamsize>(job.output.size()));
    output.close();
    if (!output) {
      err << "qvx-spooler-host: writing the output file " << o.output << " failed\n";
      return kUsage;
    }
    tl.Line("  written to " + o.output);
  }

  if (AccountingAvailable()) {
    Accounting after = TakeAccounting();
    if (after.heapBlocks != before.heapBlocks || after.heapErrors != before.heapErrors ||
        after.handles != before.handles) {
      tl.Line("simulation: LEFT OVER after the job: " + DescribeAccounting());
      if (job.code == kPrinted) job.code = kLeftOver;
    } else {
      tl.Line("simulation: every heap block and handle was given back");
    }
  }
  return job.code;
}

int RunSpoolerHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  std::string error;
  bool help = false;
  if (!ParseOptions(args, &o, &error, &help)) {
    err << "qvx-spooler-host: " << error << "\n" << Usage();
    return kUsage;
  }
  if (help) {
    out << Usage();
    return kPrinted;
  }
  return RunJob(o, out, err);
}

}  // namespace qvxhost
