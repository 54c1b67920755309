// Job control through ControlPrintProcessor: the state machine, the handles it
// refuses, CancelDC for EMF jobs, a waiting job thread, and pauses and
// resumes that arrive the spooler's way (SetJobW).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "job_test_support.h"
#include "support/pause_race.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>

#include "platform/sim/sim_control_gdi.h"
#include "platform/sim/sim_control_kernel.h"
#endif

namespace {

using namespace jobtest;

class ControlTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  }
  HANDLE Open(const WCHAR* datatype) {
    JobOpenData data(datatype, nullptr);
    return OpenJob(data.get());
  }
};

struct StateCase {
  const char* name;
  std::vector<DWORD> commands;
  DWORD status;  // after the commands
  friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
};

class ControlStates : public qvxtest::SpoolerTestWithParam<StateCase> {};

// The event follows the pause bit after every single command, and invalid
// commands change nothing.
TEST_P(ControlStates, FollowTheCommands) {
  const StateCase& c = GetParam();
  TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  JobOpenData data(TEXT("NT EMF 1.007"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  HANDLE event = Field<HANDLE>(job, at::pausedEvent);
  for (size_t i = 0; i < c.commands.size(); ++i) {
    DWORD command = c.commands[i];
    DWORD before = Dword(job, at::status);
    bool signalledBefore = IsSignalled(event);
    SetLastError(0);
    BOOL result = ControlJob(job, command);
    bool valid = command >= JOB_CONTROL_PAUSE && command <= JOB_CONTROL_CANCEL;
    EXPECT_EQ(result, valid ? TRUE : FALSE) << "command " << i;
    if (!valid) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << "command " << i;
      EXPECT_EQ(Dword(job, at::status), before) << "command " << i;
      EXPECT_EQ(IsSignalled(event), signalledBefore) << "command " << i;
    } else {
      EXPECT_EQ(IsSignalled(event), (Dword(job, at::status) & StatusPaused) == 0) << "command " << i;
    }
  }
  EXPECT_EQ(Dword(job, at::status), c.status);
  EXPECT_EQ(IsSignalled(event), (c.status & StatusPaused) == 0);
  EXPECT_TRUE(CloseJob(job));
}

constexpr DWORD P = JOB_CONTROL_PAUSE, R = JOB_CONTROL_RESUME, C = JOB_CONTROL_CANCEL;

INSTANTIATE_TEST_SUITE_P(Table, ControlStates,
                         ::testing::Values(StateCase{"pause", {P}, StatusPaused}, StateCase{"pause_resume", {P, R}, 0},
                                           StateCase{"two_pauses_one_resume", {P, P, R}, 0},
                                           StateCase{"resume_when_running", {R}, 0},
                                           StateCase{"resume_twice", {P, R, R}, 0},
                                           StateCase{"cancel", {C}, StatusAborted},
                                           StateCase{"cancel_releases_pause", {P, C}, StatusAborted},
                                           StateCase{"pause_after_cancel", {C, P}, StatusAborted | StatusPaused},
                                           StateCase{"cancel_stays", {C, P, R}, StatusAborted},
                                           StateCase{"cancel_twice", {C, C}, StatusAborted},
                                           StateCase{"command_0", {0}, 0}, StateCase{"command_4", {4}, 0},
                                           StateCase{"invalid_while_paused", {P, 0, 4, 5, 0xFFFFFFFF}, StatusPaused},
                                           StateCase{"invalid_after_cancel", {C, P, 4}, StatusAborted | StatusPaused}),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// Handles that are not a live record: refused with ERROR_INVALID_HANDLE by
// both entry points, and the process goes on.
void ExpectRefused(HANDLE handle, const char* what) {
  SetLastError(0);
  EXPECT_FALSE(ControlJob(handle, JOB_CONTROL_PAUSE)) << what;
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
  SetLastError(0);
  EXPECT_FALSE(CloseJob(handle)) << what;
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
  SetLastError(0);
  EXPECT_EQ(ValidateJobHandle(handle), nullptr) << what;
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
}

// A page that was mapped and is not any more.
void* UnmappedPage() {
#if defined(_WIN32)
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  VirtualFree(page, 0, MEM_RELEASE);
#else
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page, 4096);
#endif
  return page;
}

TEST_F(ControlTest, RefusesHandlesThatAreNotLiveRecords) {
  ExpectRefused(nullptr, "null");
  ExpectRefused(UnmappedPage(), "unmapped page");
  ExpectRefused(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1000)), "low address");

  // A readable block that is not a record: the signature off by one, and a
  // record-like block whose signature was cleared.
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, JobRecordSize));
  ASSERT_NE(block, nullptr);
  DWORD wrong = JobSignature - 1;
  std::memcpy(block, &wrong, sizeof(wrong));
  ExpectRefused(block, "wrong signature");
  std::memset(block, 0, JobRecordSize);
  ExpectRefused(block, "zero signature");
  GlobalFree(block);

  // A live record's handle moved by a byte does not name it.
  HANDLE job = Open(TEXT("RAW"));
  ASSERT_NE(job, nullptr);
  ExpectRefused(static_cast<BYTE*>(job) + 1, "inside a record");
  EXPECT_EQ(Dword(job, at::status), 0u);
  EXPECT_TRUE(CloseJob(job));
}

#if !defined(_WIN32)
TEST_F(ControlTest, RefusesAFreedRecord) {
  HANDLE job = Open(TEXT("NT EMF 1.006"));
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(CloseJob(job));
  // The simulation keeps the freed block unreadable for a while.
  ExpectRefused(job, "freed record");
}
#endif

TEST_F(ControlTest, ValidateGivesTheRecordOfALiveHandle) {
  HANDLE job = Open(TEXT("RAW"));
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(static_cast<void*>(ValidateJobHandle(job)), job);
  EXPECT_TRUE(CloseJob(job));
}

// CancelDC is for EMF jobs only, on whatever dc holds, null included.
struct CancelCase {
  const char* name;
  const WCHAR* datatype;
  bool cancelsDc;
  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
};

class CancelDc : public qvxtest::SpoolerTestWithParam<CancelCase> {};

TEST_P(CancelDc, OnlyForEmfJobs) {
  const CancelCase& c = GetParam();
  SKIP_TEXT_WITHOUT_PRINTER_DC(c.datatype);
  TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  JobOpenData data(c.datatype, nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_CANCEL));
  EXPECT_EQ(Dword(job, at::status), StatusAborted);
  EXPECT_TRUE(IsSignalled(Field<HANDLE>(job, at::pausedEvent)));
#if !defined(_WIN32)
  std::vector<HDC> cancels = sim::GetGdiRecord().cancels;
  if (c.cancelsDc) {
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0], nullptr) << "an EMF job's dc is null at open";
  } else {
    EXPECT_TRUE(cancels.empty());
  }
#endif
  EXPECT_TRUE(CloseJob(job));
}

INSTANTIATE_TEST_SUITE_P(Table, CancelDc,
                         ::testing::Values(CancelCase{"raw", TEXT("RAW"), false},
                                           CancelCase{"emf_1006", TEXT("NT EMF 1.006"), true},
                                           CancelCase{"emf_1007", TEXT("NT EMF 1.007"), true},
                                           CancelCase{"emf_1008", TEXT("NT EMF 1.008"), true},
                                           CancelCase{"text", TEXT("TEXT"), false}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

#if !defined(_WIN32)
TEST_F(ControlTest, CancelActsOnTheDcTheRecordHoldsThen) {
  HANDLE job = Open(TEXT("NT EMF 1.008"));
  ASSERT_NE(job, nullptr);
  HDC dc = CreateDCW(TEXT(""), kPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  SetField<HDC>(job, at::dc, dc);  // as the companion module may do while it prints
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_CANCEL));
  std::vector<HDC> cancels = sim::GetGdiRecord().cancels;
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], dc);
  EXPECT_TRUE(CloseJob(job));
  EXPECT_FALSE(sim::IsLiveDc(dc));
}
#endif

#if !defined(_WIN32)
// The order within a command: a resume (and the resume in a cancel) signals
// the event before it clears the pause bit, and a cancel sets the abort bit
// and cancels the DC before that. The simulation holds the controlling
// thread right after the signal, so the state at that moment can be seen.
struct OrderCase {
  const char* name;
  DWORD command;
  DWORD statusAtSignal;
  DWORD statusAfter;
  size_t cancelsAtSignal;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class CommandOrder : public qvxtest::SpoolerTestWithParam<OrderCase> {};

TEST_P(CommandOrder, SignalsTheEventBeforeClearingThePause) {
  const OrderCase& c = GetParam();
  TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  JobOpenData data(TEXT("NT EMF 1.006"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  JobRecord* record = static_cast<JobRecord*>(job);
  ASSERT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
  sim::SetSignalHold(record->pausedEvent, 300);
  std::thread controller([&] { ControlJob(job, c.command); });
  ASSERT_EQ(WaitForSingleObject(record->pausedEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(JobStatus(record), c.statusAtSignal);
  EXPECT_EQ(sim::GetGdiRecord().cancels.size(), c.cancelsAtSignal);
  controller.join();
  EXPECT_EQ(JobStatus(record), c.statusAfter);
  sim::ClearSignalHolds();
  EXPECT_TRUE(CloseJob(job));
}

INSTANTIATE_TEST_SUITE_P(Table, CommandOrder,
                         ::testing::Values(OrderCase{"resume", JOB_CONTROL_RESUME, StatusPaused, 0, 0},
                                           OrderCase{"cancel", JOB_CONTROL_CANCEL, StatusPaused | StatusAborted,
                                                     StatusAborted, 1}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });
#endif

// The printing side's wait while a job is paused (the RAW copy's and the
// hold's): what ends it, and how often it waits on the event before it does.
enum class WaitState { Running, CancelledThenPaused, PauseOverASignalledEvent, PausedPastTheLimit };

struct WaitCase {
  const char* name;
  WaitState state;
  BOOL timeRanOut;
  uint64_t waits;  // on the pause event (counted natively)
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class PauseWait : public qvxtest::SpoolerTestWithParam<WaitCase> {};

TEST_P(PauseWait, EndsWithoutWaitingOnASignalledEventAgain) {
  const WaitCase& c = GetParam();
  TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  JobOpenData data(TEXT("RAW"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  JobRecord* record = static_cast<JobRecord*>(job);
  DWORD start = GetTickCount();
  DWORD limit = INFINITE;
  switch (c.state) {
    case WaitState::Running:
      break;
    case WaitState::CancelledThenPaused:
      ASSERT_TRUE(ControlJob(job, JOB_CONTROL_CANCEL));
      ASSERT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
      ASSERT_FALSE(IsSignalled(record->pausedEvent));
      break;
    case WaitState::PauseOverASignalledEvent:
      qvxtest::SetPauseBitOverASignalledEvent(job);
      ASSERT_EQ(JobStatus(record), StatusPaused);
      break;
    case WaitState::PausedPastTheLimit:
      ASSERT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
      start -= 1000;
      limit = 500;
      break;
  }
#if !defined(_WIN32)
  const uint64_t waitsBefore = sim::WaitCount(record->pausedEvent);
#endif
  std::future<BOOL> wait = std::async(std::launch::async, [&] { return WaitWhileJobPaused(record, start, limit); });
  const bool returned = wait.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) ControlJob(job, JOB_CONTROL_CANCEL);  // ends any wait, so that the test ends
  EXPECT_TRUE(returned) << "the wait did not end";
  EXPECT_EQ(wait.get(), c.timeRanOut);
#if !defined(_WIN32)
  EXPECT_EQ(sim::WaitCount(record->pausedEvent) - waitsBefore, c.waits) << "waits on the pause event";
#endif
  EXPECT_TRUE(CloseJob(job));
}

INSTANTIATE_TEST_SUITE_P(Table, PauseWait,
                         ::testing::Values(WaitCase{"running", WaitState::Running, FALSE, 0},
                                           WaitCase{"cancelled_then_paused", WaitState::CancelledThenPaused, FALSE, 0},
                                           WaitCase{"pause_over_a_signalled_event", WaitState::PauseOverASignalledEvent,
                                                    FALSE, 1},
                                           WaitCase{"paused_past_the_limit", WaitState::PausedPastTheLimit, TRUE, 0}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

#if !defined(_WIN32)
// Commands that arrive while another is between its steps: the simulation
// holds the first command's thread right after its signal (a resume) or its
// reset (a pause, whose reset hook sleeps), and the others are sent from a
// second thread meanwhile.
// Interleaved, a pause inside a resume would be lost (running, event reset),
// and a pause and resume inside a pause would leave the job paused with its
// event signalled. Taking turns, the held command is done first.
struct InterleaveCase {
  const char* name;
  std::vector<DWORD> before;  // sent first, one by one
  DWORD held;                 // held after its signal (resume) or reset (pause)
  std::vector<DWORD> during;  // sent while it is held
  DWORD status;               // after all of them
  friend void PrintTo(const InterleaveCase& c, std::ostream* os) { *os << c.name; }
};

class InterleavedCommands : public qvxtest::SpoolerTestWithParam<InterleaveCase> {};

TEST_P(InterleavedCommands, TakeTurns) {
  const InterleaveCase& c = GetParam();
  TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  JobOpenData data(TEXT("RAW"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  JobRecord* record = static_cast<JobRecord*>(job);
  for (DWORD command : c.before) ASSERT_TRUE(ControlJob(job, command));
  bool heldSignals = c.held != JOB_CONTROL_PAUSE;
  if (heldSignals) {
    sim::SetSignalHold(record->pausedEvent, 1000);
  } else {
    sim::SetResetHook(record->pausedEvent, [] { Sleep(1000); });
  }
  std::thread first([&] { ControlJob(job, c.held); });
  // The event has changed: the first command is in its window.
  bool inWindow = false;
  for (int i = 0; i < 5000 && !inWindow; ++i) {
    inWindow = IsSignalled(record->pausedEvent) == heldSignals;
    if (!inWindow) Sleep(1);
  }
  EXPECT_TRUE(inWindow);
  sim::ClearSignalHolds();
  std::thread others([&] {
    for (DWORD command : c.during) ControlJob(job, command);
  });
  others.join();
  first.join();
  EXPECT_EQ(JobStatus(record), c.status);
  EXPECT_EQ(IsSignalled(record->pausedEvent), (JobStatus(record) & StatusPaused) == 0) << "the event left the bit";
  EXPECT_TRUE(CloseJob(job));
}

INSTANTIATE_TEST_SUITE_P(Table, InterleavedCommands,
                         ::testing::Values(InterleaveCase{"pause_inside_resume", {P}, R, {P}, StatusPaused},
                                           InterleaveCase{"pause_and_resume_inside_pause", {}, P, {P, R}, 0},
                                           InterleaveCase{
                                               "pause_inside_cancel", {P}, C, {P}, StatusAborted | StatusPaused}),
                         [](const ::testing::TestParamInfo<InterleaveCase>& info) { return info.param.name; });
#endif

// A job thread waiting on a paused job wakes when it is cancelled, and sees
// the abort.
TEST_F(ControlTest, CancelReleasesAThreadWaitingOnThePause) {
  HANDLE job = Open(TEXT("RAW"));
  ASSERT_NE(job, nullptr);
  JobRecord* record = static_cast<JobRecord*>(job);
  ASSERT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
  std::atomic<DWORD> waitResult{WAIT_FAILED};
  std::atomic<DWORD> seen{0};
  std::thread waiter([&] {
    waitResult = WaitForSingleObject(record->pausedEvent, 10000);
    seen = JobStatus(record);
  });
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_CANCEL));
  waiter.join();
  EXPECT_EQ(waitResult.load(), WAIT_OBJECT_0);
  EXPECT_EQ(seen.load() & StatusAborted, StatusAborted);
  EXPECT_TRUE(CloseJob(job));
}

// The spooler's way: SetJobW pauses and resumes the job, and the spooler
// passes the command on to ControlPrintProcessor on a thread of its own.
TEST_F(ControlTest, PauseAndResumeArriveThroughTheSpooler) {
  HANDLE job = Open(TEXT("RAW"));
  ASSERT_NE(job, nullptr);
  JobRecord* record = static_cast<JobRecord*>(job);
  TestSpooler_SetJobControl(kJobId, QVX_EXPORT(ControlPrintProcessor), job);
  HANDLE printer = Field<HANDLE>(job, at::printer);

  ASSERT_TRUE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_PAUSE));
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(JobStatus(record), StatusPaused);
  EXPECT_FALSE(IsSignalled(record->pausedEvent));

  std::thread resumer([&] { SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_RESUME); });
  EXPECT_EQ(WaitForSingleObject(record->pausedEvent, 10000), WAIT_OBJECT_0);
  resumer.join();
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(JobStatus(record), 0u);
  EXPECT_EQ(TestSpooler_DeliveredTrueCount(kJobId), 2u);
  TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
  EXPECT_TRUE(CloseJob(job));
}

// Pauses, resumes and cancels from several threads, directly and through the
// spooler, against a job thread that waits on the record with the printing
// side's own wait. Under ThreadSanitizer this shows the sharing free of races.
TEST_F(ControlTest, ConcurrentControlAgainstAWaitingJobThread) {
  HANDLE job = Open(TEXT("RAW"));
  ASSERT_NE(job, nullptr);
  JobRecord* record = static_cast<JobRecord*>(job);
  TestSpooler_SetJobControl(kJobId, QVX_EXPORT(ControlPrintProcessor), job);
  TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 0);
  HANDLE printer = Field<HANDLE>(job, at::printer);

  std::atomic<bool> waiterDone{false};
  std::thread waiter([&] {
    while ((JobStatus(record) & StatusAborted) == 0) {
      WaitWhileJobPaused(record, GetTickCount(), INFINITE);
      std::this_thread::yield();
    }
    waiterDone = true;
  });

  auto control = [&](unsigned seed, bool throughSpooler, bool cancelHalfway) {
    unsigned x = seed;
    for (int i = 0; i < 300; ++i) {
      x = x * 1103515245u + 12345u;
      DWORD command = (x >> 16) % 2 == 0 ? JOB_CONTROL_PAUSE : JOB_CONTROL_RESUME;
      if (cancelHalfway && i == 150) command = JOB_CONTROL_CANCEL;
      if (throughSpooler) {
        SetJobW(printer, kJobId, 0, nullptr, command);
      } else {
        ControlJob(job, command);
      }
    }
  };
  std::vector<std::thread> controllers;
  controllers.emplace_back(control, 1u, false, false);
  controllers.emplace_back(control, 2u, false, true);
  controllers.emplace_back(control, 3u, true, false);
  controllers.emplace_back(control, 4u, false, false);
  for (std::thread& t : controllers) t.join();
  EXPECT_TRUE(TestSpooler_WaitForDeliveries(10000));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!waiterDone && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(waiterDone.load()) << "the job thread never saw the cancel";
  if (!waiterDone) ControlJob(job, JOB_CONTROL_CANCEL);
  waiter.join();

  // Racing commands take turns: once they are all done, the event follows
  // the bit. A pause and a resume then leave the job released; the abort
  // stays.
  EXPECT_EQ(IsSignalled(record->pausedEvent), (JobStatus(record) & StatusPaused) == 0);
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_RESUME));
  EXPECT_EQ(JobStatus(record), StatusAborted);
  EXPECT_TRUE(IsSignalled(record->pausedEvent));
  TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
  EXPECT_TRUE(CloseJob(job));
}

}  // namespace
