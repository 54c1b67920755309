// Injected failures across whole jobs (native only): a full job (open, one
// document, close) on a printer with a short hold that a client resumes
// promptly, with the 1st, 2nd, ... injectable platform call failing in turn
// until a run injects nothing, and then each of the spooler's calls failing
// in turn. Every run must end (within a generous bound), leave nothing
// behind, and report FALSE whenever the document did not fully reach the
// printer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/spooler/spooler_test.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_loader.h"
#include "reliability/reliability_jobs.h"
#include "support/wait_probe.h"

namespace {

using namespace reliability;

constexpr DWORD kJobId = 4711;
constexpr DWORD kCopies = 2;
constexpr DWORD kHoldSeconds = 1;
constexpr size_t kDocumentBytes = 6000;
// A run ends well within this: the hold is one second, and only a lost pause
// lets it run that long.
constexpr DWORD kRunBoundMs = 20000;
constexpr uint64_t kMaxFailurePoints = 2000;

struct SweepCase {
  const char* name;
  qvxtest::CompanionVariant variant;
  Kind kind;
  bool printsWhenNothingFails;
  // Comment bytes that make the printer's PRINTER_INFO_2 larger than the
  // module's first guess, so that its look-up takes the second call.
  DWORD printerInfoExtraBytes = 0;
  friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

// Resumes the job soon after it is seen paused, as a status monitor would
// through the spooler; it makes no platform call that could be made to fail.
// It lets the hold reach its wait on the pausedEvent first (a pause undone
// before the hold sees it leaves the hold waiting for its whole time), or,
// where that wait was made to fail and the hold polls instead, until a bound.
class PromptResumer {
 public:
  PromptResumer(const Entries& entries, HANDLE job) : entries_(entries), job_(job) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if ((RecordStatus(job_) & StatusPaused) != 0) {
          qvxtest::WaitUntilAThreadWaitsOn(static_cast<JobRecord*>(job_)->pausedEvent, kHoldWaitBoundMs);
          entries_.control(job_, kResume);
        }
        Sleep(1);
      }
    });
  }
  ~PromptResumer() {
    stop_ = true;
    thread_.join();
  }

 private:
  static constexpr DWORD kHoldWaitBoundMs = 1000;
  const Entries& entries_;
  HANDLE job_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WholeJobSweep : public qvxtest::SpoolerTestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    SpoolerTestWithParam::SetUp();
    threadsBefore_ = sim::RunningThreads();
    data_ = std::make_unique<qvxtest::DriverDataControl>();
    ASSERT_TRUE(data_->Loaded());
    companion_ = std::make_unique<qvxtest::CompanionControl>(GetParam().variant);
    ASSERT_TRUE(companion_->Loaded());
    entries_ = std::make_unique<Entries>(*companion_);
    printer_ = UniquePrinterName("Sweep");
    document_ = Document(kJobId, kDocumentBytes);
  }
  void TearDown() override {
    entries_.reset();
    companion_.reset();
    data_.reset();
    SpoolerTestWithParam::TearDown();
  }

  // A clean spooler with the job's printer and data, before each run.
  void Prepare() {
    TestSpooler_Reset();
    ASSERT_TRUE(AddHoldPrinter(printer_, *data_));
    data_->Reset();
    data_->SetHoldTime(printer_.c_str(), kHoldSeconds);
    ASSERT_TRUE(
        TestSpooler_SetPrinterSwitch(printer_.c_str(), TestSpoolerInfoExtraBytes, GetParam().printerInfoExtraBytes));
    companion_->Reset();
    companion_->SetCopyMode(TRUE);
    // Several reads per copy, for both the module's copy and the companion's.
    TestSpooler_SetSwitch(TestSpoolerReadCap, 4096);
    JobOpenData probe(printer_, GetParam().kind, kJobId, kCopies);
    ASSERT_TRUE(TestSpooler_SetJobData(probe.document(), document_.data(), static_cast<DWORD>(document_.size())));
  }

  struct Outcome {
    bool injected;
    bool printed;  // the document reached the printer, every copy
  };

  // One whole job with `arm` arming a failure after the set-up; `fired` tells
  // afterwards whether it was injected.
  template <typename Arm, typename Fired>
  Outcome RunOnce(uint64_t n, Arm arm, Fired fired) {
    SCOPED_TRACE(::testing::Message() << "failure point " << n);
    Prepare();
    const qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
    JobOpenData open(printer_, GetParam().kind, kJobId, kCopies);
    sim::ResetFaults();
    arm(n);

    const DWORD start = Now();
    BOOL result = FALSE;
    DWORD copies = kCopies;
    HANDLE job = entries_->open(open.printer(), open.get());
    if (job != nullptr) {
      // A failed look at the printer's information makes the job one copy.
      copies = static_cast<JobRecord*>(job)->copies;
      EXPECT_TRUE(copies == kCopies || copies == 1) << copies;
      TestSpooler_SetJobControl(kJobId, entries_->control, job);
      {
        PromptResumer resumer(*entries_, job);
        result = entries_->print(job, open.document());
      }
      EXPECT_TRUE(TestSpooler_WaitForDeliveries(5000)) << "a delivery did not return";
      TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
      EXPECT_TRUE(entries_->close(job));
    }
    const DWORD elapsed = Now() - start;
    const bool injected = fired(n);
    sim::ResetFaults();

    const std::vector<BYTE> output = PrinterOutput(printer_);
    const bool complete = output == Times(document_, copies);
    if (!complete) {
      EXPECT_FALSE(result) << "a document that did not reach the printer (" << output.size() << " of "
                           << copies * document_.size() << " bytes) was reported as printed";
    }
    if (job == nullptr) {
      EXPECT_TRUE(injected) << "the open failed with nothing injected";
    }
    if (!injected) {
      EXPECT_EQ(copies, kCopies);
      EXPECT_EQ(result != FALSE, GetParam().printsWhenNothingFails);
      EXPECT_EQ(complete, GetParam().printsWhenNothingFails);
    }
    EXPECT_LT(elapsed, kRunBoundMs) << "the job took too long to end";
    if (injected && handleMayStayOpen_) {
      // A failed ClosePrinter leaves its handle with the spooler, which is
      // not the module's to give back; the reset drops it.
      EXPECT_LE(TestSpooler_OpenHandleCount(), 1u);
      TestSpooler_Reset();
    }
    ExpectNothingOutstanding(before);
    return Outcome{injected, complete};
  }

  void ExpectNothingOutstanding(const qvxtest::Outstanding& before) {
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u) << "printer handles left open";
    EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
    EXPECT_EQ(sim::RunningThreads(), threadsBefore_) << "a thread is still running";
    EXPECT_FALSE(companion_->CompanionLoaded()) << "the companion is still loaded";
    EXPECT_EQ(sim::LoadedModule(data_->DataFilePath()), nullptr) << "the driver data module is still loaded";
  }

  std::unique_ptr<qvxtest::DriverDataControl> data_;
  std::unique_ptr<qvxtest::CompanionControl> companion_;
  std::unique_ptr<Entries> entries_;
  WString printer_;
  std::vector<BYTE> document_;
  uint64_t threadsBefore_ = 0;
  bool handleMayStayOpen_ = false;
};

// Whether the platform failure that was armed came to pass.
const auto kFired = [](uint64_t) { return sim::FaultFired(); };

TEST_P(WholeJobSweep, EachInjectablePlatformCallFailingInTurn) {
  uint64_t n = 1;
  unsigned printed = 0;
  for (; n <= kMaxFailurePoints; ++n) {
    Outcome o = RunOnce(n, sim::FailNthAny, kFired);
    if (!o.injected) break;
    if (o.printed) printed++;
    if (HasFailure()) break;
  }
  ASSERT_LE(n, kMaxFailurePoints) << "the sweep never ran out of injectable calls";
  RecordFigure("failure_points", n);
  // The last run injected nothing; most failures along the way are ones the
  // job survives (optional steps, the hold) or reports.
  EXPECT_GT(n, 20u) << "too few injectable calls for a whole job";
  std::printf("[ sweep    ] %s: %llu failure points, %u printed in full\n", GetParam().name,
              static_cast<unsigned long long>(n), printed);
}

// Every call of the kinds that the any-call sweep leaves out (waits, signals,
// pipe I/O, the sweep's file calls, the loader's release, impersonation, the
// DC's deletion and cancel), each failing in turn.
TEST_P(WholeJobSweep, EachCallOfTheLaterKindsFailingInTurn) {
  uint64_t points = 0;
  for (unsigned k = static_cast<unsigned>(sim::Fault::WaitForSingleObject);
       k < static_cast<unsigned>(sim::Fault::Count); ++k) {
    const sim::Fault fault = static_cast<sim::Fault>(k);
    SCOPED_TRACE(sim::FaultName(fault));
    const auto failNth = [fault](uint64_t i) { sim::FailNth(fault, i); };
    for (uint64_t n = 1; n <= kMaxFailurePoints; ++n) {
      Outcome o = RunOnce(n, failNth, kFired);
      points++;
      if (!o.injected || HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  RecordFigure("failure_points", points);
}

TEST_P(WholeJobSweep, EachSpoolerCallFailingInTurn) {
  uint64_t points = 0;
  for (DWORD call = 0; call < TestSpoolerCallCount; ++call) {
    SCOPED_TRACE(::testing::Message() << "spooler call " << call);
    handleMayStayOpen_ = call == TestSpoolerClosePrinter;
    for (DWORD n = 1; n <= 500; ++n) {
      Outcome o = RunOnce(
          n, [call](uint64_t k) { TestSpooler_FailNth(call, static_cast<DWORD>(k), TEST_SPOOLER_INJECTED_ERROR); },
          [call](uint64_t k) { return TestSpooler_CallCount(call) >= k; });
      points++;
      if (!o.injected || HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  RecordFigure("failure_points", points);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, WholeJobSweep,
    ::testing::Values(SweepCase{"raw_copied_by_the_module", qvxtest::CompanionVariant::Missing, Kind::Raw, true},
                      SweepCase{"raw_through_the_companion", qvxtest::CompanionVariant::Full, Kind::Raw, true},
                      SweepCase{"emf_through_the_companion", qvxtest::CompanionVariant::Full, Kind::Emf, true},
                      SweepCase{"text_through_the_companion", qvxtest::CompanionVariant::Full, Kind::Text, true},
                      SweepCase{"emf_without_companion", qvxtest::CompanionVariant::Missing, Kind::Emf, false},
                      SweepCase{"emf_with_large_printer_information", qvxtest::CompanionVariant::Full, Kind::Emf, true,
                                3000}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
