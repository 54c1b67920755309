// Kernel objects as the module relies on them; the same cases run against
// Wine's implementation, which keeps the simulation honest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32.h"
#include "support/leak_check.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"
#endif

namespace {

class KernelObjects : public qvxtest::LeakCheckedTest {};

TEST_F(KernelObjects, ManualResetEventStaysSignalledUntilReset) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(e));
}

TEST_F(KernelObjects, AutoResetEventReleasesOneWait) {
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(KernelObjects, WaitForAnyGivesTheLowestSignalledIndex) {
  HANDLE events[3];
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(KernelObjects, WaitOnAClosedHandleFails) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct Handoff {
  HANDLE go;
  std::atomic<int> seen{0};
};

DWORD WINAPI WaitThenCount(LPVOID p) {
  Handoff* h = static_cast<Handoff*>(p);
  if (WaitForSingleObject(h->go, 5000) != WAIT_OBJECT_0) return 1;
  h->seen.fetch_add(1);
  return 42;
}

TEST_F(KernelObjects, ThreadRunsAndItsHandleSignalsAtExit) {
  Handoff h;
  h.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenCount, &h, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(h.go);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(h.seen.load(), 1);
  CloseHandle(t);
  CloseHandle(h.go);
}

DWORD WINAPI OwnThreadId(LPVOID) { return GetCurrentThreadId(); }

TEST_F(KernelObjects, AThreadsIdIsTheOneCreateThreadGave) {
  DWORD given = 0;
  HANDLE t = CreateThread(nullptr, 0, OwnThreadId, nullptr, 0, &given);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD own = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &own));
  EXPECT_EQ(own, given);
  EXPECT_NE(own, GetCurrentThreadId());
  CloseHandle(t);
}

// Calls that succeed and leave the last error at 0, whatever it was before.
TEST_F(KernelObjects, SomeCallsClearTheLastErrorOnSuccess) {
  SetLastError(1234);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetLastError(), 0u) << "CreateEventW";
  CloseHandle(e);
  WCHAR path[MAX_PATH];
  SetLastError(1234);
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), 0u) << "GetModuleFileNameW";
}

// CancelIo cancels the I/O that the calling thread issued on the handle, not
// another thread's.
TEST_F(KernelObjects, CancelIoCancelsTheCallingThreadsIoOnly) {
  const WCHAR name[] = TEXT("\\\\.\\pipe\\QvxKernelCancelIo");
  HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64,
                                 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  OVERLAPPED connect{};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_FALSE(ConnectNamedPipe(pipe, &connect));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  BOOL otherCancelled = FALSE;
  std::thread other([&] { otherCancelled = CancelIo(pipe); });
  other.join();
  EXPECT_TRUE(otherCancelled);
  EXPECT_EQ(WaitForSingleObject(connect.hEvent, 0), WAIT_TIMEOUT) << "another thread's CancelIo ended the connect";
  EXPECT_TRUE(CancelIo(pipe));
  EXPECT_EQ(WaitForSingleObject(connect.hEvent, 5000), WAIT_OBJECT_0);
  DWORD done = 0;
  EXPECT_FALSE(GetOverlappedResult(pipe, &connect, &done, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  CloseHandle(connect.hEvent);
  CloseHandle(pipe);
}

TEST_F(KernelObjects, CriticalSectionIsReentrant) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST_F(KernelObjects, VersionQueryNeedsItsSize) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  OSVERSIONINFOW bad{};
  bad.dwOSVersionInfoSize = 3;
  EXPECT_FALSE(GetVersionExW(&bad));
}

#if !defined(_WIN32)
TEST_F(KernelObjects, TickCountFollowsTheOffsetAcrossTheWrap) {
  sim::SetTickOffset(0xFFFFFFFFu - 1000u - GetTickCount());
  DWORD before = GetTickCount();
  sim::AdvanceTickCount(2000);
  DWORD after = GetTickCount();
  EXPECT_LT(after, before);                              // wrapped
  EXPECT_GE(static_cast<DWORD>(after - before), 2000u);  // but elapsed is right modulo 2^32
  sim::SetTickOffset(0);
}

TEST_F(KernelObjects, SimulatedVersionAndFailure) {
  sim::SetVersion(VER_PLATFORM_WIN32_NT, 5, 0);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  sim::SetVersion(VER_PLATFORM_WIN32_NT, 5, 0, true);
  EXPECT_FALSE(GetVersionExW(&info));
  sim::ResetVersion();
}

// Many threads waiting, each on an event of its own: a signal wakes the one
// thread that waits on that event (the platform keeps a wait list per object;
// under Wine a wake-up cannot be seen, so this is native only).
TEST_F(KernelObjects, ASignalWakesTheWaitersOfItsObjectOnly) {
  constexpr int kWaiters = 8;
  HANDLE events[kWaiters];
  HANDLE threads[kWaiters];
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto wait = [](LPVOID event) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(event), 20000); };
  for (int i = 0; i < kWaiters; ++i) {
    threads[i] = CreateThread(nullptr, 0, wait, events[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  for (HANDLE e : events) {
    for (int spins = 0; sim::WaitingThreads(e) == 0 && spins < 10000; ++spins) Sleep(1);
    ASSERT_EQ(sim::WaitingThreads(e), 1u);
  }
  const uint64_t before = sim::WaitWakeUps();
  SetEvent(events[3]);
  // Watched without a wait of this thread's own, which would be a wake-up too.
  for (int spins = 0; sim::WaitingThreads(events[3]) != 0 && spins < 10000; ++spins) Sleep(1);
  EXPECT_EQ(sim::WaitingThreads(events[3]), 0u);
  EXPECT_EQ(sim::WaitWakeUps() - before, 1u) << "a signal woke threads that wait on other objects";
  EXPECT_EQ(WaitForSingleObject(threads[3], 5000), WAIT_OBJECT_0);
  for (HANDLE e : events) SetEvent(e);
  EXPECT_EQ(WaitForMultipleObjects(kWaiters, threads, TRUE, 5000), WAIT_OBJECT_0);
  for (int i = 0; i < kWaiters; ++i) {
    CloseHandle(threads[i]);
    CloseHandle(events[i]);
  }
}

TEST_F(KernelObjects, EventCreationCanBeMadeToFail) {
  sim::FailNth(sim::Fault::CreateEvent, 2);
  HANDLE a = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE b = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  CloseHandle(a);
}
#endif

}  // namespace
