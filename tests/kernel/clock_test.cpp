// The clock that waits and sleeps run on. Under Wine the platform's own; the
// native tests run on the simulated clock, which must keep what the platform
// guarantees (a wait times out once its time has passed, time-outs end in the
// order of their times, a signal before the time-out ends the wait) and add
// only that no time passes while a thread can still run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "support/leak_check.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_kernel.h"
#endif

namespace {

class Clock : public qvxtest::LeakCheckedTest {};

// The platform's tick count moves in steps (about 16 ms on Windows), so a wait
// read with it may seem that much shorter; the simulated one moves by the
// millisecond.
#if defined(_WIN32)
constexpr DWORD kTickStep = 16;
#else
constexpr DWORD kTickStep = 0;
#endif

struct Ended {
  DWORD timeout;
  DWORD result;
  DWORD elapsed;
};

// Three threads wait on events that nobody signals, the longest first.
TEST_F(Clock, TimeOutsEndOnceTheirTimeHasPassedInTheOrderOfTheirTimes) {
  const DWORD timeouts[] = {300, 100, 200};
  std::mutex mutex;
  std::vector<Ended> ended;
  std::vector<HANDLE> events;
  std::vector<std::thread> threads;
  const DWORD start = GetTickCount();
  for (DWORD timeout : timeouts) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    events.push_back(event);
    threads.emplace_back([&, event, timeout] {
      DWORD result = WaitForSingleObject(event, timeout);
      DWORD elapsed = GetTickCount() - start;
      std::lock_guard<std::mutex> lock(mutex);
      ended.push_back(Ended{timeout, result, elapsed});
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(ended.size(), 3u);
  for (const Ended& e : ended) {
    EXPECT_EQ(e.result, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(e.elapsed + kTickStep, e.timeout);
  }
  // On the platform a thread may be scheduled late after its time-out; on the
  // simulated clock nothing else ran, so the clock moved to each time-out in
  // turn and no further.
  if (qvxtest::IsNative()) {
    for (size_t i = 0; i < ended.size(); ++i) {
      EXPECT_EQ(ended[i].timeout, 100u * (i + 1));
      EXPECT_EQ(ended[i].elapsed, ended[i].timeout);
    }
  }
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(Clock, ASignalBeforeTheTimeOutEndsTheWaitAndASleepLastsItsTime) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<DWORD> result{0};
  std::atomic<DWORD> elapsed{0};
  const DWORD start = GetTickCount();
  std::thread waiter([&] {
    result = WaitForSingleObject(event, 10000);
    elapsed = GetTickCount() - start;
  });
  Sleep(300);
  const DWORD slept = GetTickCount() - start;
  EXPECT_TRUE(SetEvent(event));
  waiter.join();
  EXPECT_GE(slept + kTickStep, 300u);
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_GE(elapsed.load() + kTickStep, 300u);
  EXPECT_LT(elapsed.load(), 10000u);
  if (qvxtest::IsNative()) {
    EXPECT_EQ(slept, 300u);
    EXPECT_EQ(elapsed.load(), 300u);
  }
  CloseHandle(event);
}

#if !defined(_WIN32)
// A thread that works without waiting holds the simulated clock: a sleep of
// another thread ends only once the work is done, however long it takes.
TEST_F(Clock, NoSimulatedTimePassesWhileAThreadCanRun) {
  ASSERT_TRUE(sim::SimulatedClock());
  std::atomic<bool> working{true};
  std::atomic<bool> started{false};
  std::thread worker([&] {
    started = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until) {
    }
    working = false;
  });
  while (!started.load()) std::this_thread::yield();
  const DWORD start = GetTickCount();
  Sleep(1);
  EXPECT_FALSE(working.load()) << "the clock moved while the worker could run";
  EXPECT_EQ(GetTickCount() - start, 1u);
  worker.join();
}

// Switched off, a wait under way goes on on the real clock with what is left.
TEST_F(Clock, AWaitUnderWayWhenTheSimulatedClockIsSwitchedOffEndsOnTheRealOne) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<DWORD> result{0};
  std::thread waiter([&] { result = WaitForSingleObject(event, 200); });
  while (sim::WaitingThreads(event) == 0) std::this_thread::yield();
  const DWORD before = GetTickCount();
  sim::SetSimulatedClock(false);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount(), before) << "the tick count went back";
  sim::SetSimulatedClock(true);
  CloseHandle(event);
}
#endif

}  // namespace
