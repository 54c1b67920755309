// The hold against the simulation's clock and events: a hold across the wrap
// of the tick count, hold times too long for 32-bit milliseconds, a job
// without its pausedEvent, the window between ControlPrintProcessor's signal
// of the event and its clearing of the pause bit, and a time that runs out on
// a cancelled job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "hold_test_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"

namespace {

using holdtest::HeldJob;
using holdtest::HoldThread;
using holdtest::WString;

class HoldClock : public holdtest::HoldTest {};

// The tick count wraps 400 ms into a 1 s hold: the hold lasts its second all
// the same, and the handshake resumes the job itself at its end.
TEST_F(HoldClock, HoldAcrossTheWrapOfTheTickCountLastsTheHoldTime) {
  WString printer = AddHoldPrinter("Wrap", 1);
  HeldJob job(printer, 6100);
  ASSERT_TRUE(job.opened());
  sim::SetTickOffset(sim::GetTickOffset() + (0xFFFFFFFFu - 400u - GetTickCount()));
  const DWORD startTick = GetTickCount();
  ASSERT_GT(startTick, 0xFFFFFFFFu - 500u);
  // The clock's own milliseconds, which the tick offset does not move.
  const uint64_t start = sim::ClockNow();
  HoldThread hold(job, holdtest::Handshake(job));
  ASSERT_TRUE(hold.WaitEnd(5000)) << "the hold ran on across the wrap";
  const uint64_t lasted = sim::ClockNow() - start;
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_LT(hold.endTick(), startTick) << "the tick count did not wrap during the hold";
  EXPECT_GE(lasted, 1000u) << "the wrap cut the hold short";
  EXPECT_GT(hold.ElapsedTicks(), 1000u);
  EXPECT_EQ(job.ModuleResumes(), 1u);
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

// Hold times whose milliseconds come near, or pass, 2^32. Each hold must go
// on over a first jump of the clock that a limit wrapped to a few hundred
// milliseconds would have ended, and end, with a resume of its own, once the
// clock has jumped by 2^31 ms.
class LongHoldTime : public holdtest::HoldTestWithParam<DWORD> {};

TEST_P(LongHoldTime, EndsWhenTheClockHasJumpedPastTheLongestLimit) {
  const DWORD seconds = GetParam();
  WString printer = AddHoldPrinter("Long", seconds);
  HeldJob job(printer, 6200);
  ASSERT_TRUE(job.opened());
  HoldThread hold(job, holdtest::Handshake(job));
  ASSERT_TRUE(job.WaitPaused(2000));
  sim::AdvanceTickCount(2000);
  Sleep(300);  // three slices of the second phase
  EXPECT_FALSE(hold.ended()) << "the hold ended after 2 s of its " << seconds << " s";
  sim::AdvanceTickCount(0x80000000u);
  EXPECT_TRUE(hold.WaitEnd(2000)) << "the hold runs on after the clock passed 2^31 ms";
  if (!hold.ended()) return;  // the hold's destructor cancels it
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(job.ModuleResumes(), 1u) << "a hold whose time ran out resumes the job";
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Seconds, LongHoldTime, ::testing::Values(2147483u, 2147484u, 4294967u, 4294968u, 0xFFFFFFFFu),
                         [](const ::testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

// A job whose pausedEvent could not be made at its open: the hold then tests
// the status bits about every 100 ms.
enum class Act { Resume, Cancel, Nothing };

struct NullEventCase {
  const char* name;
  Act act;
  DWORD holdSeconds;
  bool lastsTheHoldTime;
  DWORD ownResumes;
  DWORD statusAfter;
};

const NullEventCase kNullEventCases[] = {
    {"ResumeReleasesTheHold", Act::Resume, 3, false, 0, 0},
    {"CancelReleasesTheHold", Act::Cancel, 3, false, 0, StatusAborted},
    {"NobodyActs", Act::Nothing, 1, true, 1, 0},
};

class WithoutPausedEvent : public holdtest::HoldTestWithParam<NullEventCase> {};

TEST_P(WithoutPausedEvent, HoldStillEnds) {
  const NullEventCase& c = GetParam();
  WString printer = AddHoldPrinter(c.name, c.holdSeconds);
  sim::FailNth(sim::Fault::CreateEvent, 1);
  HeldJob job(printer, 6300);
  ASSERT_TRUE(job.opened());
  ASSERT_TRUE(sim::FaultFired());
  ASSERT_EQ(job.record()->pausedEvent, nullptr);
  HoldThread hold(job, holdtest::Handshake(job));
  ASSERT_TRUE(job.WaitPaused(2000));
  Sleep(150);
  if (c.act != Act::Nothing) {
    ASSERT_TRUE(job.SpoolerCommand(c.act == Act::Resume ? JOB_CONTROL_RESUME : JOB_CONTROL_CANCEL));
  }
  ASSERT_TRUE(hold.WaitEnd(c.holdSeconds * 1000 + 3000));
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  if (c.lastsTheHoldTime) {
    EXPECT_GT(hold.ElapsedTicks(), c.holdSeconds * 1000);
  } else {
    EXPECT_LT(hold.ElapsedTicks(), c.holdSeconds * 1000) << "the hold did not notice the release";
  }
  EXPECT_EQ(job.ModuleResumes(), c.ownResumes);
  EXPECT_EQ(job.Status(), c.statusAfter);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Releases, WithoutPausedEvent, ::testing::ValuesIn(kNullEventCases),
                         [](const ::testing::TestParamInfo<NullEventCase>& info) {
                           return std::string(info.param.name);
                         });

// A pausedEvent whose every wait fails at once (a handle that is no event):
// the hold polls the status as without an event, so a resume still releases
// it, instead of spinning on the failed waits until the time runs out.
TEST_F(HoldClock, ResumeReleasesAHoldWhoseWaitsFail) {
  WString printer = AddHoldPrinter("Bad event", 3);
  HeldJob job(printer, 6500);
  ASSERT_TRUE(job.opened());
  HANDLE event = job.record()->pausedEvent;
  job.record()->pausedEvent = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFF0));
  ASSERT_EQ(WaitForSingleObject(job.record()->pausedEvent, 0), WAIT_FAILED);
  {
    HoldThread hold(job, holdtest::Handshake(job));
    ASSERT_TRUE(job.WaitPaused(2000));
    Sleep(150);
    ASSERT_TRUE(job.SpoolerCommand(JOB_CONTROL_RESUME));
    ASSERT_TRUE(hold.WaitEnd(6000));
    EXPECT_LT(hold.ElapsedTicks(), 3000u) << "the hold did not notice the resume";
  }
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  job.record()->pausedEvent = event;
  EXPECT_EQ(job.ModuleResumes(), 0u);
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

// The hold's time runs out just as the job is cancelled and then paused once
// more (a pause that reaches it after its cancel), so that both bits are set
// when the hold looks at the job for its own resume. The hold resumes only a
// job that is not cancelled: a resume of a cancelled job is one too many. The
// clock hook acts on the hold's thread at its second reading of the clock with
// the job paused, which comes from the wait for the release, after it found
// the job paused and not cancelled: it sends the cancel and the pause and
// moves the clock past the limit.
TEST_F(HoldClock, ATimeThatRunsOutOnACancelledJobSendsNoResume) {
  WString printer = AddHoldPrinter("Cancelled out", 3);
  HeldJob job(printer, 6600);
  ASSERT_TRUE(job.opened());
  std::atomic<DWORD> holdThread{0};
  std::atomic<int> pausedReadings{0};
  sim::SetTickHook([&] {
    if (GetCurrentThreadId() != holdThread.load() || (job.Status() & StatusPaused) == 0) return;
    if (++pausedReadings != 2) return;
    job.Control(JOB_CONTROL_CANCEL);
    job.Control(JOB_CONTROL_PAUSE);
    sim::AdvanceTickCount(10000);
  });
  HoldThread hold(job, [&] {
    holdThread = GetCurrentThreadId();
    WaitForJobRelease(job.record(), 3000);
    holdThread = 0;
  });
  ASSERT_TRUE(hold.WaitEnd(2000));
  sim::SetTickHook(nullptr);
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(pausedReadings.load(), 2) << "the hold read the clock otherwise than the test expects";
  EXPECT_EQ(hold.statusAtEnd(), StatusAborted | StatusPaused);
  EXPECT_EQ(job.ModuleSetJobCalls(), 1u) << "only the pause";
  EXPECT_EQ(job.ModuleResumes(), 0u);
  EXPECT_TRUE(job.Close());
}

// ControlPrintProcessor signals pausedEvent before it clears StatusPaused.
// The simulation keeps the signalling thread right after its signal (a signal
// hook) until the woken hold has made its decision and waits for the control
// lock that the command holds, at the end of its watch for pauses: the hold
// decided while the bit was still set, and must not take that for a hold whose
// time ran out and send a resume of its own.
class ReleaseWindow : public holdtest::HoldTestWithParam<DWORD> {};

TEST_P(ReleaseWindow, WokenHoldSendsNoResumeOfItsOwn) {
  const DWORD command = GetParam();
  WString printer = AddHoldPrinter("Window", 3);
  HeldJob job(printer, 6400);
  ASSERT_TRUE(job.opened());
  HoldThread hold(job, [&job] { WaitForJobRelease(job.record(), 3000); });
  ASSERT_TRUE(job.WaitPaused(2000));
  ASSERT_TRUE(holdtest::WaitUntilHoldWaits(job));
  std::atomic<bool> decidedInTheWindow{false};
  std::atomic<DWORD> statusInTheWindow{0};
  const uint64_t waitersBefore = sim::SlimLockWaiters();
  sim::SetSignalHook(job.record()->pausedEvent, [&] {
    decidedInTheWindow = holdtest::WaitUntil([&] { return sim::SlimLockWaiters() > waitersBefore; }, 10000);
    statusInTheWindow = job.Status();
  });
  ASSERT_TRUE(job.SpoolerCommand(command));
  ASSERT_TRUE(hold.WaitEnd(10000));
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  sim::ClearSignalHolds();
  EXPECT_TRUE(decidedInTheWindow.load()) << "the woken hold did not come to the end of its watch";
  EXPECT_NE(statusInTheWindow.load() & StatusPaused, 0u) << "the test did not open the window";
  EXPECT_LT(hold.ElapsedTicks(), 3000u);
  EXPECT_EQ(job.ModuleSetJobCalls(), 1u) << "only the pause";
  EXPECT_EQ(job.ModuleResumes(), 0u);
  EXPECT_EQ(job.Status() & StatusPaused, 0u);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Commands, ReleaseWindow, ::testing::Values(JOB_CONTROL_RESUME, JOB_CONTROL_CANCEL),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return std::string(info.param == JOB_CONTROL_RESUME ? "Resume" : "Cancel");
                         });

}  // namespace
