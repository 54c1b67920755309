// Named-pipe behaviour the notice server relies on. The same cases run
// against Wine's implementation, which keeps the simulation honest.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notify_test_support.h"
#include "platform/win32.h"
#include "support/leak_check.h"

namespace {

using notifytest::OpenPipe;
using notifytest::ReadWithin;
using notifytest::ScopedHandle;
using notifytest::WString;

const DWORD kServerOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
const DWORD kMessagePipe = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
// ERROR_HANDLES_CLOSED, which not every SDK's headers name.
const DWORD kHandlesClosed = 676;

class PipeSemantics : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    static std::atomic<unsigned> counter{0};
    name_ = notifytest::Widen("\\\\.\\pipe\\qvx semantics " + std::to_string(GetCurrentProcessId()) + "." +
                              std::to_string(counter.fetch_add(1)));
  }

  ScopedHandle Server(DWORD maxInstances = 4, DWORD mode = kMessagePipe, DWORD outBytes = 4096) {
    return ScopedHandle(CreateNamedPipeW(name_.c_str(), kServerOpen, mode, maxInstances, outBytes, 4096, 0, nullptr));
  }
  ScopedHandle Client(DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD* error = nullptr) {
    return OpenPipe(name_, access, FILE_FLAG_OVERLAPPED, error);
  }

  static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
  // Writes synchronously through an overlapped handle.
  static BOOL WriteNow(HANDLE h, const void* data, DWORD size, DWORD* written = nullptr) {
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD count = 0;
    BOOL ok = WriteFile(h, data, size, &count, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &count, TRUE);
    if (written != nullptr) *written = count;
    return ok;
  }

  WString name_;
};

// An OVERLAPPED with its own manual-reset event.
struct Overlapped {
  explicit Overlapped(BOOL signalled = FALSE) : event(CreateEventW(nullptr, TRUE, signalled, nullptr)) {
    ov.hEvent = event.get();
  }
  ScopedHandle event;
  OVERLAPPED ov{};
};

TEST_F(PipeSemantics, OverlappedConnectPendsWithItsEventResetUntilAClientOpens) {
  ScopedHandle server = Server();
  ASSERT_TRUE(server.valid());
  Overlapped connect(TRUE);
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(Signalled(connect.event.get()));
  DWORD count = 99;
  EXPECT_FALSE(GetOverlappedResult(server.get(), &connect.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  ScopedHandle client = Client(GENERIC_READ);
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(Signalled(connect.event.get()));
  EXPECT_TRUE(GetOverlappedResult(server.get(), &connect.ov, &count, FALSE));
  EXPECT_EQ(count, 0u);
}

TEST_F(PipeSemantics, ConnectAfterTheClientCameGivesPipeConnectedAndLeavesTheEventReset) {
  ScopedHandle server = Server();
  ScopedHandle client = Client(GENERIC_READ);
  ASSERT_TRUE(client.valid());
  Overlapped connect(TRUE);
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  EXPECT_FALSE(Signalled(connect.event.get()));
}

TEST_F(PipeSemantics, ConnectAfterTheClientCameAndLeftGivesNoDataUntilDisconnected) {
  ScopedHandle server = Server();
  Client(GENERIC_READ).Reset();
  Overlapped connect;
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_FALSE(Signalled(connect.event.get()));

  EXPECT_TRUE(DisconnectNamedPipe(server.get()));
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ScopedHandle next = Client(GENERIC_READ);
  ASSERT_TRUE(next.valid());
  DWORD count = 0;
  EXPECT_TRUE(GetOverlappedResult(server.get(), &connect.ov, &count, FALSE));
}

TEST_F(PipeSemantics, ClientOpenFailsWhileNoInstanceListensOrNoneExists) {
  DWORD error = 0;
  EXPECT_FALSE(Client(GENERIC_READ, &error).valid());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  ScopedHandle server = Server(1);
  ScopedHandle first = Client(GENERIC_READ);
  ASSERT_TRUE(first.valid());
  EXPECT_FALSE(Client(GENERIC_READ, &error).valid()) << "the only instance is taken";
  EXPECT_EQ(error, ERROR_PIPE_BUSY);
  ScopedHandle beyond = Server(1);
  EXPECT_FALSE(beyond.valid()) << "past the instance limit";
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  first.Reset();
  ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  EXPECT_FALSE(Client(GENERIC_READ, &error).valid()) << "a disconnected instance does not listen";
  EXPECT_EQ(error, ERROR_PIPE_BUSY);
  Overlapped connect;
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(Client(GENERIC_READ).valid());

  server.Reset();
  EXPECT_FALSE(Client(GENERIC_READ, &error).valid());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// What a status monitor that finds every instance busy waits with.
TEST_F(PipeSemantics, WaitNamedPipeReturnsOnceAnInstanceListens) {
  EXPECT_FALSE(WaitNamedPipeW(name_.c_str(), 10));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "no instance of the name";

  ScopedHandle server = Server(1);
  ASSERT_TRUE(server.valid());
  EXPECT_TRUE(WaitNamedPipeW(name_.c_str(), 10)) << "a fresh instance listens";
  ScopedHandle first = Client(GENERIC_READ);
  ASSERT_TRUE(first.valid());
  EXPECT_FALSE(WaitNamedPipeW(name_.c_str(), 20)) << "the only instance is taken";
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // The instance is armed again on another thread while (or before) this one
  // waits: either way the wait ends with the instance listening.
  first.Reset();
  ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  Overlapped connect;
  std::thread rearm([&] { ConnectNamedPipe(server.get(), &connect.ov); });
  EXPECT_TRUE(WaitNamedPipeW(name_.c_str(), 10000));
  rearm.join();
  EXPECT_TRUE(Client(GENERIC_READ).valid());
}

TEST_F(PipeSemantics, ClientsGoToInstancesInTheOrderTheyBeganListening) {
  ScopedHandle servers[3] = {Server(), Server(), Server()};
  Overlapped connects[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(servers[i].valid());
    EXPECT_FALSE(ConnectNamedPipe(servers[i].get(), &connects[i].ov));
  }
  auto connectedSlot = [&connects]() {
    int found = -1;
    for (int i = 0; i < 3; ++i) {
      if (WaitForSingleObject(connects[i].event.get(), 0) == WAIT_OBJECT_0) {
        EXPECT_EQ(found, -1) << "one client, one instance";
        found = i;
        ResetEvent(connects[i].event.get());
      }
    }
    return found;
  };
  ScopedHandle a = Client(GENERIC_READ);
  EXPECT_EQ(connectedSlot(), 0);
  ScopedHandle b = Client(GENERIC_READ);
  EXPECT_EQ(connectedSlot(), 1);
  // Instance 0 listens again after instance 2 did.
  a.Reset();
  ASSERT_TRUE(DisconnectNamedPipe(servers[0].get()));
  EXPECT_FALSE(ConnectNamedPipe(servers[0].get(), &connects[0].ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ScopedHandle c = Client(GENERIC_READ);
  EXPECT_EQ(connectedSlot(), 2);
  ScopedHandle d = Client(GENERIC_READ);
  EXPECT_EQ(connectedSlot(), 0);
}

TEST_F(PipeSemantics, InMessageModeOneReadTakesOneMessageAndAShortReadLeavesTheRest) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr));
  std::vector<BYTE> message(60);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<BYTE>(i + 1);
  ASSERT_TRUE(WriteNow(server.get(), message.data(), 60));
  ASSERT_TRUE(WriteNow(server.get(), "0123456789", 10));

  BYTE buffer[100] = {};
  auto r = ReadWithin(client.get(), buffer, 20, 2000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_MORE_DATA);
  EXPECT_EQ(r.count, 20u);
  r = ReadWithin(client.get(), buffer + 20, 80, 2000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 40u) << "the rest of the first message, not the second";
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 60), message);
  r = ReadWithin(client.get(), buffer, 100, 2000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 10u);
}

TEST_F(PipeSemantics, AClientStartsInByteModeAndReadsAcrossMessages) {
  ScopedHandle server = Server();
  ScopedHandle client = Client(GENERIC_READ);
  ASSERT_TRUE(WriteNow(server.get(), "abc", 3));
  ASSERT_TRUE(WriteNow(server.get(), "defgh", 5));
  char buffer[100] = {};
  auto r = ReadWithin(client.get(), buffer, 2, 2000);
  EXPECT_TRUE(r.ok) << "a short read in byte mode is no error";
  EXPECT_EQ(r.count, 2u);
  r = ReadWithin(client.get(), buffer + 2, 98, 2000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 6u);
  EXPECT_EQ(std::string(buffer), "abcdefgh");
}

TEST_F(PipeSemantics, ByteTypePipeRefusesMessageReadMode) {
  ScopedHandle bad(
      CreateNamedPipeW(name_.c_str(), kServerOpen, PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr));
  EXPECT_FALSE(bad.valid());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ScopedHandle server = Server(1, PIPE_TYPE_BYTE);
  ScopedHandle client = Client();
  DWORD mode = PIPE_READMODE_MESSAGE;
  EXPECT_FALSE(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PipeSemantics, OverlappedWriteCompletesAtOnceWithinTheBufferAndPendsBeyondIt) {
  ScopedHandle server = Server();
  ScopedHandle client = Client(GENERIC_READ);
  Overlapped write;
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(server.get(), "sixty bytes would do", 20, &count, &write.ov));
  EXPECT_EQ(count, 20u);
  EXPECT_TRUE(Signalled(write.event.get())) << "a completion at once also sets the event";
  std::vector<BYTE> sink(100);
  ASSERT_EQ(ReadWithin(client.get(), sink.data(), 100, 2000).count, 20u);

  std::vector<BYTE> big(65536, 0x5A);
  EXPECT_FALSE(WriteFile(server.get(), big.data(), 65536, &count, &write.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(server.get(), &write.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  std::vector<BYTE> received(70000);
  DWORD total = 0;
  while (total < 65536) {
    auto r = ReadWithin(client.get(), received.data() + total, 70000 - total, 2000);
    ASSERT_TRUE(r.completed && r.ok);
    total += r.count;
  }
  EXPECT_EQ(total, 65536u);
  ASSERT_EQ(WaitForSingleObject(write.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server.get(), &write.ov, &count, FALSE));
  EXPECT_EQ(count, 65536u);
}

TEST_F(PipeSemantics, PendingReadCompletesWithTheDataOrWithBrokenPipeWhenTheClientCloses) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  BYTE buffer[520];
  Overlapped read;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(server.get(), buffer, sizeof(buffer), &count, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(WriteNow(client.get(), "hello", 5));
  ASSERT_EQ(WaitForSingleObject(read.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server.get(), &read.ov, &count, FALSE));
  EXPECT_EQ(count, 5u);

  EXPECT_FALSE(ReadFile(server.get(), buffer, sizeof(buffer), &count, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  client.Reset();
  ASSERT_EQ(WaitForSingleObject(read.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(server.get(), &read.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(PipeSemantics, AfterTheServerClosesTheClientReadsWhatIsLeftThenFindsThePipeBroken) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  ASSERT_TRUE(WriteNow(server.get(), "0123456789", 10));
  server.Reset();
  char buffer[100];
  auto r = ReadWithin(client.get(), buffer, 100, 2000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 10u);
  r = ReadWithin(client.get(), buffer, 100, 2000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteNow(client.get(), "x", 1));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(PipeSemantics, AfterTheClientClosesTheServerReadsWhatIsLeftThenFindsThePipeBroken) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  ASSERT_TRUE(WriteNow(client.get(), "0123456789", 10));
  client.Reset();
  char buffer[100];
  auto r = ReadWithin(server.get(), buffer, 100, 2000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 10u);
  r = ReadWithin(server.get(), buffer, 100, 2000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteNow(server.get(), "x", 1));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  Overlapped connect;
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(PipeSemantics, DisconnectDiscardsUnreadDataAndFailsPendingOperations) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  ASSERT_TRUE(WriteNow(server.get(), "unread", 6));
  BYTE buffer[100];
  Overlapped serverRead;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(server.get(), buffer, sizeof(buffer), &count, &serverRead.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

  EXPECT_TRUE(DisconnectNamedPipe(server.get()));
  ASSERT_EQ(WaitForSingleObject(serverRead.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(server.get(), &serverRead.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  auto r = ReadWithin(client.get(), buffer, 100, 2000);
  EXPECT_FALSE(r.ok) << "the unread data went with the connection";
  EXPECT_EQ(r.error, ERROR_PIPE_NOT_CONNECTED);
  EXPECT_FALSE(WriteNow(client.get(), "x", 1));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  r = ReadWithin(server.get(), buffer, 100, 2000);
  EXPECT_EQ(r.error, ERROR_PIPE_NOT_CONNECTED);
}

TEST_F(PipeSemantics, DisconnectFailsAClientsPendingRead) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  BYTE buffer[100];
  Overlapped read;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &count, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(DisconnectNamedPipe(server.get()));
  ASSERT_EQ(WaitForSingleObject(read.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(client.get(), &read.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
}

TEST_F(PipeSemantics, CancelIoEndsPendingOperationsWithOperationAborted) {
  ScopedHandle server = Server();
  ScopedHandle client = Client();
  BYTE buffer[100];
  Overlapped read;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &count, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(client.get()));
  ASSERT_EQ(WaitForSingleObject(read.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(client.get(), &read.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  std::vector<BYTE> big(65536);
  Overlapped write;
  EXPECT_FALSE(WriteFile(server.get(), big.data(), 65536, &count, &write.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(server.get()));
  ASSERT_EQ(WaitForSingleObject(write.event.get(), 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(server.get(), &write.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  auto r = ReadWithin(client.get(), buffer, 100, 50);
  EXPECT_FALSE(r.completed) << "the cancelled write left nothing to read";
}

TEST_F(PipeSemantics, CancelIoEndsAPendingConnectAndTheInstanceStillTakesAClient) {
  ScopedHandle server = Server();
  Overlapped connect;
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_TRUE(CancelIo(server.get()));
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(server.get(), &connect.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  ScopedHandle client = Client(GENERIC_READ);
  EXPECT_TRUE(client.valid());
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
}

TEST_F(PipeSemantics, AHandleIsSignalledUntilAnOperationBeginsAndAgainWhenOneWithoutAnEventEnds) {
  ScopedHandle server = Server();
  EXPECT_TRUE(Signalled(server.get())) << "a new handle is signalled";
  Overlapped connect;
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &connect.ov));
  EXPECT_FALSE(Signalled(server.get())) << "an operation began";
  ScopedHandle client = Client();
  ASSERT_TRUE(Signalled(connect.event.get()));
  EXPECT_FALSE(Signalled(server.get())) << "the connect's own event was signalled instead";

  DWORD count = 0;
  Overlapped write;
  EXPECT_TRUE(Signalled(client.get()));
  ASSERT_TRUE(WriteFile(client.get(), "ab", 2, &count, &write.ov));
  EXPECT_FALSE(Signalled(client.get())) << "even an operation that completes at once resets it";
  OVERLAPPED eventless{};
  ASSERT_TRUE(WriteFile(client.get(), "cd", 2, &count, &eventless));
  EXPECT_TRUE(Signalled(client.get()));

  BYTE buffer[16];
  ASSERT_EQ(ReadWithin(server.get(), buffer, sizeof(buffer), 2000).count, 2u);
  ASSERT_EQ(ReadWithin(server.get(), buffer, sizeof(buffer), 2000).count, 2u);
  OVERLAPPED read{};
  EXPECT_FALSE(ReadFile(server.get(), buffer, sizeof(buffer), &count, &read));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(server.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(WriteNow(client.get(), "xyz", 3));
  EXPECT_EQ(WaitForSingleObject(server.get(), 2000), WAIT_OBJECT_0) << "the read without an event ended";
  EXPECT_TRUE(GetOverlappedResult(server.get(), &read, &count, FALSE));
  EXPECT_EQ(count, 3u);
}

TEST_F(PipeSemantics, ASecondConnectWhileOneIsPendingPendsBesideItAndTheClientCompletesBoth) {
  ScopedHandle server = Server();
  Overlapped first;
  Overlapped second(TRUE);
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &first.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &second.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(Signalled(second.event.get()));
  ScopedHandle client = Client(GENERIC_READ);
  ASSERT_TRUE(client.valid());
  DWORD count = 99;
  for (Overlapped* connect : {&first, &second}) {
    EXPECT_TRUE(Signalled(connect->event.get()));
    EXPECT_TRUE(GetOverlappedResult(server.get(), &connect->ov, &count, FALSE));
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(PipeSemantics, CancelIoAndTheCloseEndEveryPendingConnect) {
  ScopedHandle server = Server();
  Overlapped connects[2];
  DWORD count = 0;
  for (DWORD expected : {static_cast<DWORD>(ERROR_OPERATION_ABORTED), kHandlesClosed}) {
    for (Overlapped& c : connects) {
      EXPECT_FALSE(ConnectNamedPipe(server.get(), &c.ov));
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    if (expected == ERROR_OPERATION_ABORTED) {
      EXPECT_TRUE(CancelIo(server.get()));
    } else {
      EXPECT_FALSE(DisconnectNamedPipe(server.get()));
      EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING) << "a listening instance has nothing to disconnect";
      server.Reset();
    }
    for (Overlapped& c : connects) {
      ASSERT_TRUE(Signalled(c.event.get()));
      EXPECT_FALSE(GetOverlappedResult(server.get(), &c.ov, &count, FALSE));
      EXPECT_EQ(GetLastError(), expected);
    }
  }
}

// What GetOverlappedResult gives through a handle value that was closed: the
// outcome the OVERLAPPED holds, as long as it need not wait on the handle.
TEST_F(PipeSemantics, AClosedHandlesOutcomesStayReadableAndItsPendingTransfersFindThePipeBroken) {
  HANDLE server = CreateNamedPipeW(name_.c_str(), kServerOpen, kMessagePipe, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ScopedHandle serverOwner(server);
  HANDLE client = Client().Release();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ScopedHandle clientOwner(client);
  BYTE buffer[64];
  DWORD count = 0;
  Overlapped done;
  ASSERT_TRUE(WriteNow(client, "abcd", 4));
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &count, &done.ov));
  Overlapped clientRead;
  EXPECT_FALSE(ReadFile(client, buffer, sizeof(buffer), &count, &clientRead.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  Overlapped serverRead;
  EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &count, &serverRead.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  clientOwner.Reset();
  serverOwner.Reset();
  for (BOOL wait : {FALSE, TRUE}) {
    count = 0;
    EXPECT_TRUE(GetOverlappedResult(server, &done.ov, &count, wait)) << "error " << GetLastError();
    EXPECT_EQ(count, 4u);
    const std::pair<HANDLE, Overlapped*> reads[] = {{client, &clientRead}, {server, &serverRead}};
    for (const std::pair<HANDLE, Overlapped*>& read : reads) {
      ASSERT_EQ(WaitForSingleObject(read.second->event.get(), 2000), WAIT_OBJECT_0);
      EXPECT_FALSE(GetOverlappedResult(read.first, &read.second->ov, &count, wait));
      EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    }
  }
  OVERLAPPED pending{};
  pending.Internal = static_cast<ULONG_PTR>(0x103);  // as an operation still under way leaves it
  EXPECT_FALSE(GetOverlappedResult(server, &pending, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
}

TEST_F(PipeSemantics, SecurityDescriptorFromSddlIsOneLocalBlock) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      TEXT("D:(A;OICI;GR;;;WD)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)"), SDDL_REVISION_1, &descriptor, &size));
  EXPECT_NE(descriptor, nullptr);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(LocalFree(descriptor), nullptr);
}

struct BadSddlCase {
  const char* name;
  const WCHAR* text;
  DWORD revision;
  DWORD error;
};

class BadSddl : public qvxtest::LeakCheckedTestWithParam<BadSddlCase> {};

TEST_P(BadSddl, FailsWithTheReason) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_FALSE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(GetParam().text, GetParam().revision, &descriptor, nullptr));
  EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSddl,
    ::testing::Values(BadSddlCase{"UnknownRevision", TEXT("D:(A;OICI;GR;;;WD)"), 2, ERROR_UNKNOWN_REVISION},
                      BadSddlCase{"Garbage", TEXT("garbage("), SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
                      BadSddlCase{"NullText", nullptr, SDDL_REVISION_1, ERROR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<BadSddlCase>& info) { return std::string(info.param.name); });

}  // namespace
