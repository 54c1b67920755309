// A control call that waits for the control lock while its job is closed.
// The lock is one for all records, so any other job's command can hold it
// while this job's call waits; the close must not free the record under the
// call. Native only: the simulation tells when a thread waits for a slim lock
// and holds a command inside it (a reset hook); under Wine nothing the test
// owns runs inside a control call's locked steps (the event calls are the
// platform's), so the order cannot be made there without a sleep.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "job_test_support.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"
#endif

namespace {

using namespace jobtest;

#if !defined(_WIN32)

// Polls the simulation's state every millisecond, for at most 10 s.
bool Await(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    Sleep(1);
  }
  return true;
}

struct CloseRaceCase {
  const char* name;
  DWORD command;     // job B's, waiting for the lock while B is closed
  bool pausedFirst;  // B paused before, so that the command would change its status
  friend void PrintTo(const CloseRaceCase& c, std::ostream* os) { *os << c.name; }
};

class ControlAgainstClose : public qvxtest::SpoolerTestWithParam<CloseRaceCase> {
 protected:
  HANDLE OpenRaw(DWORD jobId) {
    JobOpenData data(TEXT("RAW"), nullptr);
    data.get()->JobId = jobId;
    return OpenJob(data.get());
  }
};

// Job A's pause holds the lock from its reset of the event (the reset hook)
// until B's command waits for the lock and B's close has either returned or
// waits for the lock too. B's command then either ran on the live record
// before the close or is refused: the freed record stays as the close left
// it. Freed blocks keep their bytes here, as on the platform, so that a
// command on one would show.
TEST_P(ControlAgainstClose, ACommandThatWaitedForTheLockRunsOnALiveRecordOrIsRefused) {
  const CloseRaceCase& c = GetParam();
  sim::SetFreedBlocksReadable(true);
  TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  HANDLE a = OpenRaw(701);
  HANDLE b = OpenRaw(702);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  if (c.pausedFirst) {
    ASSERT_TRUE(ControlJob(b, JOB_CONTROL_PAUSE));
  }

  std::optional<std::thread> command, close;
  std::atomic<BOOL> commandResult{FALSE};
  std::atomic<DWORD> commandError{0};
  std::atomic<bool> closeReturned{false};
  BOOL closeResult = FALSE;
  std::array<BYTE, JobRecordSize> leftByClose{};
  bool commandWaited = false, closeDoneOrWaiting = false;
  const uint64_t waitersBefore = sim::SlimLockWaiters();
  sim::SetResetHook(static_cast<JobRecord*>(a)->pausedEvent, [&] {
    command.emplace([&] {
      SetLastError(0);
      commandResult = ControlJob(b, c.command);
      commandError = GetLastError();
    });
    commandWaited = Await([&] { return sim::SlimLockWaiters() == waitersBefore + 1; });
    close.emplace([&] {
      closeResult = CloseJob(b);
      std::memcpy(leftByClose.data(), b, leftByClose.size());
      closeReturned = true;
    });
    closeDoneOrWaiting = Await([&] { return closeReturned || sim::SlimLockWaiters() == waitersBefore + 2; });
  });
  EXPECT_TRUE(ControlJob(a, JOB_CONTROL_PAUSE));
  sim::ClearSignalHolds();
  if (command) command->join();
  if (close) close->join();
  EXPECT_TRUE(commandWaited) << "B's command never waited for the lock";
  EXPECT_TRUE(closeDoneOrWaiting) << "B's close neither returned nor waited for the lock";
  EXPECT_TRUE(closeResult);

  if (commandResult.load() == FALSE) {
    EXPECT_EQ(commandError.load(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "refused, but not as a closed handle";
  }
  std::array<BYTE, JobRecordSize> now{};
  std::memcpy(now.data(), b, now.size());
  for (size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(now[i], leftByClose[i]) << "byte " << i << " of the freed record was written after its close";
  }
  EXPECT_EQ(Dword(b, at::signature), 0u);
  EXPECT_EQ(JobStatus(static_cast<JobRecord*>(a)), StatusPaused);
  EXPECT_TRUE(CloseJob(a));
}

INSTANTIATE_TEST_SUITE_P(Commands, ControlAgainstClose,
                         ::testing::Values(CloseRaceCase{"pause", JOB_CONTROL_PAUSE, false},
                                           CloseRaceCase{"resume", JOB_CONTROL_RESUME, true},
                                           CloseRaceCase{"cancel", JOB_CONTROL_CANCEL, true}),
                         [](const ::testing::TestParamInfo<CloseRaceCase>& info) { return info.param.name; });

#endif

}  // namespace
