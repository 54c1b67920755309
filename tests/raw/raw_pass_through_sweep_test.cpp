// Fault sweeps over the RAW pass-through (native only): the 1st, 2nd, ...
// allocation, or the 1st, 2nd, ... injectable call of any kind, fails in turn
// until a run injects nothing, on a printer that holds the job at its start.
// Every run gives TRUE with every copy whole, or FALSE with the failing call's
// error and only whole bytes written, and leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/sim_control.h"
#include "raw_test_support.h"

namespace {

using namespace rawtest;

constexpr DWORD kInjected = TEST_SPOOLER_INJECTED_ERROR;
constexpr DWORD kNoMemory = 8;  // ERROR_NOT_ENOUGH_MEMORY
constexpr uint64_t kMaxRuns = 2000;

struct SweepCase {
  const char* name;
  bool anyKind;  // any injectable call, or allocations only
  friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

class RawSweep : public HoldTestWithParam<SweepCase> {};

TEST_P(RawSweep, EveryFailureGivesWholeCopiesOrFalseWithNothingLeft) {
  const bool anyKind = GetParam().anyKind;
  const Bytes data = Pattern(2 * kBufferSize + 100);
  const Bytes whole = Times(data, 2);
  SetJobData(data);
  bool bufferFailed = false;
  uint64_t n = 1;
  for (; n <= kMaxRuns; ++n) {
    qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
    bool fired = false;
    {
      RawJob job = RawJob::WithCopies(2);
      ASSERT_TRUE(job.Opened());
      ASSERT_EQ(job.record()->copies, 2u);
      ReleaseHolds(job);
      if (anyKind) {
        sim::FailNthAny(n);
      } else {
        sim::FailNth(sim::Fault::Alloc, n);
      }
      Outcome outcome = RunToEnd(job);
      fired = sim::FaultFired();
      sim::ResetFaults();
      ASSERT_TRUE(outcome.returned) << "run " << n;
      ASSERT_TRUE(TestSpooler_WaitForDeliveries(kWait)) << "run " << n;

      Bytes output = job.Output();
      TestSpoolerDocument document = job.Document();
      EXPECT_EQ(document.ended, document.started) << "run " << n;
      if (outcome.result) {
        EXPECT_TRUE(output == whole) << "run " << n << ": " << output.size() << " bytes";
        EXPECT_TRUE(document.started) << "run " << n;
      } else {
        EXPECT_TRUE(outcome.error == kInjected || outcome.error == kNoMemory)
            << "run " << n << ": error " << outcome.error;
        EXPECT_TRUE(output.size() <= whole.size() && std::equal(output.begin(), output.end(), whole.begin()))
            << "run " << n << ": the output is not a start of the copies";
        if (outcome.error == kNoMemory) {
          bufferFailed = true;
          EXPECT_TRUE(output.empty()) << "run " << n;
        }
      }
    }
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u) << "run " << n;
    EXPECT_TRUE(qvxtest::CurrentOutstanding() == before) << "run " << n << ": " << qvxtest::DescribeOutstanding();
    if (!fired) break;
  }
  EXPECT_LT(n, kMaxRuns) << "the sweep did not come to a run without a failure";
  EXPECT_TRUE(bufferFailed) << "no run failed the copy buffer";
}

INSTANTIATE_TEST_SUITE_P(Table, RawSweep,
                         ::testing::Values(SweepCase{"allocations", false}, SweepCase{"any_call", true}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
