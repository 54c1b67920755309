// The notice server under the simulation's controls: what it asks of the
// platform, and every failure it can meet, each ending with nothing left.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "notify_test_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_pipes.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"
#include "reliability/reliability_support.h"
#include "support/leak_check.h"

namespace {

using notifytest::ExpectedNotice;
using notifytest::NoticePipeName;
using notifytest::OpenPipe;
using notifytest::OpenPipeWithin;
using notifytest::ReadWithin;
using notifytest::ScopedHandle;
using notifytest::UniquePrinterName;
using notifytest::WaitReady;
using notifytest::Widen;
using notifytest::WString;

const char kSddl[] = "D:(A;OICI;GR;;;WD)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

// Threads end a moment after their handle is signalled; wait (bounded) until
// none of this test's threads run.
void ExpectThreadsBackTo(uint64_t running) {
  DWORD start = GetTickCount();
  while (sim::RunningThreads() > running && GetTickCount() - start < 2000) Sleep(1);
  EXPECT_EQ(sim::RunningThreads(), running);
}

bool ServesNotice(const WString& pipe, DWORD jobId) {
  std::array<BYTE, 100> buffer{};
  DWORD count = 0;
  if (!notifytest::ReceiveNotice(pipe, &buffer, &count) || count != 60) return false;
  auto expected = ExpectedNotice(jobId);
  return std::equal(expected.begin(), expected.end(), buffer.begin());
}

// A blocking client, so that the sweep's count covers the server's calls only.
bool ServesNoticeWithoutInjectableCalls(const WString& pipe, DWORD jobId) {
  ScopedHandle client = OpenPipe(pipe, GENERIC_READ, 0);
  if (!client.valid()) return false;
  BYTE buffer[100] = {};
  DWORD count = 0;
  if (!ReadFile(client.get(), buffer, sizeof(buffer), &count, nullptr) || count != 60) return false;
  auto expected = ExpectedNotice(jobId);
  return std::equal(expected.begin(), expected.end(), buffer);
}

// Readiness and the thread's end as the simulation sees them, so that no
// injectable wait of the test's own takes a failure meant for the server.
bool ReadyWithin(NotifyServer* server, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!sim::IsEventSignaled(server->readyEvent)) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

// The server thread's exit code once it has ended, STILL_ACTIVE if it has
// not within the time.
DWORD ExitCodeWithin(NotifyServer* server, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(server->thread, &code) && code == STILL_ACTIVE && GetTickCount() - start < timeoutMs) {
    Sleep(1);
  }
  return code;
}

// Clients come until one comes after an injected failure: a failure either
// drops one client or ends the server, so that client is served or the server
// has ended (exit code 0, no instance). A failure in the test's own read
// drops that client only. A client before any failure is served.
void ExpectServedOrEnded(NotifyServer* server, const WString& pipe, DWORD jobId) {
  for (int client = 0; client < 3; ++client) {
    const bool firedBefore = sim::FaultFired();
    const bool served = ServesNoticeWithoutInjectableCalls(pipe, jobId);
    if (!sim::FaultFired()) {
      EXPECT_TRUE(served) << "nothing failed, yet the client was not served";
    }
    if (!firedBefore) continue;
    if (!served) {
      EXPECT_EQ(ExitCodeWithin(server, 5000), 0u)
          << "a client after the failure was not served, yet the server goes on";
      EXPECT_EQ(sim::PipeInstances(pipe.c_str()), 0u);
    }
    return;
  }
}

class NotifyServerSim : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    sim::ResetPipeRecords();
    sim::ResetPipeSteering();
    threads_ = sim::RunningThreads();
  }
  void TearDown() override {
    sim::ResetPipeRecords();
    sim::ResetPipeSteering();
    EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
    ExpectThreadsBackTo(threads_);
    LeakCheckedTest::TearDown();
  }
  uint64_t threads_ = 0;
};

TEST_F(NotifyServerSim, CreatesSixteenLocalNonInheritableInstancesWithTheDescriptorOfItsTable) {
  WString printer = UniquePrinterName("arguments");
  NotifyServer* server = StartNotifyServer(printer.c_str(), 1);
  ASSERT_TRUE(WaitReady(server));
  auto calls = sim::NamedPipeCalls();
  ASSERT_EQ(calls.size(), 16u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    const sim::NamedPipeCall& c = calls[i];
    EXPECT_EQ(c.name, NoticePipeName(printer));
    // 0x40000003, and the first instance claims the name.
    EXPECT_EQ(c.openMode, i == 0 ? 0x40080003u : 0x40000003u);
    EXPECT_EQ(c.pipeMode, 6u | PIPE_REJECT_REMOTE_CLIENTS);
    EXPECT_EQ(c.maxInstances, 16u);
    EXPECT_EQ(c.outBufferSize, 4096u);
    EXPECT_EQ(c.inBufferSize, 4096u);
    EXPECT_EQ(c.defaultTimeOut, 0u);
    EXPECT_TRUE(c.hasAttributes);
    EXPECT_EQ(c.attributesLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(c.inheritHandle, FALSE);
    EXPECT_TRUE(c.hasSecurityDescriptor);
    EXPECT_EQ(c.securityDescriptorText, Widen(kSddl));
    EXPECT_EQ(c.error, 0u);
  }
  auto descriptors = sim::SecurityDescriptorCalls();
  ASSERT_EQ(descriptors.size(), 1u) << "one descriptor per server";
  EXPECT_EQ(descriptors[0].text, Widen(kSddl));
  EXPECT_EQ(descriptors[0].revision, 1u);
  EXPECT_TRUE(descriptors[0].succeeded);
  EXPECT_EQ(sim::PipeInstances(NoticePipeName(printer).c_str()), 16u);
  StopNotifyServer(server);
}

TEST_F(NotifyServerSim, ARemoteClientIsRefused) {
  WString printer = UniquePrinterName("remote");
  NotifyServer* server = StartNotifyServer(printer.c_str(), 1);
  ASSERT_TRUE(WaitReady(server));
  WString pipe = NoticePipeName(printer);
  ScopedHandle remote(sim::OpenRemotePipeClient(pipe.c_str(), GENERIC_READ, 0));
  EXPECT_FALSE(remote.valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ServesNotice(pipe, 1));
  StopNotifyServer(server);
}

// A client opens the newest instance and closes it again in the window between
// its creation and its first ConnectNamedPipe; the clients before it hold the
// instances already armed, so that it lands on the newest one.
class LeaverDuringSetup : public NotifyServerSim, public ::testing::WithParamInterface<size_t> {};

TEST_P(LeaverDuringSetup, DoesNotEndTheServer) {
  const size_t target = GetParam();
  WString printer = UniquePrinterName("leaver");
  WString pipe = NoticePipeName(printer);
  std::vector<ScopedHandle> holders;
  size_t created = 0;
  bool left = false;
  sim::SetPipeCreatedHook([&](HANDLE, const std::u16string&) {
    if (created++ != target) return;
    for (size_t i = 0; i < target; ++i) holders.push_back(OpenPipe(pipe, GENERIC_READ, FILE_FLAG_OVERLAPPED));
    ScopedHandle leaver = OpenPipe(pipe, GENERIC_READ, 0);
    left = leaver.valid();
  });
  NotifyServer* server = StartNotifyServer(printer.c_str(), 21);
  ASSERT_TRUE(WaitReady(server));
  EXPECT_TRUE(left);
  EXPECT_EQ(WaitForSingleObject(server->thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the server ended";
  EXPECT_EQ(sim::PipeInstances(pipe.c_str()), 16u);
  ASSERT_EQ(holders.size(), target);
  for (ScopedHandle& h : holders) {
    std::array<BYTE, 100> buffer{};
    auto r = ReadWithin(h.get(), buffer.data(), 100, 5000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 60u);
    h.Reset();
  }
  EXPECT_TRUE(ServesNotice(pipe, 21));
  StopNotifyServer(server);
  sim::ResetPipeRecords();  // the hook refers to this frame
}

INSTANTIATE_TEST_SUITE_P(Instances, LeaverDuringSetup, ::testing::Values(0u, 1u, 7u, 15u));

struct StartFailure {
  const char* name;
  sim::Fault fault;
  uint64_t nth;
};

class StartFails : public NotifyServerSim, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFails, GivesNullAndLeavesNothing) {
  sim::FailNth(GetParam().fault, GetParam().nth);
  WString printer = UniquePrinterName("start fails");
  EXPECT_EQ(StartNotifyServer(printer.c_str(), 1), nullptr);
  EXPECT_TRUE(sim::FaultFired());
  if (GetParam().fault != sim::Fault::CreateThread) {
    EXPECT_EQ(sim::CallCount(sim::Fault::CreateThread), 0u) << "a thread was asked for";
  }
  EXPECT_TRUE(sim::NamedPipeCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, StartFails,
                         ::testing::Values(StartFailure{"Record", sim::Fault::Alloc, 1},
                                           StartFailure{"StopEvent", sim::Fault::CreateEvent, 1},
                                           StartFailure{"ReadyEvent", sim::Fault::CreateEvent, 2},
                                           StartFailure{"Thread", sim::Fault::CreateThread, 1}),
                         [](const ::testing::TestParamInfo<StartFailure>& info) {
                           return std::string(info.param.name);
                         });

struct SetupFailure {
  const char* name;
  sim::Fault fault;
  uint64_t nth;
  size_t instancesAsked;  // CreateNamedPipeW calls before the thread gave up
};

class SetupFails : public NotifyServerSim, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(SetupFails, EndsTheThreadWhichClosesWhatItMadeAndSignalsReady) {
  const SetupFailure& c = GetParam();
  sim::FailNth(c.fault, c.nth);
  WString printer = UniquePrinterName("setup fails");
  NotifyServer* server = StartNotifyServer(printer.c_str(), 1);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(WaitReady(server));
  EXPECT_EQ(WaitForSingleObject(server->thread, 5000), WAIT_OBJECT_0) << "the thread goes on";
  EXPECT_TRUE(sim::FaultFired());
  EXPECT_EQ(sim::NamedPipeCalls().size(), c.instancesAsked);
  EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
  // Only the record, its thread handle and its two events remain.
  EXPECT_EQ(sim::OutstandingHandles(sim::HandleKind::Event), 2u);
  EXPECT_EQ(sim::OutstandingHandles(sim::HandleKind::Pipe), 0u);
  DWORD error = 0;
  EXPECT_FALSE(OpenPipe(NoticePipeName(printer), GENERIC_READ, 0, &error).valid());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  StopNotifyServer(server);
}

INSTANTIATE_TEST_SUITE_P(Steps, SetupFails,
                         ::testing::Values(SetupFailure{"SecurityDescriptor", sim::Fault::SecurityDescriptor, 1, 0},
                                           SetupFailure{"DescriptorMemory", sim::Fault::Alloc, 2, 0},
                                           SetupFailure{"FirstSlotEvent", sim::Fault::CreateEvent, 3, 0},
                                           SetupFailure{"EighthSlotEvent", sim::Fault::CreateEvent, 10, 7},
                                           SetupFailure{"LastSlotEvent", sim::Fault::CreateEvent, 18, 15},
                                           SetupFailure{"FirstInstance", sim::Fault::CreateNamedPipe, 1, 1},
                                           SetupFailure{"NinthInstance", sim::Fault::CreateNamedPipe, 9, 9},
                                           SetupFailure{"LastInstance", sim::Fault::CreateNamedPipe, 16, 16},
                                           SetupFailure{"FirstArming", sim::Fault::ConnectNamedPipe, 1, 1},
                                           SetupFailure{"LastArming", sim::Fault::ConnectNamedPipe, 16, 16}),
                         [](const ::testing::TestParamInfo<SetupFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(NotifyServerSim, ReArmingFailureAfterAClientEndsTheServer) {
  WString printer = UniquePrinterName("re-arm");
  NotifyServer* server = StartNotifyServer(printer.c_str(), 4);
  ASSERT_TRUE(WaitReady(server));
  sim::FailNth(sim::Fault::ConnectNamedPipe, 1);
  EXPECT_TRUE(ServesNotice(NoticePipeName(printer), 4));
  EXPECT_EQ(WaitForSingleObject(server->thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(sim::FaultFired());
  EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
  StopNotifyServer(server);
}

// Every call of every kind failing in turn while a client leaves the first
// instance before its first connect, so that the instance is disconnected and
// armed again (ERROR_NO_DATA): the re-arm's own failures end the setup.
TEST_F(NotifyServerSim, EveryCallFailingInTurnAroundAReArmedInstanceEndsCleanly) {
  const qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    qvxtest::ResetSimulation();
    sim::ResetPipeRecords();
    WString printer = UniquePrinterName("re-armed");
    WString pipe = NoticePipeName(printer);
    bool first = true;
    bool left = false;
    sim::SetPipeCreatedHook([&](HANDLE, const std::u16string&) {
      if (!first) return;
      first = false;
      ScopedHandle leaver = OpenPipe(pipe, GENERIC_READ, 0);
      left = leaver.valid();
    });
    sim::FailNthOfAllKinds(n);
    NotifyServer* server = StartNotifyServer(printer.c_str(), static_cast<DWORD>(n));
    uint64_t arms = 0;
    if (server != nullptr) {
      const bool ready = ReadyWithin(server, 5000);
      EXPECT_TRUE(ready || sim::FaultFired()) << "the server never got ready";
      arms = sim::CallCount(sim::Fault::ConnectNamedPipe);
      if (sim::PipeInstances(pipe.c_str()) == 16) ExpectServedOrEnded(server, pipe, static_cast<DWORD>(n));
      StopNotifyServer(server);
    }
    const bool fired = sim::FaultFired();
    sim::ResetFaults();
    sim::ResetPipeRecords();  // the hook refers to this frame
    EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
    EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
    if (!fired) {
      ASSERT_NE(server, nullptr);
      EXPECT_TRUE(left) << "no client left the first instance";
      EXPECT_EQ(arms, 17u) << "the first instance was not armed a second time";
      break;
    }
    ASSERT_LT(n, 1000u);
    if (HasFailure()) return;
  }
  reliability::RecordFigure("failure_points", n);
}

// A failure met while serving, after all 16 instances are armed: it either
// ends the server or drops the one client, by where it happens.
struct ServingFailure {
  const char* name;
  sim::Fault fault;
  bool endsTheServer;
  bool clientServed;  // the client in whose service it fails gets its notice
};

class ServingFails : public NotifyServerSim, public ::testing::WithParamInterface<ServingFailure> {};

TEST_P(ServingFails, EndsTheServerOrDropsTheClient) {
  const ServingFailure& c = GetParam();
  WString printer = UniquePrinterName("serving fails");
  WString pipe = NoticePipeName(printer);
  NotifyServer* server = StartNotifyServer(printer.c_str(), 9);
  ASSERT_TRUE(ReadyWithin(server, 5000));
  sim::FailNth(c.fault, 1);
  // A wait failure needs no client; the others fail in its service.
  if (c.fault != sim::Fault::WaitForMultipleObjects) {
    EXPECT_EQ(ServesNoticeWithoutInjectableCalls(pipe, 9), c.clientServed);
  }
  if (c.endsTheServer) {
    EXPECT_EQ(ExitCodeWithin(server, 5000), 0u) << "the server goes on";
    EXPECT_EQ(sim::PipeInstances(pipe.c_str()), 0u);
  } else {
    EXPECT_TRUE(ServesNoticeWithoutInjectableCalls(pipe, 9)) << "the next client is not served";
    EXPECT_EQ(ExitCodeWithin(server, 0), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(sim::PipeInstances(pipe.c_str()), 16u);
  }
  EXPECT_TRUE(sim::FaultFired());
  StopNotifyServer(server);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServingFails,
    ::testing::Values(ServingFailure{"WaitFails", sim::Fault::WaitForMultipleObjects, true, false},
                      ServingFailure{"ConnectCompletesWithAFailure", sim::Fault::GetOverlappedResult, true, false},
                      ServingFailure{"WriteFails", sim::Fault::WriteFile, false, false},
                      ServingFailure{"DisconnectFails", sim::Fault::DisconnectNamedPipe, true, true}),
    [](const ::testing::TestParamInfo<ServingFailure>& info) { return std::string(info.param.name); });

// Until `calls` calls of the kind have been made, within the time.
bool CallsReachWithin(sim::Fault kind, uint64_t calls, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (sim::CallCount(kind) < calls) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

// Until the server's first write has returned, gone pending or not: the
// server's next wait begins only after it. A client read already waiting when
// the write comes in takes the bytes at once, and a write meant to go pending
// would not.
bool ServerWroteAndWaitsWithin(DWORD timeoutMs) {
  if (!CallsReachWithin(sim::Fault::WriteFile, 1, timeoutMs)) return false;
  const uint64_t waits = sim::CallCount(sim::Fault::WaitForMultipleObjects);
  return CallsReachWithin(sim::Fault::WaitForMultipleObjects, waits + 1, timeoutMs);
}

// Until a server instance of the pipe has a read outstanding.
bool ServerReadsWithin(const WString& pipe, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (sim::PendingServerReads(pipe.c_str()) == 0) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

// The notice's write waits for the client's read: the outstanding write
// completes with 60 bytes, the read follows, and the client's close re-arms
// the instance.
TEST_F(NotifyServerSim, AWriteThatGoesPendingCompletesAndTheClientIsServed) {
  sim::SetPendingServerWrites(true);
  WString printer = UniquePrinterName("pending write");
  WString pipe = NoticePipeName(printer);
  NotifyServer* server = StartNotifyServer(printer.c_str(), 12);
  ASSERT_TRUE(ReadyWithin(server, 5000));
  sim::ResetFaults();
  {
    ScopedHandle client = OpenPipe(pipe, GENERIC_READ, 0);
    ASSERT_TRUE(client.valid());
    // The client reads only once the server has written: the write waits.
    ASSERT_TRUE(ServerWroteAndWaitsWithin(5000)) << "the server did not write";
    BYTE buffer[100] = {};
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(client.get(), buffer, sizeof(buffer), &count, nullptr));
    auto expected = ExpectedNotice(12);
    EXPECT_EQ(count, 60u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer));
    // The server's read follows the write's outcome (the connect's, then the
    // write's). The client closes only once that read is outstanding: a close
    // that came before the read had begun would fail the read at once, with no
    // outcome to ask for.
    EXPECT_TRUE(ServerReadsWithin(pipe, 5000)) << "the server did not read";
    EXPECT_EQ(sim::CallCount(sim::Fault::ReadFile), 2u) << "the client's read and the server's";
    EXPECT_EQ(sim::CallCount(sim::Fault::GetOverlappedResult), 2u) << "the write did not go pending";
  }
  EXPECT_TRUE(CallsReachWithin(sim::Fault::GetOverlappedResult, 3, 5000))
      << "outcomes asked for: " << sim::CallCount(sim::Fault::GetOverlappedResult);
  EXPECT_TRUE(CallsReachWithin(sim::Fault::ConnectNamedPipe, 1, 5000)) << "the instance was not re-armed";
  EXPECT_TRUE(ServesNoticeWithoutInjectableCalls(pipe, 12));
  EXPECT_EQ(ExitCodeWithin(server, 0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(sim::PipeInstances(pipe.c_str()), 16u);
  StopNotifyServer(server);
}

// A write of fewer than 60 bytes, at once or after going pending, drops that
// client; the server goes on and serves the next one in full.
class ShortWrite : public NotifyServerSim, public ::testing::WithParamInterface<bool> {};

TEST_P(ShortWrite, DropsTheClientAndTheServerGoesOn) {
  sim::SetPendingServerWrites(GetParam());
  WString printer = UniquePrinterName("short write");
  WString pipe = NoticePipeName(printer);
  NotifyServer* server = StartNotifyServer(printer.c_str(), 13);
  ASSERT_TRUE(ReadyWithin(server, 5000));
  sim::ResetFaults();
  sim::SetPipeWriteLimit(59);
  {
    ScopedHandle client = OpenPipe(pipe, GENERIC_READ, 0);
    ASSERT_TRUE(client.valid());
    // The client reads only once the server has written, so that a write
    // that may go pending does.
    ASSERT_TRUE(ServerWroteAndWaitsWithin(5000)) << "the server did not write";
    BYTE buffer[100] = {};
    DWORD count = 0;
    // The 59 bytes, or nothing when the drop came first; never a read for ever.
    if (ReadFile(client.get(), buffer, sizeof(buffer), &count, nullptr)) {
      EXPECT_EQ(count, 59u);
    }
    // The drop disconnects the client: its next read fails.
    EXPECT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &count, nullptr));
  }
  sim::SetPipeWriteLimit(0);
  EXPECT_TRUE(CallsReachWithin(sim::Fault::DisconnectNamedPipe, 1, 5000)) << "the client was not dropped";
  EXPECT_EQ(sim::CallCount(sim::Fault::ReadFile), 2u) << "the server read after a short write";
  // The connect's outcome, and the pending write's.
  EXPECT_EQ(sim::CallCount(sim::Fault::GetOverlappedResult), GetParam() ? 2u : 1u);
  EXPECT_TRUE(ServesNoticeWithoutInjectableCalls(pipe, 13));
  EXPECT_EQ(ExitCodeWithin(server, 0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(sim::PipeInstances(pipe.c_str()), 16u);
  StopNotifyServer(server);
}

INSTANTIATE_TEST_SUITE_P(Writes, ShortWrite, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "after_going_pending" : "at_once");
});

// Waits that fail tell nothing of the thread: the stop still returns only
// once the thread has ended (its instances closed), never releasing the
// record under a thread that runs on.
TEST_F(NotifyServerSim, StopWhoseWaitsFailStillAwaitsTheThreadsEnd) {
  WString printer = UniquePrinterName("waits fail");
  NotifyServer* server = StartNotifyServer(printer.c_str(), 14);
  ASSERT_TRUE(ReadyWithin(server, 5000));
  sim::FailAlways(sim::Fault::WaitForSingleObject, true);
  StopNotifyServer(server);
  EXPECT_GE(sim::CallCount(sim::Fault::WaitForSingleObject), 2u);
  sim::ResetFaults();
  EXPECT_EQ(sim::PipeInstancesTotal(), 0u) << "the stop returned while the thread ran";
}

TEST_F(NotifyServerSim, StopGoesOnWhenTheServerIsNotReadyInTime) {
  WString printer = UniquePrinterName("slow setup");
  // The first instance takes longer than StopNotifyServer waits for readiness.
  bool first = true;
  sim::SetPipeCreatedHook([&](HANDLE, const std::u16string&) {
    if (first) Sleep(4500);
    first = false;
  });
  NotifyServer* server = StartNotifyServer(printer.c_str(), 1);
  ASSERT_NE(server, nullptr);
  StopNotifyServer(server);
  // The thread finished its setup, then saw the stop at its first pass.
  EXPECT_EQ(sim::NamedPipeCalls().size(), 16u);
  sim::ResetPipeRecords();
}

// Fails the 1st, 2nd, ... injectable call (allocations, events, the thread,
// the descriptor, the instances, their arming) until a run injects nothing.
// Every run gives no server or a server that serves or has ended; nothing is
// left after StopNotifyServer.
TEST_F(NotifyServerSim, EveryInjectedFailureEndsCleanly) {
  const qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing injectable call " + std::to_string(n));
    qvxtest::ResetSimulation();
    sim::ResetPipeRecords();
    sim::FailNthAny(n);
    WString printer = UniquePrinterName("sweep");
    NotifyServer* server = StartNotifyServer(printer.c_str(), static_cast<DWORD>(n));
    if (server != nullptr) {
      ASSERT_TRUE(WaitReady(server));
      // Ready with its instances: it serves. Ready without: its setup failed.
      if (sim::PipeInstances(NoticePipeName(printer).c_str()) == 16) {
        EXPECT_TRUE(ServesNoticeWithoutInjectableCalls(NoticePipeName(printer), static_cast<DWORD>(n)));
      }
      StopNotifyServer(server);
    }
    bool fired = sim::FaultFired();
    EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
    EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
    if (!fired) {
      EXPECT_NE(server, nullptr);
      EXPECT_GT(n, 50u) << "fewer injectable calls than the server makes";
      reliability::RecordFigure("failure_points", n);
      break;
    }
    ASSERT_LT(n, 1000u);
  }
}

// The kinds that the any-call sweep leaves out (waits, signals, pipe I/O and
// its cancel), each call failing in turn, around one client and a second.
// The server ends with nothing left or serves the next client in full; a
// failed signal of readyEvent only makes StopNotifyServer wait its 4 s.
TEST_F(NotifyServerSim, EveryCallOfTheLaterKindsFailingInTurnEndsCleanly) {
  const sim::Fault kinds[] = {sim::Fault::WaitForSingleObject,
                              sim::Fault::WaitForMultipleObjects,
                              sim::Fault::SetEvent,
                              sim::Fault::ResetEvent,
                              sim::Fault::ReadFile,
                              sim::Fault::WriteFile,
                              sim::Fault::GetOverlappedResult,
                              sim::Fault::DisconnectNamedPipe,
                              sim::Fault::CancelIo};
  const qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  uint64_t points = 0;
  for (sim::Fault kind : kinds) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(sim::FaultName(kind)) + " call " + std::to_string(n));
      qvxtest::ResetSimulation();
      sim::ResetPipeRecords();
      sim::FailNth(kind, n);
      points++;
      WString printer = UniquePrinterName("later kinds");
      WString pipe = NoticePipeName(printer);
      NotifyServer* server = StartNotifyServer(printer.c_str(), static_cast<DWORD>(n));
      ASSERT_NE(server, nullptr);
      const bool ready = ReadyWithin(server, 5000);
      EXPECT_TRUE(ready || kind == sim::Fault::SetEvent) << "the server never got ready";
      if (sim::PipeInstances(pipe.c_str()) == 16) ExpectServedOrEnded(server, pipe, static_cast<DWORD>(n));
      StopNotifyServer(server);
      const bool fired = sim::FaultFired();
      sim::ResetFaults();
      EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
      EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
      if (!fired) break;
      ASSERT_LT(n, 200u);
      if (HasFailure()) return;
    }
  }
  reliability::RecordFigure("failure_points", points);
}

}  // namespace
