// The hold as the module runs it before an EMF document, with commands that
// reach the job before the hold's first look at it: the test spooler's call
// hook delivers them inside the module's own SetJobW pause request, which is
// then never delivered itself. Natively and under Wine: the hold and the job
// control are the same copy of the module, whose record of delivered pauses
// lies outside the job record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dispatch_test_support.h"

namespace {

using namespace dispatchtest;
using qvxtest::CompanionVariant;

// Far beyond the bound below, so that a hold that waits out its time shows.
constexpr DWORD kHoldSeconds = 60;
constexpr DWORD kEndBoundMilliseconds = 20000;

struct EarlyCase {
  const char* name;
  std::vector<DWORD> delivered;  // inside the hold's pause request, in order
  DWORD statusAfter;
  friend void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }
};

constexpr DWORD P = JOB_CONTROL_PAUSE, R = JOB_CONTROL_RESUME, C = JOB_CONTROL_CANCEL;

const EarlyCase kEarlyCases[] = {
    // The pause arrived and was resumed before the hold looked.
    {"PauseAndResumeBeforeTheFirstLook", {P, R}, 0},
    // Cancelled while the hold waits for a pause that never comes.
    {"CancelWhileThePauseNeverComes", {C}, StatusAborted},
};

struct Deliverer {
  const ModuleCalls* calls;
  HANDLE job;
  const std::vector<DWORD>* commands;
  std::atomic<int> pauseRequests{0};
};

void WINAPI DeliverInsideThePauseRequest(DWORD call, DWORD, DWORD command, void* context) {
  auto* d = static_cast<Deliverer*>(context);
  if (call != TestSpoolerSetJob || command != JOB_CONTROL_PAUSE || d->pauseRequests++ != 0) return;
  for (DWORD c : *d->commands) d->calls->control(d->job, c);
}

class EarlyCommands : public DispatchTestWithParam<EarlyCase> {
 protected:
  void TearDown() override {
    TestSpooler_SetCallHook(nullptr, nullptr);
    DispatchTestWithParam::TearDown();
  }
};

TEST_P(EarlyCommands, EndTheHoldAtOnce) {
  const EarlyCase& c = GetParam();
  Start(CompanionVariant::Full);
  data_->SetHoldTime(queue_.c_str(), kHoldSeconds);
  const DatatypeCase emf = AllDatatypes()[3];
  Job job(*calls_, printer_, emf.datatype, 520);
  job.SetQueue(queue_);
  ASSERT_TRUE(job.Open()) << "error " << GetLastError();
  TestSpooler_SetJobControl(job.jobId(), nullptr, nullptr);

  Deliverer deliverer{calls_.get(), job.handle(), &c.delivered};
  TestSpooler_SetCallHook(DeliverInsideThePauseRequest, &deliverer);
  std::atomic<bool> printed{false};
  std::thread printing([&] {
    job.Print();
    printed = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndBoundMilliseconds);
  while (!printed && std::chrono::steady_clock::now() < deadline) Sleep(1);
  const bool ended = printed.load();
  if (!ended) calls_->control(job.handle(), JOB_CONTROL_CANCEL);  // ends any hold, so that the test ends
  printing.join();
  TestSpooler_SetCallHook(nullptr, nullptr);

  EXPECT_TRUE(ended) << "the hold waited for its time after the job was released";
  EXPECT_EQ(deliverer.pauseRequests.load(), 1);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 1u) << "the hold sent a resume of its own";
  if (ended) {
    EXPECT_EQ(Field<DWORD>(job.handle(), at::status), c.statusAfter);
  }
  EXPECT_EQ(companion_->CallCount(), 1u) << "the document went to the companion after the hold";
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyCommands, ::testing::ValuesIn(kEarlyCases),
                         [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

}  // namespace
