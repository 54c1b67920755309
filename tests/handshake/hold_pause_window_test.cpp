// What reaches a job between two looks of the hold's first phase, put there
// at the hold's first reading of the clock (the simulation's tick hook): a
// pause that is already over when the hold first looks, a pause over and
// made again, and a cancel while the hold's pause never comes. The hold's
// clock readings and waits after that moment are counted, so that a hold
// that polls on shows without waiting for its time: after a few readings the
// hook moves the clock past the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "hold_test_support.h"
#include "platform/sim/sim_control_kernel.h"

namespace {

using holdtest::HeldJob;
using holdtest::HoldThread;
using holdtest::WString;

constexpr DWORD kHoldSeconds = 30;
constexpr DWORD kLimit = kHoldSeconds * 1000;
// Readings of the clock after the deliveries at which the hook ends a hold
// that is still going, by moving the clock past its limit.
constexpr DWORD kReadingsBeforeTheJump = 3;

struct WindowCase {
  const char* name;
  std::vector<DWORD> delivered;  // at the hold's first reading of the clock, in order
  // What the hold must do after the deliveries:
  bool waitsForItsTime;  // false: ends at once, true: waits until its limit
  DWORD ownResumes;
  DWORD statusAfter;
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

constexpr DWORD P = JOB_CONTROL_PAUSE, R = JOB_CONTROL_RESUME, C = JOB_CONTROL_CANCEL;

const WindowCase kWindowCases[] = {
    // The hold's pause arrived and was resumed before its first look.
    {"PauseAndResume", {P, R}, false, 0, 0},
    // Paused again after that: the hold waits as for any pause.
    {"PauseResumeAndPauseAgain", {P, R, P}, true, 1, 0},
    // Cancelled while the hold waits for a pause that never comes.
    {"CancelWhileThePauseNeverComes", {C}, false, 0, StatusAborted},
};

// The hold on this thread, and what its clock hook has seen.
struct Window {
  HeldJob* job = nullptr;
  const WindowCase* c = nullptr;
  bool delivered = false;
  DWORD readingsAfter = 0;
};
thread_local Window* windowHere = nullptr;

void AtTheHoldsClock() {
  Window* w = windowHere;
  if (w == nullptr) return;
  if (!w->delivered) {
    // The first reading: the hold has asked for its pause and looks next.
    // From now on the spooler delivers the job's commands (the hold's resume).
    w->delivered = true;
    TestSpooler_SetJobControl(w->job->jobId(), holdtest::RecordingControl, w->job->handle());
    for (DWORD command : w->c->delivered) EXPECT_TRUE(w->job->Control(command));
    return;
  }
  if (++w->readingsAfter == kReadingsBeforeTheJump) sim::AdvanceTickCount(kLimit + 1);
}

class HoldPauseWindow : public holdtest::HoldTestWithParam<WindowCase> {
 protected:
  void TearDown() override {
    sim::SetTickHook(nullptr);
    HoldTestWithParam::TearDown();
  }
};

TEST_P(HoldPauseWindow, EndsAsSoonAsTheJobIsReleased) {
  const WindowCase& c = GetParam();
  WString printer = AddHoldPrinter(c.name, kHoldSeconds);
  HeldJob job(printer, 6700);
  ASSERT_TRUE(job.opened());
  // The hold's own pause request finds the spooler not yet delivering the
  // job's commands, and is never delivered: what reaches the job comes from
  // the hook.
  TestSpooler_SetJobControl(job.jobId(), nullptr, nullptr);
  const uint64_t waitsBefore = sim::WaitCount(job.record()->pausedEvent);

  Window window;
  window.job = &job;
  window.c = &c;
  sim::SetTickHook(AtTheHoldsClock);
  HoldThread hold(job, [&job, &window] {
    windowHere = &window;
    WaitForJobRelease(job.record(), kLimit);
    windowHere = nullptr;
  });
  ASSERT_TRUE(hold.WaitEnd(10000)) << "the hold ran on";
  sim::SetTickHook(nullptr);
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_TRUE(window.delivered);

  if (c.waitsForItsTime) {
    EXPECT_GE(window.readingsAfter, kReadingsBeforeTheJump) << "the hold ended before its time";
  } else {
    // At most one reading of the clock after the release, and no wait on the
    // event: the hold ends within the poll it was in.
    EXPECT_LE(window.readingsAfter, 1u) << "the hold went on after the job was released";
    EXPECT_EQ(sim::WaitCount(job.record()->pausedEvent) - waitsBefore, 0u) << "waits on the released job's event";
  }
  EXPECT_EQ(job.ModuleResumes(), c.ownResumes) << "resumes the hold sent itself";
  EXPECT_EQ(job.Status(), c.statusAfter);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldPauseWindow, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
