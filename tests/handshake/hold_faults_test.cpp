// Failures along the handshake, injected by the simulation: every run gives
// back every block, handle, thread, module and pipe instance it took, and no
// job is held longer than its hold time, one 100 ms slice and the notice
// server's start and stop. A failed announcement holds the job all the same,
// a failed database or printer open does not hold it, a failed pause polls
// out the hold time.
#include <gtest/gtest.h>

#include <thread>

#include "hold_test_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_pipes.h"
#include "reliability/reliability_support.h"
#include "support/leak_check.h"

namespace {

using holdtest::HeldJob;
using holdtest::HoldThread;
using holdtest::WString;

constexpr DWORD kHoldSeconds = 1;
// The hold time, one slice, the server's 4000 ms to be ready and a second
// for its end.
constexpr DWORD kLongestHandshake = kHoldSeconds * 1000 + 100 + 4000 + 1000;

struct RunResult {
  bool ended = false;
  DWORD elapsed = 0;
  bool paused = false;     // a pause reached the job
  bool announced = false;  // a pipe instance was made
};

// One plain hold; a helper resumes the job once it is paused and the hold
// waits on its event (so that the hold's first phase has seen the pause),
// unless the hold is to run out its time and resume the job itself.
RunResult RunPlainHold(HeldJob& job, bool resume = true) {
  sim::ResetPipeRecords();
  const DWORD pausesBefore = holdtest::DeliveredTo(job.jobId()).pauses;
  RunResult result;
  std::atomic<bool> stop{false};
  {
    HoldThread hold(job, holdtest::Handshake(job));
    std::thread resumer([&] {
      while (resume && !stop.load()) {
        if ((job.Status() & StatusPaused) != 0) {
          holdtest::WaitUntilHoldWaits(job);
          job.Control(JOB_CONTROL_RESUME);
          return;
        }
        Sleep(1);
      }
    });
    result.ended = hold.WaitEnd(kLongestHandshake + 2000);
    stop = true;
    resumer.join();
    if (!result.ended) return result;  // the hold's destructor cancels it
    result.elapsed = hold.ElapsedTicks();
  }
  TestSpooler_WaitForDeliveries(5000);
  result.paused = holdtest::DeliveredTo(job.jobId()).pauses > pausesBefore;
  for (const sim::NamedPipeCall& call : sim::NamedPipeCalls()) result.announced |= call.error == 0;
  return result;
}

// Nothing of the run is left: the job's own record, event and strings are
// all that the simulation still holds.
void ExpectNothingLeft(const qvxtest::Outstanding& baseline, const std::u16string& dataModule, const std::string& run) {
  EXPECT_EQ(qvxtest::CurrentOutstanding(), baseline) << run << ": " << qvxtest::DescribeOutstanding();
  EXPECT_EQ(sim::RunningThreads(), 0u) << run;
  EXPECT_EQ(sim::PipeInstancesTotal(), 0u) << run;
  EXPECT_EQ(sim::ModuleReferences(dataModule), 0u) << run;
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u) << run;
}

class HoldFaults : public holdtest::HoldTest {};

// Fails the 1st, 2nd, ... injectable call of any kind until a run injects
// nothing.
TEST_F(HoldFaults, EveryFailureAlongAPlainHoldEndsInTimeAndLeavesNothing) {
  WString printer = AddHoldPrinter("Sweep", kHoldSeconds);
  HeldJob job(printer, 8100);
  ASSERT_TRUE(job.opened());
  const qvxtest::Outstanding baseline = qvxtest::CurrentOutstanding();
  size_t runs = 0;
  for (uint64_t n = 1; n < 3000; n++) {
    sim::ResetFaults();
    sim::FailNthAny(n);
    RunResult r = RunPlainHold(job);
    const bool fired = sim::FaultFired();
    sim::ResetFaults();
    const std::string run = "failing call " + std::to_string(n);
    ASSERT_TRUE(r.ended) << run << ": the hold ran on";
    EXPECT_LE(r.elapsed, kLongestHandshake) << run;
    // A resume of the handshake's own may have been lost with its delivery.
    if ((job.Status() & StatusPaused) != 0) job.Control(JOB_CONTROL_RESUME);
    EXPECT_EQ(job.Status(), 0u) << run;
    ExpectNothingLeft(baseline, data_.DataFilePath(), run);
    runs++;
    if (!fired) {
      EXPECT_TRUE(r.paused && r.announced) << "the run without a failure must hold and announce";
      break;
    }
  }
  EXPECT_GT(runs, 20u) << "the sweep should meet the database, the server and the pause";
  reliability::RecordFigure("failure_points", runs);
  EXPECT_TRUE(job.Close());
}

// The kinds that the any-call sweep leaves out (waits, signals, pipe I/O,
// the loader's release, the file calls), each call failing in turn: every
// run ends in time and leaves nothing, as above.
TEST_F(HoldFaults, EveryCallOfTheLaterKindsAlongAPlainHoldEndsInTimeAndLeavesNothing) {
  WString printer = AddHoldPrinter("Later kinds", kHoldSeconds);
  HeldJob job(printer, 8150);
  ASSERT_TRUE(job.opened());
  const qvxtest::Outstanding baseline = qvxtest::CurrentOutstanding();
  uint64_t points = 0;
  uint64_t fired = 0;
  for (unsigned k = static_cast<unsigned>(sim::Fault::WaitForSingleObject);
       k < static_cast<unsigned>(sim::Fault::Count); ++k) {
    const sim::Fault kind = static_cast<sim::Fault>(k);
    for (uint64_t n = 1; n < 500; n++) {
      sim::ResetFaults();
      sim::FailNth(kind, n);
      RunResult r = RunPlainHold(job);
      const bool hit = sim::FaultFired();
      sim::ResetFaults();
      const std::string run = std::string(sim::FaultName(kind)) + " call " + std::to_string(n);
      points++;
      ASSERT_TRUE(r.ended) << run << ": the hold ran on";
      EXPECT_LE(r.elapsed, kLongestHandshake) << run;
      if ((job.Status() & StatusPaused) != 0) job.Control(JOB_CONTROL_RESUME);
      TestSpooler_WaitForDeliveries(5000);
      EXPECT_EQ(job.Status(), 0u) << run;
      ExpectNothingLeft(baseline, data_.DataFilePath(), run);
      if (!hit) {
        EXPECT_TRUE(r.paused && r.announced) << run << ": the run without a failure must hold and announce";
        break;
      }
      fired++;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(fired, 10u) << "the hold should meet waits, signals and the server's pipe I/O";
  reliability::RecordFigure("failure_points", points);
  EXPECT_TRUE(job.Close());
}

// Every call of every kind failing in turn along a hold that nobody ends, so
// that it runs out its time: each run ends in time and leaves nothing, the
// module resumes the job at most once, and a job the module resumed is not
// left paused.
TEST_F(HoldFaults, EveryFailureAlongAHoldThatRunsOutItsTimeEndsInTimeAndLeavesNothing) {
  WString printer = AddHoldPrinter("Time runs out", kHoldSeconds);
  HeldJob job(printer, 8170);
  ASSERT_TRUE(job.opened());
  const qvxtest::Outstanding baseline = qvxtest::CurrentOutstanding();
  uint64_t points = 0;
  for (uint64_t n = 1; n < 3000; n++) {
    const DWORD resumesBefore = job.ModuleResumes();
    sim::ResetFaults();
    sim::FailNthOfAllKinds(n);
    RunResult r = RunPlainHold(job, false);
    const bool fired = sim::FaultsFired() != 0;
    sim::ResetFaults();
    points++;
    const std::string run = "failing call " + std::to_string(n);
    ASSERT_TRUE(r.ended) << run << ": the hold ran on";
    EXPECT_LE(r.elapsed, kLongestHandshake) << run;
    const DWORD resumes = job.ModuleResumes() - resumesBefore;
    EXPECT_LE(resumes, 1u) << run << ": resumed more than once";
    if (resumes == 1) {
      EXPECT_EQ(job.Status() & StatusPaused, 0u) << run << ": resumed, yet left paused";
    }
    // The module's resume may have failed or been lost with its delivery.
    if ((job.Status() & StatusPaused) != 0) job.Control(JOB_CONTROL_RESUME);
    TestSpooler_WaitForDeliveries(5000);
    EXPECT_EQ(job.Status(), 0u) << run;
    ExpectNothingLeft(baseline, data_.DataFilePath(), run);
    if (!fired) {
      EXPECT_TRUE(r.paused && r.announced) << "the run without a failure must hold and announce";
      EXPECT_EQ(resumes, 1u) << "the hold did not resume the job at its time limit";
      EXPECT_GT(r.elapsed, kHoldSeconds * 1000) << "the hold ended before its time";
      break;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(points, 40u) << "the sweep should meet the database, the server, the pause and the resume";
  reliability::RecordFigure("failure_points", points);
  EXPECT_TRUE(job.Close());
}

struct KindCase {
  const char* name;
  sim::Fault fault;
  bool held;       // the job is paused all the same
  bool announced;  // a pipe instance is made
  bool lastsTheHoldTime;
};

const KindCase kKinds[] = {
    {"NoMemory", sim::Fault::Alloc, false, false, false},
    {"NoPrinter", sim::Fault::OpenPrinter, false, false, false},
    {"NoPrinterInformation", sim::Fault::GetPrinter, true, true, false},
    {"NoDriverInformation", sim::Fault::GetPrinterDriver, false, false, false},
    {"NoDataModule", sim::Fault::LoadLibrary, false, false, false},
    {"NoSystemFolder", sim::Fault::GetSystemDirectory, false, false, false},
    {"NoEvents", sim::Fault::CreateEvent, true, false, false},
    {"NoSecurityDescriptor", sim::Fault::SecurityDescriptor, true, false, false},
    {"NoPipe", sim::Fault::CreateNamedPipe, true, false, false},
    {"NoConnect", sim::Fault::ConnectNamedPipe, true, true, false},
    // No server thread, and the spooler cannot deliver the pause.
    {"NoThreads", sim::Fault::CreateThread, false, false, true},
    {"PauseFails", sim::Fault::SetJob, false, true, true},
};

class HoldFaultKind : public holdtest::HoldTestWithParam<KindCase> {};

TEST_P(HoldFaultKind, EveryCallOfOneKindFails) {
  const KindCase& c = GetParam();
  WString printer = AddHoldPrinter(c.name, kHoldSeconds);
  HeldJob job(printer, 8200);
  ASSERT_TRUE(job.opened());
  const qvxtest::Outstanding baseline = qvxtest::CurrentOutstanding();
  sim::FailAlways(c.fault, true);
  RunResult r = RunPlainHold(job);
  const uint64_t calls = sim::CallCount(c.fault);
  sim::ResetFaults();
  ASSERT_TRUE(r.ended) << "the hold ran on";
  EXPECT_GT(calls, 0u) << "the handshake makes no such call";
  EXPECT_EQ(r.paused, c.held);
  EXPECT_EQ(r.announced, c.announced);
  if (c.lastsTheHoldTime) {
    EXPECT_GT(r.elapsed, kHoldSeconds * 1000);
  } else {
    EXPECT_LT(r.elapsed, kHoldSeconds * 1000);
  }
  EXPECT_LE(r.elapsed, kLongestHandshake);
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_EQ(job.ModuleResumes(), 0u);
  ExpectNothingLeft(baseline, data_.DataFilePath(), c.name);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HoldFaultKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The printer cannot be opened for the wait: the job is neither paused nor
// waited for, and the announcement that was started is stopped right away.
TEST_F(HoldFaults, PrinterThatCannotBeOpenedForTheWaitIsNotHeld) {
  WString printer = AddHoldPrinter("Wait open", 3);
  HeldJob job(printer, 8300);
  ASSERT_TRUE(job.opened());
  // A run without failures tells which open is the wait's: the last one.
  sim::ResetFaults();
  RunResult plain = RunPlainHold(job);
  ASSERT_TRUE(plain.ended && plain.paused);
  const uint64_t waitOpen = sim::CallCount(sim::Fault::OpenPrinter);
  const DWORD setJobCalls = TestSpooler_CallCount(TestSpoolerSetJob);

  sim::ResetFaults();
  sim::FailNth(sim::Fault::OpenPrinter, waitOpen);
  RunResult r = RunPlainHold(job);
  EXPECT_TRUE(sim::FaultFired());
  sim::ResetFaults();
  ASSERT_TRUE(r.ended);
  EXPECT_FALSE(r.paused);
  EXPECT_TRUE(r.announced);
  EXPECT_LT(r.elapsed, 3000u);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), setJobCalls) << "no pause was to be asked for";
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

}  // namespace
