// ConnectPipeSlot on the instance states it meets, natively and under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "notify_test_support.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"
#include "support/leak_check.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#endif

namespace {

using notifytest::OpenPipe;
using notifytest::ScopedHandle;
using notifytest::WString;

enum class Before { Nothing, ClientOpened, ClientOpenedAndLeft };

struct SlotCase {
  const char* name;
  Before before;
  DWORD state;
  DWORD pending;
  bool eventSignalled;
};

class ConnectSlot : public qvxtest::LeakCheckedTestWithParam<SlotCase> {
 protected:
  void SetUp() override {
    LeakCheckedTestWithParam::SetUp();
    static std::atomic<unsigned> counter{0};
    name_ = notifytest::Widen("\\\\.\\pipe\\qvx slot " + std::to_string(GetCurrentProcessId()) + "." +
                              std::to_string(counter.fetch_add(1)));
  }
  WString name_;
};

TEST_P(ConnectSlot, ArmsTheInstanceForItsNextClient) {
  const SlotCase& c = GetParam();
  ScopedHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  PipeSlot slot{};
  slot.pipe = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 16, 4096, 4096, 0, nullptr);
  ASSERT_NE(slot.pipe, INVALID_HANDLE_VALUE);
  ScopedHandle server(slot.pipe);
  slot.state = 77;
  slot.pending = 77;
  slot.overlapped.Offset = 123;
  slot.overlapped.OffsetHigh = 456;
  slot.overlapped.hEvent = event.get();
  ScopedHandle client;
  if (c.before != Before::Nothing) client = OpenPipe(name_, GENERIC_READ, 0);
  if (c.before == Before::ClientOpenedAndLeft) client.Reset();

  EXPECT_EQ(ConnectPipeSlot(&slot), 1u);
  EXPECT_EQ(slot.state, c.state);
  EXPECT_EQ(slot.pending, c.pending);
  EXPECT_EQ(slot.overlapped.Offset, 0u);
  EXPECT_EQ(slot.overlapped.OffsetHigh, 0u);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0, c.eventSignalled);
  if (c.state == SlotConnecting) {
    // Armed for real: the next client completes the connect.
    ScopedHandle next = OpenPipe(name_, GENERIC_READ, 0);
    ASSERT_TRUE(next.valid());
    EXPECT_EQ(WaitForSingleObject(event.get(), 2000), WAIT_OBJECT_0);
    DWORD count = 0;
    EXPECT_TRUE(GetOverlappedResult(slot.pipe, &slot.overlapped, &count, FALSE));
  }
}

INSTANTIATE_TEST_SUITE_P(States, ConnectSlot,
                         ::testing::Values(SlotCase{"FreshInstance", Before::Nothing, SlotConnecting, 1, false},
                                           SlotCase{"ClientCameFirst", Before::ClientOpened, SlotWriting, 0, true},
                                           // The instance is disconnected and armed again, not taken for a failure.
                                           SlotCase{"ClientCameAndLeft", Before::ClientOpenedAndLeft, SlotConnecting, 1,
                                                    false}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

class ConnectSlotFailure : public qvxtest::LeakCheckedTest {};

TEST_F(ConnectSlotFailure, NullSlotOrNoInstanceGivesZeroAndLeavesTheSlot) {
  EXPECT_EQ(ConnectPipeSlot(nullptr), 0u);
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  PipeSlot slot{};
  slot.pipe = INVALID_HANDLE_VALUE;
  slot.state = SlotReading;
  slot.pending = 1;
  slot.overlapped.hEvent = event.get();
  EXPECT_EQ(ConnectPipeSlot(&slot), 0u);
  EXPECT_EQ(slot.state, SlotReading);
  EXPECT_EQ(slot.pending, 1u);
}

#if !defined(_WIN32)
// Only a leaver's ERROR_NO_DATA is met with a disconnect and one more
// connect; a failure of that connect, like any other failure of the first,
// gives 0 and leaves the slot as it was.
struct ConnectFailureCase {
  const char* name;
  Before before;
  uint64_t failingConnect;
  uint64_t connects;
};

class ConnectSlotFails : public qvxtest::LeakCheckedTestWithParam<ConnectFailureCase> {};

TEST_P(ConnectSlotFails, GivesZeroAndLeavesTheSlot) {
  const ConnectFailureCase& c = GetParam();
  const WString name = notifytest::Widen("\\\\.\\pipe\\qvx slot fails");
  ScopedHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  PipeSlot slot{};
  slot.pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 16, 4096, 4096, 0, nullptr);
  ASSERT_NE(slot.pipe, INVALID_HANDLE_VALUE);
  ScopedHandle server(slot.pipe);
  slot.state = SlotReading;
  slot.pending = 1;
  slot.overlapped.hEvent = event.get();
  if (c.before == Before::ClientOpenedAndLeft) OpenPipe(name, GENERIC_READ, 0).Reset();
  const uint64_t before = sim::CallCount(sim::Fault::ConnectNamedPipe);
  sim::FailNth(sim::Fault::ConnectNamedPipe, c.failingConnect);
  EXPECT_EQ(ConnectPipeSlot(&slot), 0u);
  EXPECT_TRUE(sim::FaultFired());
  EXPECT_EQ(sim::CallCount(sim::Fault::ConnectNamedPipe) - before, c.connects);
  EXPECT_EQ(slot.state, SlotReading);
  EXPECT_EQ(slot.pending, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectSlotFails,
    ::testing::Values(ConnectFailureCase{"TheConnect", Before::Nothing, 1, 1},
                      ConnectFailureCase{"TheConnectAfterALeaver", Before::ClientOpenedAndLeft, 2, 2}),
    [](const ::testing::TestParamInfo<ConnectFailureCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace
