// What the platform does and Wine does not check (Wine skips these tests of
// its own), and the simulation's records.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "notify_test_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_pipes.h"
#include "platform/win32.h"
#include "support/leak_check.h"

namespace {

using notifytest::OpenPipe;
using notifytest::ScopedHandle;
using notifytest::Widen;
using notifytest::WString;

const DWORD kOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
const DWORD kMessage = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;

class SimPipes : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    sim::ResetPipeRecords();
  }
  void TearDown() override {
    sim::ResetPipeRecords();
    LeakCheckedTest::TearDown();
  }
  ScopedHandle Server(const WString& name, DWORD open = kOpen, DWORD mode = kMessage, DWORD max = 4) {
    return ScopedHandle(CreateNamedPipeW(name.c_str(), open, mode, max, 4096, 4096, 0, nullptr));
  }
  const WString name_ = Widen("\\\\.\\pipe\\sim checks");
};

TEST_F(SimPipes, FirstPipeInstanceFlagRefusesANameThatExists) {
  ScopedHandle first = Server(name_, kOpen | FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(first.valid());
  ScopedHandle second = Server(name_, kOpen | FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Server(name_).valid()) << "without the flag another instance may join";
  // Names compare without regard to case.
  EXPECT_FALSE(Server(Widen("\\\\.\\PIPE\\SIM CHECKS"), kOpen | FILE_FLAG_FIRST_PIPE_INSTANCE).valid());
}

TEST_F(SimPipes, InstancesStopAtTheMaximumTheFirstInstanceSet) {
  ScopedHandle a = Server(name_, kOpen, kMessage, 2);
  ScopedHandle b = Server(name_, kOpen, kMessage, 5);
  ASSERT_TRUE(b.valid());
  EXPECT_FALSE(Server(name_, kOpen, kMessage, 5).valid());
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  EXPECT_FALSE(Server(name_, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED).valid());
}

// The lengths are checked on both builds (pipe_names_test.cpp).
TEST_F(SimPipes, ANameOutsideThePipeFolderOrWithoutAPipeNameIsRefused) {
  EXPECT_FALSE(Server(Widen("\\\\.\\notpipe\\x")).valid());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_FALSE(Server(Widen("\\\\.\\pipe\\")).valid());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

struct BadParameters {
  const char* name;
  DWORD open;
  DWORD mode;
  DWORD max;
};

class SimPipeParameters : public qvxtest::LeakCheckedTestWithParam<BadParameters> {};

TEST_P(SimPipeParameters, AreRefused) {
  ScopedHandle h(CreateNamedPipeW(u"\\\\.\\pipe\\bad parameters", GetParam().open, GetParam().mode, GetParam().max,
                                  4096, 4096, 0, nullptr));
  EXPECT_FALSE(h.valid());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimPipeParameters,
                         ::testing::Values(BadParameters{"NoInstances", kOpen, kMessage, 0},
                                           BadParameters{"TooManyInstances", kOpen, kMessage, 256},
                                           BadParameters{"NoAccess", FILE_FLAG_OVERLAPPED, kMessage, 1},
                                           BadParameters{"MessageReadOnBytes", kOpen, PIPE_READMODE_MESSAGE, 1}),
                         [](const ::testing::TestParamInfo<BadParameters>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SimPipes, AReadOnlyClientCannotSwitchToMessageMode) {
  ScopedHandle servers[2] = {Server(name_), Server(name_)};
  ScopedHandle reader = OpenPipe(name_, GENERIC_READ, 0);
  DWORD mode = PIPE_READMODE_MESSAGE;
  EXPECT_FALSE(SetNamedPipeHandleState(reader.get(), &mode, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ScopedHandle writer = OpenPipe(name_, GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_TRUE(SetNamedPipeHandleState(writer.get(), &mode, nullptr, nullptr));
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(SimPipes, RemoteClientsAreRefusedOnlyWhereTheInstanceSaysSo) {
  ScopedHandle open = Server(name_);
  ScopedHandle remote(sim::OpenRemotePipeClient(name_.c_str(), GENERIC_READ, 0));
  EXPECT_TRUE(remote.valid());
  WString local = Widen("\\\\.\\pipe\\sim checks local");
  ScopedHandle rejecting = Server(local, kOpen, kMessage | PIPE_REJECT_REMOTE_CLIENTS);
  ScopedHandle refused(sim::OpenRemotePipeClient(local.c_str(), GENERIC_READ, 0));
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(OpenPipe(local, GENERIC_READ, 0).valid());
}

TEST_F(SimPipes, RecordsEachCreationAndTheDescriptorsText) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;WD)", 1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), descriptor, TRUE};
  ScopedHandle h(CreateNamedPipeW(name_.c_str(), kOpen, kMessage, 3, 100, 200, 7, &sa));
  ScopedHandle busy(CreateNamedPipeW(name_.c_str(), kOpen | FILE_FLAG_FIRST_PIPE_INSTANCE, 0, 3, 1, 2, 0, nullptr));
  LocalFree(descriptor);
  auto calls = sim::NamedPipeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, name_);
  EXPECT_EQ(calls[0].openMode, kOpen);
  EXPECT_EQ(calls[0].pipeMode, kMessage);
  EXPECT_EQ(calls[0].maxInstances, 3u);
  EXPECT_EQ(calls[0].outBufferSize, 100u);
  EXPECT_EQ(calls[0].inBufferSize, 200u);
  EXPECT_EQ(calls[0].defaultTimeOut, 7u);
  EXPECT_EQ(calls[0].inheritHandle, TRUE);
  EXPECT_EQ(calls[0].securityDescriptorText, u"D:(A;;GA;;;WD)");
  EXPECT_EQ(calls[0].error, 0u);
  EXPECT_FALSE(calls[1].hasAttributes);
  EXPECT_EQ(calls[1].error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(sim::SecurityDescriptorCalls().size(), 1u);
}

TEST_F(SimPipes, InjectedFailuresOfThePipeCalls) {
  sim::FailNth(sim::Fault::CreateNamedPipe, 1);
  EXPECT_FALSE(Server(name_).valid());
  ScopedHandle server = Server(name_);
  ASSERT_TRUE(server.valid());
  sim::FailNth(sim::Fault::ConnectNamedPipe, 1);
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  EXPECT_FALSE(ConnectNamedPipe(server.get(), &ov));
  EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
  sim::FailNth(sim::Fault::SecurityDescriptor, 1);
  PSECURITY_DESCRIPTOR d = nullptr;
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;WD)", 1, &d, nullptr));
  sim::FailNth(sim::Fault::Alloc, 1);
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;WD)", 1, &d, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
