// Several jobs held at once, each released by a resume through the spooler
// and a cancel at the same moment, or cancelled while its pause is still on
// the way (the simulation's clock hook puts the cancel first). Run under
// ThreadSanitizer, this shows the hold, the job control and the notice
// servers sharing the records without races.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "hold_test_support.h"
#include "platform/sim/sim_control_kernel.h"

namespace {

using holdtest::HeldJob;
using holdtest::HoldThread;
using holdtest::WString;

constexpr int kJobs = 4;
constexpr int kRounds = 3;
constexpr DWORD kHoldSeconds = 5;

class HoldConcurrency : public holdtest::HoldTest {
 protected:
  struct Held {
    std::unique_ptr<HeldJob> job;
    std::unique_ptr<HoldThread> hold;
  };

  std::vector<Held> StartHolds(int round) {
    std::vector<Held> held(kJobs);
    for (int i = 0; i < kJobs; i++) {
      WString printer = AddHoldPrinter("Concurrent", kHoldSeconds);
      held[i].job = std::make_unique<HeldJob>(printer, static_cast<DWORD>(9000 + round * 100 + i));
      EXPECT_TRUE(held[i].job->opened());
    }
    for (Held& h : held) h.hold = std::make_unique<HoldThread>(*h.job, holdtest::Handshake(*h.job));
    return held;
  }

  // Every hold ends long before its time, cancelled, with no resume of its own.
  void ExpectReleased(std::vector<Held>& held) {
    for (Held& h : held) EXPECT_TRUE(h.hold->WaitEnd(4000)) << "job " << h.job->jobId() << " is still held";
    EXPECT_TRUE(TestSpooler_WaitForDeliveries(5000));
    for (Held& h : held) {
      EXPECT_LT(h.hold->ElapsedTicks(), kHoldSeconds * 1000) << "job " << h.job->jobId();
      EXPECT_NE(h.job->Status() & StatusAborted, 0u);
      EXPECT_EQ(h.job->ModuleResumes(), 0u) << "job " << h.job->jobId();
      h.hold.reset();
      EXPECT_TRUE(h.job->Close());
    }
  }
};

TEST_F(HoldConcurrency, ResumeAndCancelAtOnceReleaseEveryHold) {
  for (int round = 0; round < kRounds; round++) {
    std::vector<Held> held = StartHolds(round);
    for (Held& h : held) ASSERT_TRUE(h.job->WaitPaused(3000));
    std::atomic<bool> go{false};
    std::vector<std::thread> actors;
    for (Held& h : held) {
      HeldJob* job = h.job.get();
      actors.emplace_back([&go, job] {
        while (!go.load()) std::this_thread::yield();
        job->SpoolerCommand(JOB_CONTROL_RESUME);
      });
      actors.emplace_back([&go, job] {
        while (!go.load()) std::this_thread::yield();
        job->Control(JOB_CONTROL_CANCEL);
      });
    }
    go = true;
    for (std::thread& t : actors) t.join();
    ExpectReleased(held);
  }
}

// The job whose hold runs on this thread, and whether its cancel was sent.
thread_local HeldJob* heldHere = nullptr;
thread_local bool cancelledHere = false;

// At the hold thread's first reading of the clock once the spooler holds the
// job paused, right after the hold asked for its pause: the user's cancel
// reaches the job first, then the pause the spooler is still delivering. The
// hold's first look at the job comes after both, so it finds the job
// cancelled and paused, with its event reset.
void CancelAheadOfThePause() {
  HeldJob* job = heldHere;
  if (job == nullptr || cancelledHere || !TestSpooler_IsJobPaused(job->jobId())) return;
  cancelledHere = true;
  EXPECT_TRUE(job->CancelThenAwaitDeliveries());
}

TEST_F(HoldConcurrency, CancelWhileThePauseIsOnItsWay) {
  TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 20);
  sim::SetTickHook(CancelAheadOfThePause);
  for (int round = 0; round < kRounds; round++) {
    std::vector<Held> held(kJobs);
    for (int i = 0; i < kJobs; i++) {
      WString printer = AddHoldPrinter("Cancel first", kHoldSeconds);
      held[i].job = std::make_unique<HeldJob>(printer, static_cast<DWORD>(9500 + round * 100 + i));
      ASSERT_TRUE(held[i].job->opened());
    }
    for (Held& h : held) {
      HeldJob* job = h.job.get();
      h.hold = std::make_unique<HoldThread>(*job, [job] {
        heldHere = job;
        cancelledHere = false;
        RunStatusHandshake(job->record(), nullptr, 0);
        heldHere = nullptr;
      });
    }
    for (Held& h : held) {
      ASSERT_TRUE(h.hold->WaitEnd(4000)) << "job " << h.job->jobId() << " is still held";
      // The order came about: the late pause left the cancelled job paused.
      EXPECT_EQ(h.hold->statusAtEnd(), StatusAborted | StatusPaused) << "job " << h.job->jobId();
      EXPECT_EQ(holdtest::DeliveredTo(h.job->jobId()).pauses, 1u);
    }
    ExpectReleased(held);
  }
  sim::SetTickHook(nullptr);
}

}  // namespace
