// Fault sweeps over the open (native only): the 1st, 2nd, ... allocation, or
// the 1st, 2nd, ... injectable call of any kind, fails in turn until a run
// injects nothing. Every run gives null with nothing left behind, or a
// complete record that closes cleanly.
#include <gtest/gtest.h>

#include "job_test_support.h"
#include "platform/sim/sim_control.h"
#include "pproc/qvxpd/datatypes.h"

namespace {

using namespace jobtest;

struct SweepCase {
  const char* name;
  const WCHAR* datatype;
  const WCHAR* parameters;
  DWORD copies;   // when nothing fails
  DWORD tabSize;  // when nothing fails
  friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

class OpenSweep : public qvxtest::SpoolerTestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    SpoolerTestWithParam::SetUp();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_QUEUED, TEXT("LPT1:"), nullptr);
    // Large enough that the printer information takes the second call.
    TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, 4000);
  }

  // What must hold of any record the open gives, whatever failed on the way.
  static void ExpectComplete(HANDLE job, JobOpenData& data, const SweepCase& c, bool anyFault) {
    DWORD index = DatatypeIndex(c.datatype);
    EXPECT_EQ(Dword(job, at::signature), JobSignature);
    EXPECT_EQ(Dword(job, at::cb), JobRecordSize);
    EXPECT_EQ(Dword(job, at::status), 0u);
    EXPECT_EQ(Dword(job, at::datatype), index);
    EXPECT_EQ(Dword(job, at::jobId), kJobId);
    EXPECT_EQ(Pointer(job, at::lock), &JobLock);
    EXPECT_EQ(Pointer(job, at::printer) != nullptr, index == 0);
    EXPECT_EQ(Pointer(job, at::dc) != nullptr, index == 4);
    EXPECT_EQ(Pointer(job, at::devMode) != nullptr, index >= 1 && index <= 3);
    // A missing copy of the parameters leaves the defaults; a failed look at
    // the printer makes the copies one.
    DWORD copies = Dword(job, at::copies);
    EXPECT_TRUE(copies == c.copies || copies == 1) << copies;
    DWORD tabSize = Dword(job, at::tabSize);
    EXPECT_TRUE(tabSize == c.tabSize || tabSize == 8) << tabSize;
    const struct {
      size_t offset;
      const WCHAR* given;
    } strings[] = {
        {at::datatypeName, data.get()->pDatatype},     {at::parameters, data.get()->pParameters},
        {at::printerName, data.get()->pPrinterName},   {at::openPrinterName, kPrinter},
        {at::documentName, data.get()->pDocumentName}, {at::outputFile, data.get()->pOutputFile},
    };
    int missing = 0;
    for (const auto& s : strings) {
      const WCHAR* copy = String(job, s.offset);
      if (copy == nullptr) {
        missing++;
      } else {
        EXPECT_EQ(Narrow(copy), Narrow(s.given)) << "offset " << s.offset;
      }
    }
    if (!anyFault) {
      EXPECT_EQ(missing, 0);
      EXPECT_NE(Pointer(job, at::pausedEvent), nullptr);
    }
  }

  struct Outcome {
    bool fired;  // the armed failure happened
    bool opened;
  };

  // One open with `arm` arming the nth failure; checks what it leaves.
  template <typename Arm>
  Outcome RunOnce(const SweepCase& c, uint64_t n, Arm arm) {
    SCOPED_TRACE(::testing::Message() << "failing call " << n);
    JobOpenData data(c.datatype, c.parameters);
    data.WithDevMode(24);
    qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
    sim::ResetFaults();
    arm(n);
    HANDLE job = OpenJob(data.get());
    bool fired = sim::FaultFired();
    sim::ResetFaults();
    if (job == nullptr) {
      EXPECT_TRUE(fired) << "the open failed with nothing injected, error " << GetLastError();
    } else {
      ExpectComplete(job, data, c, fired);
      EXPECT_TRUE(CloseJob(job));
    }
    EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
    return Outcome{fired, job != nullptr};
  }
};

TEST_P(OpenSweep, EachAllocationFailingInTurn) {
  const SweepCase& c = GetParam();
  DWORD index = DatatypeIndex(c.datatype);
  uint64_t n = 1;
  for (; n < 100; ++n) {
    Outcome o = RunOnce(c, n, [](uint64_t k) { sim::FailNth(sim::Fault::Alloc, k); });
    if (!o.fired) break;
    // Only the record and the DEVMODEW copy are needed; they come before
    // anything else is allocated.
    bool needed = n == 1 || (n == 2 && index >= 1 && index <= 3);
    EXPECT_EQ(o.opened, !needed) << "allocation " << n;
  }
  // The record, six strings and the printer information's two buffers at least.
  EXPECT_GT(n, 9u);
  EXPECT_LT(n, 100u) << "the sweep never ran out of allocations";
}

TEST_P(OpenSweep, EachInjectableCallFailingInTurn) {
  const SweepCase& c = GetParam();
  uint64_t n = 1;
  while (n < 200 && RunOnce(c, n, [](uint64_t k) { sim::FailNthAny(k); }).fired) ++n;
  EXPECT_LT(n, 200u) << "the sweep never ran out of injectable calls";
  // Nothing injected: the open gives the full record.
  JobOpenData data(c.datatype, c.parameters);
  data.WithDevMode(24);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Dword(job, at::copies), c.copies);
  EXPECT_EQ(Dword(job, at::tabSize), c.tabSize);
  ExpectComplete(job, data, c, false);
  EXPECT_TRUE(CloseJob(job));
}

INSTANTIATE_TEST_SUITE_P(Datatypes, OpenSweep,
                         ::testing::Values(SweepCase{"RAW", TEXT("RAW"), TEXT("COPIES=2;"), 2, 8},
                                           SweepCase{"EMF_1006", TEXT("NT EMF 1.006"), TEXT("COPIES=2;"), 2, 8},
                                           SweepCase{"EMF_1007", TEXT("NT EMF 1.007"), TEXT("COPIES=3;"), 3, 8},
                                           SweepCase{"EMF_1008", TEXT("NT EMF 1.008"), TEXT("COPIES=2;"), 2, 8},
                                           SweepCase{"TEXT", TEXT("TEXT"), TEXT("COPIES=2;TABS=4;"), 2, 4}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
