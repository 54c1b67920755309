// The job notice pipe server as a status monitor sees it, natively and under
// Wine; natively also what the simulation recorded and that nothing is left.
#include "pproc/qvxpd/handshake/notify_server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "notify_test_support.h"
#include "platform/win32.h"
#include "support/leak_check.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_pipes.h"
#endif

namespace {

using notifytest::ExpectedNotice;
using notifytest::NoticePipeName;
using notifytest::OpenPipe;
using notifytest::OpenPipeWithin;
using notifytest::ReadWithin;
using notifytest::ScopedHandle;
using notifytest::UniquePrinterName;
using notifytest::WaitReady;
using notifytest::WString;

// The notice for job id 1, byte for byte, as a status monitor expects it.
const BYTE kJobOneNotice[60] = {0x30, 0x31, 0x4B, 0x51, 0, 0,    0,    0,    0,    0,    0,    0,    28,   0, 0,
                                0,    28,   0,    0,    0, 0x83, 0x00, 0xC4, 0x02, 0x01, 0x00, 0x01, 0x00, 0, 0,
                                0,    0,    1,    0,    0, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0,
                                0,    0,    0,    1,    0, 0,    0,    0,    0,    0,    0x80, 0,    0,    0, 0};

class NotifyServerTest : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
#if !defined(_WIN32)
    sim::ResetPipeRecords();
#endif
  }
  void TearDown() override {
    for (NotifyServer* s : servers_) StopNotifyServer(s);
    servers_.clear();
#if !defined(_WIN32)
    sim::ResetPipeRecords();
#endif
    LeakCheckedTest::TearDown();
  }

  NotifyServer* Start(const WString& printer, DWORD jobId) {
    NotifyServer* s = StartNotifyServer(printer.c_str(), jobId);
    if (s != nullptr) servers_.push_back(s);
    return s;
  }
  void Stop(NotifyServer* s) {
    for (auto it = servers_.begin(); it != servers_.end(); ++it) {
      if (*it == s) {
        servers_.erase(it);
        break;
      }
    }
    StopNotifyServer(s);
  }
  // A client that reads its notice and keeps its end open.
  static ScopedHandle HoldingClient(const WString& pipe, DWORD jobId, DWORD access = GENERIC_READ) {
    ScopedHandle client = OpenPipeWithin(pipe, access, FILE_FLAG_OVERLAPPED, 5000);
    EXPECT_TRUE(client.valid());
    std::array<BYTE, 100> buffer{};
    auto r = ReadWithin(client.get(), buffer.data(), 100, 5000);
    EXPECT_TRUE(r.completed && r.ok) << "error " << r.error;
    EXPECT_EQ(r.count, 60u);
    auto expected = ExpectedNotice(jobId);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    return client;
  }
  static void ExpectNoPipe(const WString& pipe) {
    DWORD error = 0;
    EXPECT_FALSE(OpenPipe(pipe, GENERIC_READ, 0, &error).valid());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << "an instance of the pipe is left";
  }

  std::vector<NotifyServer*> servers_;
};

TEST_F(NotifyServerTest, JobOneGivesAStatusMonitorExactlyTheSixtyBytesOfItsNotice) {
  WString printer = UniquePrinterName("job one");
  NotifyServer* server = Start(printer, 1);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(WaitReady(server));
  // As the status monitor does it: read access only, one blocking read.
  HANDLE client = CreateFileW(NoticePipeName(printer).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  BYTE buffer[64] = {};
  DWORD count = 0;
  EXPECT_TRUE(ReadFile(client, buffer, sizeof(buffer), &count, nullptr));
  ASSERT_EQ(count, 60u);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 60), std::vector<BYTE>(kJobOneNotice, kJobOneNotice + 60));
  DWORD checksum = static_cast<DWORD>(buffer[20]) | (static_cast<DWORD>(buffer[21]) << 8) |
                   (static_cast<DWORD>(buffer[22]) << 16) | (static_cast<DWORD>(buffer[23]) << 24);
  EXPECT_EQ(checksum, 0x02C40083u);
  CloseHandle(client);
  for (size_t i = 60; i < NOTIFY_NOTICE_BYTES; ++i) ASSERT_EQ(server->notice[i], 0) << "notice byte " << i;
  Stop(server);
  ExpectNoPipe(NoticePipeName(printer));
}

TEST_F(NotifyServerTest, TheNoticeIsOneMessage) {
  WString printer = UniquePrinterName("one message");
  NotifyServer* server = Start(printer, 1);
  ASSERT_TRUE(WaitReady(server));
  WString pipe = NoticePipeName(printer);
  DWORD mode = PIPE_READMODE_MESSAGE;
  ScopedHandle whole = OpenPipeWithin(pipe, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED, 5000);
  ASSERT_TRUE(SetNamedPipeHandleState(whole.get(), &mode, nullptr, nullptr));
  BYTE buffer[100];
  auto r = ReadWithin(whole.get(), buffer, 100, 5000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 60u);

  ScopedHandle shortRead = OpenPipeWithin(pipe, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED, 5000);
  ASSERT_TRUE(SetNamedPipeHandleState(shortRead.get(), &mode, nullptr, nullptr));
  r = ReadWithin(shortRead.get(), buffer, 59, 5000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_MORE_DATA);
  r = ReadWithin(shortRead.get(), buffer + 59, 41, 5000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 60), std::vector<BYTE>(kJobOneNotice, kJobOneNotice + 60));
}

class NoticeJobIds : public NotifyServerTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(NoticeJobIds, CarryTheJobAndTheAdler32OfThePayload) {
  WString printer = UniquePrinterName("job ids");
  NotifyServer* server = Start(printer, GetParam());
  ASSERT_TRUE(WaitReady(server));
  std::array<BYTE, 100> buffer{};
  DWORD count = 0;
  ASSERT_TRUE(notifytest::ReceiveNotice(NoticePipeName(printer), &buffer, &count));
  ASSERT_EQ(count, 60u);
  auto expected = ExpectedNotice(GetParam());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
}

INSTANTIATE_TEST_SUITE_P(Ids, NoticeJobIds, ::testing::Values(0u, 1u, 2u, 0x12345678u, 0x7FFFFFFFu, 0xFFFFFFFFu));

TEST_F(NotifyServerTest, AClientThatComesBackReceivesTheNoticeAgain) {
  WString printer = UniquePrinterName("reconnect");
  NotifyServer* server = Start(printer, 42);
  ASSERT_TRUE(WaitReady(server));
  for (int visit = 0; visit < 40; ++visit) {
    std::array<BYTE, 100> buffer{};
    DWORD count = 0;
    ASSERT_TRUE(notifytest::ReceiveNotice(NoticePipeName(printer), &buffer, &count)) << "visit " << visit;
    ASSERT_EQ(count, 60u);
    auto expected = ExpectedNotice(42);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << "visit " << visit;
  }
}

struct SendCase {
  const char* name;
  DWORD bytes;
};

class ClientThatSends : public NotifyServerTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ClientThatSends, IsDroppedAndWhatItSentIsDiscarded) {
  WString printer = UniquePrinterName("sender");
  NotifyServer* server = Start(printer, 5);
  ASSERT_TRUE(WaitReady(server));
  WString pipe = NoticePipeName(printer);
  // Fifteen clients hold fifteen instances, so that the next client after the
  // drop lands on the sender's re-armed instance.
  std::vector<ScopedHandle> holders;
  for (int i = 0; i < 15; ++i) holders.push_back(HoldingClient(pipe, 5));
  ScopedHandle sender = HoldingClient(pipe, 5, GENERIC_READ | GENERIC_WRITE);
  std::vector<BYTE> bytes(GetParam().bytes, 0xAB);
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  DWORD written = 0;
  BOOL ok = WriteFile(sender.get(), bytes.data(), GetParam().bytes, &written, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(sender.get(), &ov, &written, TRUE);
  ASSERT_TRUE(ok);
  BYTE buffer[100];
  auto r = ReadWithin(sender.get(), buffer, 100, 5000);
  EXPECT_TRUE(r.completed) << "the server did not end the connection";
  EXPECT_EQ(r.error, ERROR_PIPE_NOT_CONNECTED);

  // Had the sent bytes stayed, the next client's read on that instance would
  // end its connection right after the notice.
  ScopedHandle next = HoldingClient(pipe, 5);
  r = ReadWithin(next.get(), buffer, 100, 300);
  EXPECT_FALSE(r.completed) << "the next client was dropped, error " << r.error;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClientThatSends,
                         ::testing::Values(SendCase{"OneByte", 1}, SendCase{"AsLongAsTheRead", 520},
                                           SendCase{"LongerThanTheRead", 521}, SendCase{"NearlyTheBuffer", 4000}),
                         [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

TEST_F(NotifyServerTest, SixteenClientsHoldEveryInstanceAndASeventeenthWaitsUntilOneLeaves) {
  WString printer = UniquePrinterName("sixteen");
  NotifyServer* server = Start(printer, 16);
  ASSERT_TRUE(WaitReady(server));
  WString pipe = NoticePipeName(printer);
  std::vector<ScopedHandle> holders;
  for (int i = 0; i < 16; ++i) holders.push_back(HoldingClient(pipe, 16));
  DWORD error = 0;
  EXPECT_FALSE(OpenPipe(pipe, GENERIC_READ, FILE_FLAG_OVERLAPPED, &error).valid());
  EXPECT_EQ(error, ERROR_PIPE_BUSY);

  holders[6].Reset();
  ScopedHandle seventeenth = HoldingClient(pipe, 16);
  EXPECT_FALSE(OpenPipe(pipe, GENERIC_READ, FILE_FLAG_OVERLAPPED, &error).valid());
  EXPECT_EQ(error, ERROR_PIPE_BUSY);
}

TEST_F(NotifyServerTest, StopRightAfterStartWaitsForTheInstancesAndLeavesNone) {
  for (int round = 0; round < 5; ++round) {
#if !defined(_WIN32)
    sim::ResetPipeRecords();
#endif
    WString printer = UniquePrinterName("quick stop");
    NotifyServer* server = Start(printer, 3);
    ASSERT_NE(server, nullptr);
    Stop(server);
    ExpectNoPipe(NoticePipeName(printer));
#if !defined(_WIN32)
    auto calls = sim::NamedPipeCalls();
    ASSERT_EQ(calls.size(), 16u) << "the stop came before all instances were armed";
    for (const auto& c : calls) EXPECT_EQ(c.error, 0u);
    EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
#endif
  }
}

TEST_F(NotifyServerTest, StopEndsConnectionsThatAreStillOpen) {
  WString printer = UniquePrinterName("stop with clients");
  NotifyServer* server = Start(printer, 9);
  ASSERT_TRUE(WaitReady(server));
  WString pipe = NoticePipeName(printer);
  ScopedHandle reader = HoldingClient(pipe, 9);
  ScopedHandle connected = OpenPipeWithin(pipe, GENERIC_READ, FILE_FLAG_OVERLAPPED, 5000);
  ASSERT_TRUE(connected.valid());
  Stop(server);
  BYTE buffer[100];
  auto r = ReadWithin(reader.get(), buffer, 100, 5000);
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.ok);
  ExpectNoPipe(pipe);
}

TEST_F(NotifyServerTest, APrinterNameOf300CharactersIsCutTo259) {
  WString printer = UniquePrinterName("long");
  while (printer.size() < 300) printer.push_back(static_cast<WCHAR>('a' + printer.size() % 26));
  NotifyServer* server = Start(printer, 1);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(WString(server->printerName), printer.substr(0, 259));
  ASSERT_TRUE(WaitReady(server));
  // The pipe name is cut to 259 characters too, the longest the platform
  // takes, and served under that name.
  WString pipe = (notifytest::Widen("\\\\.\\pipe\\QvxSM_") + printer).substr(0, 259);
  std::array<BYTE, 100> buffer{};
  DWORD count = 0;
  EXPECT_TRUE(notifytest::ReceiveNotice(pipe, &buffer, &count)) << notifytest::DescribeServerThread(server);
  EXPECT_EQ(count, 60u);
#if !defined(_WIN32)
  auto calls = sim::NamedPipeCalls();
  ASSERT_EQ(calls.size(), 16u);
  EXPECT_EQ(calls[0].name, pipe);
  EXPECT_EQ(calls[0].error, 0u);
#endif
  Stop(server);
}

TEST_F(NotifyServerTest, APrinterNameBeginningWithTwoBackslashesGoesIntoThePipeNameUnchanged) {
  WString printer = notifytest::Widen("\\\\server\\") + UniquePrinterName("share");
  NotifyServer* server = Start(printer, 1);
  ASSERT_TRUE(WaitReady(server));
#if !defined(_WIN32)
  auto calls = sim::NamedPipeCalls();
  ASSERT_EQ(calls.size(), 16u);
  EXPECT_EQ(calls[0].name, notifytest::Widen("\\\\.\\pipe\\QvxSM_\\\\server\\") + printer.substr(9));
#endif
  Stop(server);
}

TEST_F(NotifyServerTest, NoPrinterNameGivesNoServer) {
  EXPECT_EQ(StartNotifyServer(nullptr, 1), nullptr);
  StopNotifyServer(nullptr);
#if !defined(_WIN32)
  EXPECT_EQ(sim::CallCount(sim::Fault::Alloc), 0u);
  EXPECT_EQ(sim::CallCount(sim::Fault::CreateThread), 0u);
#endif
}

TEST_F(NotifyServerTest, ASecondServerForTheSamePrinterEndsAtSetupAndTheFirstGoesOn) {
  WString printer = UniquePrinterName("twice");
  NotifyServer* first = Start(printer, 7);
  ASSERT_TRUE(WaitReady(first));
  NotifyServer* second = Start(printer, 8);
  ASSERT_TRUE(WaitReady(second));
  EXPECT_EQ(WaitForSingleObject(second->thread, 5000), WAIT_OBJECT_0) << "the second server still runs";
  EXPECT_EQ(WaitForSingleObject(first->thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
#if !defined(_WIN32)
  auto calls = sim::NamedPipeCalls();
  ASSERT_EQ(calls.size(), 17u);
  EXPECT_EQ(calls[16].error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the name exists already";
#endif
  ScopedHandle client = HoldingClient(NoticePipeName(printer), 7);
  client.Reset();
  Stop(second);
  ScopedHandle again = HoldingClient(NoticePipeName(printer), 7);
}

TEST_F(NotifyServerTest, ClientsThatComeAndGoWhileTheServerSetsUpDoNotSilenceIt) {
  WString printer = UniquePrinterName("setup race");
  WString pipe = NoticePipeName(printer);
  std::atomic<bool> done{false};
  std::thread pest([&] {
    while (!done.load()) OpenPipe(pipe, GENERIC_READ, 0).Reset();
  });
  NotifyServer* server = Start(printer, 11);
  bool ready = WaitReady(server);
  done.store(true);
  pest.join();
  ASSERT_TRUE(ready);
  EXPECT_EQ(WaitForSingleObject(server->thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ScopedHandle client = HoldingClient(pipe, 11);
}

TEST_F(NotifyServerTest, StartAndStopWhileClientsComeAndGo) {
  std::atomic<bool> done{false};
  std::atomic<int> badNotices{0};
  std::atomic<int> received{0};
  std::atomic<int> unanswered{0};  // reads that got nothing within their time-out
  std::vector<WString> pipes;
  for (int round = 0; round < 8; ++round) pipes.push_back(NoticePipeName(UniquePrinterName("churn")));
  std::atomic<int> current{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      int n = 0;
      while (!done.load()) {
        int round = current.load();
        ScopedHandle c = OpenPipe(pipes[round], GENERIC_READ, FILE_FLAG_OVERLAPPED);
        if (!c.valid()) {
          Sleep(1);
          continue;
        }
        if ((n++ + t) % 3 == 0) continue;  // leaves at once
        std::array<BYTE, 100> buffer{};
        auto r = ReadWithin(c.get(), buffer.data(), 100, 200);
        if (r.completed && r.ok) {
          auto expected = ExpectedNotice(static_cast<DWORD>(round));
          if (r.count != 60 || !std::equal(expected.begin(), expected.end(), buffer.begin())) badNotices.fetch_add(1);
          received.fetch_add(1);
        }
        if (!r.completed) unanswered.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 8; ++round) {
    current.store(round);
    WString printer = pipes[round].substr(15);
    NotifyServer* server = Start(printer, static_cast<DWORD>(round));
    ASSERT_TRUE(WaitReady(server)) << notifytest::DescribeServerThread(server);
    std::array<BYTE, 100> buffer{};
    const int receivedBefore = received.load();
    const int unansweredBefore = unanswered.load();
    notifytest::NoticeVisit visit = notifytest::VisitNotice(pipes[round], &buffer);
    EXPECT_TRUE(visit.received()) << "round " << round << ": " << visit.Describe() << "; "
                                  << notifytest::DescribeServerThread(server) << "; meanwhile the other clients got "
                                  << received.load() - receivedBefore << " notices and "
                                  << unanswered.load() - unansweredBefore << " reads of theirs went unanswered";
    EXPECT_EQ(visit.read.count, 60u);
    Stop(server);
  }
  done.store(true);
  for (auto& c : clients) c.join();
  EXPECT_EQ(badNotices.load(), 0);
}

// Of the signalled slots the server takes the first after the one it served
// last, not the lowest: clients that keep low slots busy cannot starve a
// status monitor on a higher one. The stop event comes after every slot.
struct SlotChoice {
  const char* name;
  std::vector<DWORD> signalled;  // entries of waitHandles; 16 is the stop event
  DWORD firstSlot;
  DWORD expected;
};

class SlotChoices : public qvxtest::LeakCheckedTestWithParam<SlotChoice> {};

TEST_P(SlotChoices, TakeTheFirstSignalledSlotFromTheOneAfterTheLastServed) {
  const SlotChoice& c = GetParam();
  NotifyServer* record = static_cast<NotifyServer*>(GlobalAlloc(GPTR, sizeof(NotifyServer)));
  ASSERT_NE(record, nullptr);
  for (DWORD i = 0; i < NOTIFY_WAIT_COUNT; ++i) record->waitHandles[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (DWORD i : c.signalled) SetEvent(record->waitHandles[i]);
  EXPECT_EQ(WaitForSlot(record, c.firstSlot), c.expected);
  for (DWORD i = 0; i < NOTIFY_WAIT_COUNT; ++i) CloseHandle(record->waitHandles[i]);
  GlobalFree(record);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SlotChoices,
    ::testing::Values(SlotChoice{"LowestFromTheStart", {0, 5}, 0, 0},
                      SlotChoice{"NextAfterTheLastServed", {0, 5}, 1, 5},
                      SlotChoice{"WrapsAfterTheLastSlot", {0, 5}, 6, 0}, SlotChoice{"LastSlot", {15}, 3, 15},
                      SlotChoice{"FirstSlotItself", {3, 9}, 9, 9}, SlotChoice{"SlotsBeforeTheStop", {2, 16}, 7, 2},
                      SlotChoice{"StopEvent", {16}, 4, NOTIFY_SLOT_COUNT},
                      SlotChoice{"NothingWithinTheLoopWait", {}, 0, static_cast<DWORD>(WAIT_TIMEOUT)}),
    [](const ::testing::TestParamInfo<SlotChoice>& info) { return std::string(info.param.name); });

TEST_F(NotifyServerTest, TheThreadWithNoRecordOrAnUntaggedOneTouchesNothing) {
  EXPECT_EQ(NotifyServerThread(nullptr), 0u);
  NotifyServer* record = static_cast<NotifyServer*>(GlobalAlloc(GPTR, sizeof(NotifyServer)));
  ASSERT_NE(record, nullptr);
  record->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 5; ++i) record->printerName[i] = static_cast<WCHAR>('u');
  EXPECT_EQ(NotifyServerThread(record), 0u);
  EXPECT_EQ(WaitForSingleObject(record->readyEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(record->slots[0].pipe, nullptr) << "the untagged record was changed";
#if !defined(_WIN32)
  EXPECT_TRUE(sim::NamedPipeCalls().empty());
#endif
  StopNotifyServer(record);  // not tagged: nothing happens, the record stays ours
  CloseHandle(record->readyEvent);
  GlobalFree(record);
}

TEST_F(NotifyServerTest, AStopRequestedDuringSetupIsSeenBeforeAnyClientIsServed) {
  WString printer = UniquePrinterName("early stop");
  WString pipe = NoticePipeName(printer);
  NotifyServer* record = static_cast<NotifyServer*>(GlobalAlloc(GPTR, sizeof(NotifyServer)));
  ASSERT_NE(record, nullptr);
  record->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  record->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  record->notice[16] = 28;
  for (size_t i = 0; i < printer.size(); ++i) record->printerName[i] = printer[i];
  record->tag = NOTIFY_SERVER_TAG;
  record->stopRequested = 1;
#if !defined(_WIN32)
  // A client opens the first instance as soon as it exists, before its first
  // connect, and starts a read: the server finds it connected and has its
  // notice to write, and a server that served before it looked at the stop
  // flag would complete the read with it before closing the instance.
  ScopedHandle client;
  ScopedHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED read{};
  read.hEvent = readDone.get();
  BYTE buffer[100] = {};
  DWORD readError = 0;
  sim::SetPipeCreatedHook([&](HANDLE, const std::u16string&) {
    if (client.valid()) return;
    client = OpenPipe(pipe, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    DWORD count = 0;
    if (client.valid() && !ReadFile(client.get(), buffer, sizeof(buffer), &count, &read)) readError = GetLastError();
  });
#endif
  // Run on this thread: setup, then the first pass sees the flag.
  EXPECT_EQ(NotifyServerThread(record), 1u);
  EXPECT_EQ(WaitForSingleObject(record->readyEvent, 0), WAIT_OBJECT_0);
  ExpectNoPipe(pipe);
#if !defined(_WIN32)
  EXPECT_EQ(sim::NamedPipeCalls().size(), 16u);
  sim::ResetPipeRecords();  // the hook refers to this frame
  ASSERT_TRUE(client.valid()) << "no client connected during the setup";
  ASSERT_EQ(readError, static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_EQ(WaitForSingleObject(readDone.get(), 5000), WAIT_OBJECT_0) << "closing the instance left the read pending";
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(client.get(), &read, &count, FALSE)) << "the client was served";
  EXPECT_EQ(count, 0u);
  client.Reset();
#endif
  CloseHandle(record->stopEvent);
  CloseHandle(record->readyEvent);
  GlobalFree(record);
}

TEST_F(NotifyServerTest, ChecksumOfNoBytesOrNoDataIsOne) {
  const BYTE byte = 0x55;
  EXPECT_EQ(NoticeChecksum(&byte, 0), 1u);
  EXPECT_EQ(NoticeChecksum(nullptr, 0), 1u);
  EXPECT_EQ(NoticeChecksum(nullptr, 28), 1u);
  EXPECT_EQ(NoticeChecksum(kJobOneNotice + 32, 28), 0x02C40083u);
}

}  // namespace
