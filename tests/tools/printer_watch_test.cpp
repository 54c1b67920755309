// The status monitor's watch and release: over whole jobs of the development
// host (the watch on a thread of it), and on its own against the test
// spooler and scripted servers.
#include "printer_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "fixtures/spooler/spooler_test.h"
#include "job_release.h"
#include "spooler_host.h"
#include "support/leak_check.h"
#include "support/test_paths.h"
#include "tools_test_support.h"

namespace {

using toolstest::Bytes;
using toolstest::ScriptedNoticeServer;
using toolstest::UniquePrinter;
using toolstest::WellFormedNotice;

constexpr DWORD kHoldSeconds = 10;
constexpr auto kBound = std::chrono::seconds(20);

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// ---- Whole jobs through the development host ---------------------------------

struct HostRun {
  int code = -1;
  std::string timeline;
  std::string errors;
  double seconds = 0;
  bool Says(const std::string& text) const { return timeline.find(text) != std::string::npos; }
};

class WatchedJobs : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    qvxtest::LeakCheckedTest::SetUp();
    std::filesystem::path path = std::filesystem::path(qvxtest::TestDirectory()) / "watched.prn";
    const std::string line = "\x1b&a0RA line of the watched report: 1234.56\r\n";
    for (int i = 0; i < 40; ++i) document_ += line;
    std::ofstream(path, std::ios::binary) << document_;
    documentPath_ = path.string();
  }

  HostRun Run(const std::vector<std::string>& args, std::function<void(DWORD)> beforeJob = nullptr) {
    qvxhost::Options o;
    std::string error;
    bool help = false;
    std::vector<std::string> all = args;
    all.push_back(documentPath_);
    HostRun r;
    if (!qvxhost::ParseOptions(all, &o, &error, &help)) {
      r.errors = error;
      return r;
    }
    o.beforeJob = std::move(beforeJob);
    std::ostringstream out, err;
    auto start = std::chrono::steady_clock::now();
    r.code = qvxhost::RunJob(o, out, err);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.timeline = out.str();
    r.errors = err.str();
    return r;
  }

  std::string document_;
  std::string documentPath_;
};

class JobsInARow : public WatchedJobs, public ::testing::WithParamInterface<DWORD> {};

TEST_P(JobsInARow, AreEachReleasedByTheWatchLongBeforeTheirHoldTime) {
  const DWORD jobs = GetParam();
  HostRun r = Run({"--printer", UniquePrinter("watch row"), "--jobs", std::to_string(jobs), "--hold",
                   std::to_string(kHoldSeconds), "--job-id", "300", "--release"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(Occurrences(r.timeline, "resumed by the status monitor"), jobs) << r.timeline;
  EXPECT_FALSE(r.Says("resumed by the print processor itself")) << r.timeline;
  for (DWORD id = 300; id < 300 + jobs; ++id) {
    EXPECT_TRUE(r.Says("status monitor: job " + std::to_string(id) + " is held")) << id << "\n" << r.timeline;
  }
  EXPECT_EQ(Occurrences(r.timeline, "; released at "), jobs) << r.timeline;
  EXPECT_TRUE(r.Says("status monitor: reported " + std::to_string(jobs) + " of the " + std::to_string(jobs) +
                     " held jobs, released " + std::to_string(jobs)))
      << r.timeline;
  EXPECT_EQ(Occurrences(r.timeline, "result: printed, " + std::to_string(document_.size()) + " bytes"), jobs);
  // Had each job waited out its hold, the run would take jobs * 10 s.
  EXPECT_LT(r.seconds, jobs * kHoldSeconds / 2.0) << r.timeline;
  if (qvxtest::IsNative()) {
    EXPECT_TRUE(r.Says("simulation: every heap block and handle was given back"));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, JobsInARow, ::testing::Values(2u, 10u),
                         [](const ::testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

// Holds the module's pause request this long before the spooler makes it,
// as a busy spooler may: the notice is served meanwhile.
void WINAPI SlowPause(DWORD call, DWORD, DWORD command, void* context) {
  if (call == TestSpoolerSetJob && command == JOB_CONTROL_PAUSE) Sleep(*static_cast<DWORD*>(context));
}

TEST_F(WatchedJobs, AReleaseWaitsUntilThePauseHasReachedTheJob) {
  // A resume sent as soon as the notice is read would come before the pause,
  // be lost, and leave the job waiting out its hold time.
  static DWORD delayMs = 700;
  HostRun r = Run({"--printer", UniquePrinter("watch slow pause"), "--jobs", "2", "--hold",
                   std::to_string(kHoldSeconds), "--release"},
                  [](DWORD) { TestSpooler_SetCallHook(&SlowPause, &delayMs); });
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(Occurrences(r.timeline, "resumed by the status monitor"), 2u) << r.timeline;
  EXPECT_FALSE(r.Says("resumed by the print processor itself")) << r.timeline;
  EXPECT_LT(r.seconds, static_cast<double>(kHoldSeconds)) << r.timeline;
}

struct MalformedCase {
  const char* name;
  Bytes served;
  const char* complaint;
};

Bytes BadMagic() {
  Bytes b = WellFormedNotice(5);
  b[1] = 'X';
  return b;
}

Bytes FirstBytes(size_t n) {
  Bytes b = WellFormedNotice(5);
  b.resize(n);
  return b;
}

class MalformedThenJob : public WatchedJobs, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedThenJob, IsReportedAndTheWatchGoesOnToTheJob) {
  const MalformedCase& c = GetParam();
  std::string printer = UniquePrinter(c.name);
  bool served = false;
  // Before the job, a server of the test's own serves the printer's pipe once.
  HostRun r =
      Run({"--printer", printer, "--hold", std::to_string(kHoldSeconds), "--job-id", "41", "--release"}, [&](DWORD) {
        ScriptedNoticeServer server(printer, {c.served});
        if (!server.Listening()) return;
        for (int i = 0; i < 2000 && !server.Served(); ++i) Sleep(5);
        served = server.Served();
      });
  EXPECT_TRUE(served);
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_TRUE(r.Says("status monitor: malformed notice on \\\\.\\pipe\\QvxSM_" + printer)) << r.timeline;
  EXPECT_TRUE(r.Says(c.complaint)) << r.timeline;
  EXPECT_TRUE(r.Says("status monitor: job 41 is held")) << r.timeline;
  EXPECT_TRUE(r.Says("resumed by the status monitor")) << r.timeline;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedThenJob,
                         ::testing::Values(MalformedCase{"watch bad magic", BadMagic(), "bad magic"},
                                           // The server goes away after part of a notice.
                                           MalformedCase{"watch vanishing", FirstBytes(20),
                                                         "only 20 bytes came before the server closed the pipe"}),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = ch == ' ' ? '_' : ch;
                           return name;
                         });

TEST_F(WatchedJobs, AWatchWithoutReleaseReportsEachJobAndLeavesThemHeld) {
  HostRun r = Run({"--printer", UniquePrinter("watch only"), "--jobs", "2", "--hold", "1", "--watch"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_TRUE(r.Says("status monitor: job 7 is held")) << r.timeline;
  EXPECT_TRUE(r.Says("status monitor: job 8 is held")) << r.timeline;
  EXPECT_EQ(Occurrences(r.timeline, "resumed by the print processor itself"), 2u) << r.timeline;
  EXPECT_FALSE(r.Says("released")) << r.timeline;
}

// ---- The watch and the release on their own, against the test spooler -------

const WCHAR kControlledPrinter[] = TEXT("QvxTools release");

// A print processor that answers every command and remembers the last.
std::atomic<DWORD> lastCommand{0};
BOOL WINAPI RecordCommand(HANDLE, DWORD command) {
  lastCommand = command;
  return TRUE;
}

class Release : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    qvxtest::SpoolerTest::SetUp();
    lastCommand = 0;
    ASSERT_TRUE(TestSpooler_AddPrinter(kControlledPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr));
    TestSpooler_SetJobControl(12, &RecordCommand, nullptr);
  }
  void TearDown() override {
    TestSpooler_SetJobControl(12, nullptr, nullptr);
    qvxtest::SpoolerTest::TearDown();
  }
  void PauseJob() {
    HANDLE printer = nullptr;
    WCHAR name[] = TEXT("QvxTools release");
    ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
    ASSERT_TRUE(SetJobW(printer, 12, 0, nullptr, JOB_CONTROL_PAUSE));
    ClosePrinter(printer);
    ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  }
  qvxsm::ReleaseResult ReleaseJob(DWORD jobId, DWORD timeoutMs = 300) {
    return qvxsm::ReleaseJob(qvxhost::TestSpoolerCalls(), "QvxTools release", jobId, timeoutMs, nullptr);
  }
};

TEST_F(Release, ResumesAJobThatShowsAsPaused) {
  PauseJob();
  qvxsm::ReleaseResult r = ReleaseJob(12);
  EXPECT_EQ(r.outcome, qvxsm::ReleaseOutcome::Released) << r.message;
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(lastCommand.load(), static_cast<DWORD>(JOB_CONTROL_RESUME));
  EXPECT_FALSE(TestSpooler_IsJobPaused(12));
}

struct RefusalCase {
  const char* name;
  DWORD job;
  std::function<void()> arrange;
  qvxsm::ReleaseOutcome outcome;
  const char* complaint;
};

class ReleaseRefused : public Release, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReleaseRefused, SaysWhyAndSendsNoResume) {
  const RefusalCase& c = GetParam();
  c.arrange();
  qvxsm::ReleaseResult r = ReleaseJob(c.job);
  EXPECT_EQ(r.outcome, c.outcome) << r.message;
  EXPECT_NE(r.message.find(c.complaint), std::string::npos) << r.message;
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_NE(lastCommand.load(), static_cast<DWORD>(JOB_CONTROL_RESUME));
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseRefused,
    ::testing::Values(
        RefusalCase{"never_paused", 12, [] {}, qvxsm::ReleaseOutcome::NeverPaused,
                    "never showed as paused within 300 ms"},
        RefusalCase{"unknown_job", 13, [] {}, qvxsm::ReleaseOutcome::NeverPaused, "job 13 is not in the queue"},
        RefusalCase{"open_denied", 12,
                    [] { TestSpooler_SetPrinterSwitch(kControlledPrinter, TestSpoolerOpenFails, ERROR_ACCESS_DENIED); },
                    qvxsm::ReleaseOutcome::NoRights, "OpenPrinterW on \"QvxTools release\": access denied"},
        RefusalCase{"status_denied", 12, [] { TestSpooler_FailAlways(TestSpoolerGetJob, ERROR_ACCESS_DENIED); },
                    qvxsm::ReleaseOutcome::NoRights, "GetJobW on job 12: access denied"},
        RefusalCase{"resume_denied", 12,
                    [] {
                      HANDLE printer = nullptr;
                      WCHAR name[] = TEXT("QvxTools release");
                      OpenPrinterW(name, &printer, nullptr);
                      SetJobW(printer, 12, 0, nullptr, JOB_CONTROL_PAUSE);
                      ClosePrinter(printer);
                      TestSpooler_WaitForDeliveries(5000);
                      TestSpooler_FailAlways(TestSpoolerSetJob, ERROR_ACCESS_DENIED);
                    },
                    qvxsm::ReleaseOutcome::NoRights, "SetJobW JOB_CONTROL_RESUME on job 12: access denied"},
        RefusalCase{"open_fails", 12,
                    [] { TestSpooler_FailAlways(TestSpoolerOpenPrinter, ERROR_INVALID_PRINTER_NAME); },
                    qvxsm::ReleaseOutcome::Failed, "error 1801 (ERROR_INVALID_PRINTER_NAME)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// What Wine's spooler does for a job queued in another process: GetJobW
// fails and sets no error, while an earlier call's error is still there.
BOOL WINAPI OpenLeavingAnError(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  BOOL ok = OpenPrinterW(name, printer, defaults);
  SetLastError(ERROR_IO_PENDING);
  return ok;
}
BOOL WINAPI GetJobFailingSilently(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) { return FALSE; }

TEST_F(Release, AStatusReadFailingWithoutAnErrorIsNotBlamedOnAnEarlierOne) {
  PauseJob();
  qvxsm::SpoolerCalls calls = qvxhost::TestSpoolerCalls();
  calls.openPrinter = &OpenLeavingAnError;
  calls.getJob = &GetJobFailingSilently;
  qvxsm::ReleaseResult r = qvxsm::ReleaseJob(calls, "QvxTools release", 12, 300, nullptr);
  EXPECT_EQ(r.outcome, qvxsm::ReleaseOutcome::Failed) << r.message;
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.message, "GetJobW on job 12 failed without an error code");
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_NE(lastCommand.load(), static_cast<DWORD>(JOB_CONTROL_RESUME));
  EXPECT_TRUE(TestSpooler_IsJobPaused(12));
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
}

TEST_F(Release, ShowsPausedOnlyOnceThePauseHasReachedThePrintProcessor) {
  TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 400);
  HANDLE printer = nullptr;
  WCHAR name[] = TEXT("QvxTools release");
  ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
  ASSERT_TRUE(SetJobW(printer, 12, 0, nullptr, JOB_CONTROL_PAUSE));
  JOB_INFO_1W info[4] = {};
  DWORD needed = 0;
  ASSERT_TRUE(GetJobW(printer, 12, 1, reinterpret_cast<LPBYTE>(info), sizeof(info), &needed));
  EXPECT_EQ(info[0].Status & JOB_STATUS_PAUSED, 0u);  // the pause is still on its way
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  ASSERT_TRUE(GetJobW(printer, 12, 1, reinterpret_cast<LPBYTE>(info), sizeof(info), &needed));
  EXPECT_EQ(info[0].Status & JOB_STATUS_PAUSED, static_cast<DWORD>(JOB_STATUS_PAUSED));
  EXPECT_EQ(info[0].JobId, 12u);
  EXPECT_EQ(std::basic_string<WCHAR>(info[0].pPrinterName), std::basic_string<WCHAR>(kControlledPrinter));
  EXPECT_FALSE(GetJobW(printer, 12, 1, reinterpret_cast<LPBYTE>(info), sizeof(JOB_INFO_1W), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(needed, sizeof(JOB_INFO_1W));
  EXPECT_FALSE(GetJobW(printer, 12, 2, reinterpret_cast<LPBYTE>(info), sizeof(info), &needed));
  EXPECT_EQ(GetLastError(), 124u);  // ERROR_INVALID_LEVEL
  ClosePrinter(printer);
}

TEST_F(Release, TheCommandLineReleasesOneJobOrSaysWhyNot) {
  std::string printer = UniquePrinter("cli release");
  TestSpooler_AddPrinter(qvxtool::Widen(printer).c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
  qvxsm::SpoolerCalls calls = qvxhost::TestSpoolerCalls();
  auto run = [&](const std::vector<std::string>& args, std::string* out) {
    ScriptedNoticeServer server(printer, {WellFormedNotice(12)});
    EXPECT_TRUE(server.Listening());
    std::ostringstream o, e;
    int code = qvxsm::RunStatusMonitor(args, o, e, nullptr, &calls);
    *out = o.str() + e.str();
    return code;
  };
  std::string out;
  EXPECT_EQ(run({"--release", "--pause-timeout", "0.2", printer}, &out), 6);
  EXPECT_NE(out.find("job 12 is held on printer \"" + printer + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("; not released: job 12 never showed as paused within 200 ms"), std::string::npos) << out;

  PauseJob();
  EXPECT_EQ(run({"--release", "--json", printer}, &out), 0);
  EXPECT_NE(out.find("\"jobId\":12,\"release\":\"released\",\"releasedAt\":\""), std::string::npos) << out;
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(lastCommand.load(), static_cast<DWORD>(JOB_CONTROL_RESUME));

  // A watch of one job: one stamped line, no release asked for.
  EXPECT_EQ(run({"--count", "1", "--json", printer}, &out), 0);
  EXPECT_NE(out.find("\"readAt\":\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"jobId\":12}\n"), std::string::npos) << out;
  EXPECT_EQ(Occurrences(out, "\"jobId\":"), 1u) << out;
}

// ---- Ending a watch ------------------------------------------------------------

enum class Stage { WaitingForThePipe, WaitingBeforeTheRelease, WaitingForThePause };

class Interrupt : public Release, public ::testing::WithParamInterface<Stage> {};

TEST_P(Interrupt, EndsTheWatchWithNothingLeft) {
  const Stage stage = GetParam();
  std::string printer = UniquePrinter("interrupt");
  // The printer the notice names is the test spooler's, where job 12 never pauses.
  TestSpooler_AddPrinter(qvxtool::Widen(printer).c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
  std::unique_ptr<ScriptedNoticeServer> server;
  if (stage != Stage::WaitingForThePipe) {
    server = std::make_unique<ScriptedNoticeServer>(printer, std::vector<Bytes>{WellFormedNotice(12)}, true);
    ASSERT_TRUE(server->Listening());
  }
  qvxsm::WatchOptions o;
  o.printer = printer;
  o.release = true;
  o.releaseAfterMs = stage == Stage::WaitingBeforeTheRelease ? 600000 : 0;
  o.pauseTimeoutMs = 600000;
  o.spooler = qvxhost::TestSpoolerCalls();
  // The real reading, marked as begun: with no server, a stop from then on
  // finds the watch waiting for the pipe.
  std::atomic<bool> readBegun{false};
  o.read = [&](const std::string& name, DWORD readTimeoutMs, const std::atomic<bool>* giveUp) {
    readBegun = true;
    return qvxsm::ReadJobNotice(name, INFINITE, readTimeoutMs, giveUp);
  };
  std::atomic<bool> stop{false};
  std::vector<qvxsm::WatchEvent> events;
  auto watch = std::async(std::launch::async, [&] {
    return qvxsm::WatchPrinter(o, stop, [&](const qvxsm::WatchEvent& e) { events.push_back(e); });
  });
  // Until the watch is where the case puts it.
  for (int i = 0; i < 400; ++i) {
    bool there = stage == Stage::WaitingForThePipe    ? readBegun.load()
                 : stage == Stage::WaitingForThePause ? TestSpooler_OpenHandleCount() == 1
                                                      : server->Served();
    if (there) break;
    Sleep(10);
  }
  if (stage == Stage::WaitingForThePipe) {
    EXPECT_TRUE(readBegun.load());
  }
  if (stage == Stage::WaitingForThePause) {
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 1u);
  }
  stop = true;
  ASSERT_EQ(watch.wait_for(kBound), std::future_status::ready);
  qvxsm::WatchSummary summary = watch.get();
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
  if (stage == Stage::WaitingForThePipe) {
    EXPECT_TRUE(events.empty());
  } else {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].read.notice.jobId, 12u);
    EXPECT_EQ(events[0].release.outcome, qvxsm::ReleaseOutcome::Interrupted);
  }
  server.reset();
}

std::string StageName(const ::testing::TestParamInfo<Stage>& info) {
  static const char* const kNames[] = {"waiting_for_the_pipe", "waiting_before_the_release", "waiting_for_the_pause"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stages, Interrupt,
                         ::testing::Values(Stage::WaitingForThePipe, Stage::WaitingBeforeTheRelease,
                                           Stage::WaitingForThePause),
                         StageName);

// A stop that comes while a reading returns its notice: the job it names is
// held, so the watch reports it before it ends (and lets it be, with
// --release, as interrupted).
class StopAfterARead : public Release, public ::testing::WithParamInterface<bool> {};

TEST_P(StopAfterARead, StillReportsTheNotice) {
  const bool release = GetParam();
  std::string printer = UniquePrinter("stop after read");
  TestSpooler_AddPrinter(qvxtool::Widen(printer).c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
  std::atomic<bool> stop{false};
  qvxsm::WatchOptions o;
  o.printer = printer;
  o.release = release;
  o.spooler = qvxhost::TestSpoolerCalls();
  int reads = 0;
  o.read = [&](const std::string& name, DWORD, const std::atomic<bool>*) {
    ++reads;
    qvxsm::Result r;
    r.bytes = WellFormedNotice(31);
    EXPECT_EQ(qvxsm::CheckNotice(r.bytes.data(), r.bytes.size(), &r.notice), "");
    r.outcome = qvxsm::Outcome::Read;
    r.pipeName = qvxtool::Narrow(qvxsm::NoticePipeName(name));
    stop = true;  // as an interrupt arriving while the read returns
    return r;
  };
  std::vector<qvxsm::WatchEvent> events;
  qvxsm::WatchSummary summary = qvxsm::WatchPrinter(o, stop, [&](const qvxsm::WatchEvent& e) { events.push_back(e); });
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(events.size(), 1u) << "the notice read was lost";
  EXPECT_EQ(events[0].read.notice.jobId, 31u);
  EXPECT_EQ(summary.jobs, 1u);
  EXPECT_EQ(events[0].releaseTried, release);
  if (release) {
    EXPECT_EQ(events[0].release.outcome, qvxsm::ReleaseOutcome::Interrupted);
  }
  EXPECT_EQ(summary.notReleased, 0u) << "an interrupted release is not a failed one";
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Release, StopAfterARead, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "with_release" : "without_release");
});

// The watch as a command line: what it says as it starts, and an exit code
// that tells a script whether its jobs were released.
struct WatchCliCase {
  const char* name;
  bool knownPrinter;
  bool paused;  // job 12 shows as paused, so the release works
  std::vector<std::string> options;
  int code;
  std::vector<std::string> says;
  std::vector<std::string> doesNotSay;
};

class WatchCommandLine : public Release, public ::testing::WithParamInterface<WatchCliCase> {};

TEST_P(WatchCommandLine, SaysWhatItWatchesAndEndsWithACodeThatTellsAScript) {
  const WatchCliCase& c = GetParam();
  std::string printer = UniquePrinter(c.name);
  if (c.knownPrinter) {
    TestSpooler_AddPrinter(qvxtool::Widen(printer).c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
  }
  if (c.paused) PauseJob();
  ScriptedNoticeServer server(printer, {WellFormedNotice(12)});
  ASSERT_TRUE(server.Listening());
  qvxsm::SpoolerCalls calls = qvxhost::TestSpoolerCalls();
  std::vector<std::string> args = c.options;
  args.push_back(printer);
  std::ostringstream out, err;
  int code = qvxsm::RunStatusMonitor(args, out, err, nullptr, &calls);
  std::string all = err.str();
  for (std::string s : c.says) {
    for (size_t at = s.find("PRINTER"); at != std::string::npos; at = s.find("PRINTER", at + printer.size())) {
      s.replace(at, 7, printer);
    }
    EXPECT_NE(all.find(s), std::string::npos) << "missing: " << s << "\n" << all;
  }
  for (const std::string& s : c.doesNotSay) EXPECT_EQ(all.find(s), std::string::npos) << all;
  EXPECT_EQ(code, c.code) << all;
  EXPECT_EQ(Occurrences(out.str(), "\n"), 1u) << "one line a job on the output: " << out.str();
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchCommandLine,
    ::testing::Values(
        WatchCliCase{"released",
                     true,
                     true,
                     {"--watch", "--count", "1", "--release"},
                     0,
                     {"watching printer \"PRINTER\" for held jobs on \\\\.\\pipe\\QvxSM_PRINTER until 1 job has"},
                     {"not released", "knows no printer"}},
        WatchCliCase{"not released",
                     true,
                     false,
                     {"--watch", "--count", "1", "--release", "--pause-timeout", "0.2"},
                     6,
                     {"1 of 1 job was not released"},
                     {"knows no printer"}},
        WatchCliCase{"unknown printer",
                     false,
                     false,
                     {"--count", "1", "--json"},
                     0,
                     {"watching printer", "the spooler knows no printer \"PRINTER\": no job of it will be held"},
                     {"not released"}}),
    [](const ::testing::TestParamInfo<WatchCliCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n) ch = ch == ' ' ? '_' : ch;
      return n;
    });

TEST(StatusMonitorOptions, ARefusedTimeOutStatesTheLimit) {
  std::ostringstream out, err;
  EXPECT_EQ(qvxsm::RunStatusMonitor({"--timeout", "90000", "QvxTools limit"}, out, err), 2);
  EXPECT_NE(err.str().find("--timeout takes seconds from 0 to 86400 (a day), for example 2.5, not \"90000\""),
            std::string::npos)
      << err.str();
}

TEST_F(Release, AWatchEndsAfterItsCountOfJobs) {
  std::string printer = UniquePrinter("count");
  std::vector<qvxsm::WatchEvent> events;
  qvxsm::WatchOptions o;
  o.printer = printer;
  o.count = 2;
  std::atomic<bool> stop{false};
  auto watch = std::async(std::launch::async, [&] {
    return qvxsm::WatchPrinter(o, stop, [&](const qvxsm::WatchEvent& e) { events.push_back(e); });
  });
  for (DWORD id : {21u, 22u}) {
    // Each server serves one client and goes: the watch sees the pipe vanish.
    ScriptedNoticeServer server(printer, {WellFormedNotice(id)});
    ASSERT_TRUE(server.Listening());
    for (int i = 0; i < 1000 && !server.Served(); ++i) Sleep(5);
  }
  ASSERT_EQ(watch.wait_for(kBound), std::future_status::ready);
  qvxsm::WatchSummary summary = watch.get();
  EXPECT_FALSE(summary.stopped);
  EXPECT_EQ(summary.jobs, 2u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].read.notice.jobId, 21u);
  EXPECT_EQ(events[1].read.notice.jobId, 22u);
  EXPECT_FALSE(events[0].releaseTried);
}

// ---- Lines -----------------------------------------------------------------

TEST(WatchLines, AJsonLineCarriesTheTimesAndTheRelease) {
  qvxsm::WatchEvent e;
  e.read.outcome = qvxsm::Outcome::Read;
  e.read.notice.jobId = 7;
  e.read.pipeName = "\\\\.\\pipe\\QvxSM_QVX Demo";
  e.readAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798129352123LL));
  e.releaseTried = true;
  e.release.outcome = qvxsm::ReleaseOutcome::Released;
  e.releasedAt = e.readAt + std::chrono::milliseconds(250);
  e.heldMs = 250;
  EXPECT_EQ(qvxsm::DescribeWatchEvent("QVX Demo", e, true),
            "{\"printer\":\"QVX Demo\",\"pipe\":\"\\\\\\\\.\\\\pipe\\\\QvxSM_QVX Demo\","
            "\"readAt\":\"2026-12-24T16:22:32.123Z\",\"jobId\":7,\"release\":\"released\","
            "\"releasedAt\":\"2026-12-24T16:22:32.373Z\",\"heldSeconds\":0.250}");
  EXPECT_EQ(qvxsm::DescribeWatchEvent("QVX Demo", e, false),
            "[16:22:32.123Z] job 7 is held on printer \"QVX Demo\" (notice read from \\\\.\\pipe\\QvxSM_QVX Demo); "
            "released at 16:22:32.373Z, held 0.250 s");

  e.release.outcome = qvxsm::ReleaseOutcome::NeverPaused;
  e.release.message = "job 7 never showed as paused";
  EXPECT_NE(qvxsm::DescribeWatchEvent("QVX Demo", e, true)
                .find("\"release\":\"never_paused\",\"releaseMessage\":\"job 7 never showed as paused\"}"),
            std::string::npos);

  qvxsm::WatchEvent bad;
  bad.read.outcome = qvxsm::Outcome::Malformed;
  bad.read.message = "malformed notice on x: bad magic";
  bad.readAt = e.readAt;
  EXPECT_EQ(qvxsm::DescribeWatchEvent("QVX Demo", bad, true),
            "{\"printer\":\"QVX Demo\",\"readAt\":\"2026-12-24T16:22:32.123Z\",\"error\":\"malformed_notice\","
            "\"message\":\"malformed notice on x: bad magic\"}");
}

struct StampCase {
  long long ms;
  const char* text;
};

class UtcStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(UtcStamp, IsTheCivilTime) {
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(GetParam().ms));
  EXPECT_EQ(qvxsm::UtcTimestamp(t), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, UtcStamp,
                         ::testing::Values(StampCase{0, "1970-01-01T00:00:00.000Z"},
                                           StampCase{951782400000LL, "2000-02-29T00:00:00.000Z"},
                                           StampCase{1709251199999LL, "2024-02-29T23:59:59.999Z"},
                                           StampCase{4102444800000LL, "2100-01-01T00:00:00.000Z"}));

}  // namespace
