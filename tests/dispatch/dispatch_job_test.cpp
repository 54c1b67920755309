// Whole jobs through the four job exports, open to close: each held at its
// start until a status-monitor client has read the job notice and resumed the
// job through the spooler, then printed (by the companion, or by the system's
// own copy for a RAW document without one); and several such jobs on several
// printers at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "dispatch_test_support.h"

namespace {

using namespace dispatchtest;
using qvxtest::CompanionVariant;

constexpr DWORD kHoldSeconds = 30;  // a monitor that never comes shows as a 30 s hold

struct FullJobCase {
  const char* name;
  DatatypeCase datatype;
  CompanionVariant variant;
  friend void PrintTo(const FullJobCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<FullJobCase> FullJobCases() {
  std::vector<DatatypeCase> d = AllDatatypes();
  // A RAW document is held only when the system copies it itself.
  return {FullJobCase{"RAW_SystemCopy", d[0], CompanionVariant::Missing},
          FullJobCase{"EMF_1006", d[1], CompanionVariant::Full}, FullJobCase{"EMF_1007", d[2], CompanionVariant::Full},
          FullJobCase{"EMF_1008", d[3], CompanionVariant::Full}, FullJobCase{"TEXT", d[4], CompanionVariant::Full}};
}

class FullJob : public DispatchTestWithParam<FullJobCase> {};

TEST_P(FullJob, HeldResumedByTheMonitorPrintedAndClosed) {
  const FullJobCase& c = GetParam();
  Start(c.variant);
  companion_->SetCopyMode(TRUE);
  data_->SetHoldTime(queue_.c_str(), kHoldSeconds);
  const DWORD jobId = 300 + c.datatype.index;
  Job job(*calls_, printer_, OpenedDatatype(c.datatype, printer_), jobId, TEXT("COPIES=2;"));
  job.SetQueue(queue_);
  std::vector<BYTE> data = Pattern(70000, jobId);
  job.SetData(data);
  ASSERT_TRUE(job.OpenAs(c.datatype)) << "error " << GetLastError();

  StatusMonitor monitor(queue_);
  EXPECT_EQ(job.Print(), TRUE) << "error " << GetLastError();
  monitor.Stop();

  EXPECT_EQ(monitor.noticeBytes(), 60u);
  EXPECT_EQ(monitor.noticeJobId(), jobId);
  EXPECT_TRUE(monitor.resumed());
  EXPECT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(TestSpooler_DeliveredCount(jobId), 2u) << "the module's pause and the monitor's resume";
  EXPECT_EQ(TestSpooler_DeliveredTrueCount(jobId), 2u);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 2u) << "the module resumed the job itself: the hold ran out";
  EXPECT_FALSE(TestSpooler_IsJobPaused(jobId));
  EXPECT_EQ(Field<DWORD>(job.handle(), at::status), 0u) << "running again";

  // The companion copies to the record's printerName; the system's copy goes
  // to the printer that the open's first argument named.
  const WString& target = c.variant == CompanionVariant::Missing ? printer_ : queue_;
  EXPECT_EQ(PrinterOutput(target), Repeated(data, 2));
  if (c.variant == CompanionVariant::Full) {
    ASSERT_EQ(companion_->CallCount(), 1u);
    CompanionCall call{};
    ASSERT_TRUE(companion_->GetCall(0, &call));
    EXPECT_EQ(call.copyError, 0u);
  }
  EXPECT_TRUE(job.Close());
  EXPECT_EQ(companion_->AttachCount(), companion_->DetachCount());
}

INSTANTIATE_TEST_SUITE_P(Datatypes, FullJob, ::testing::ValuesIn(FullJobCases()),
                         [](const ::testing::TestParamInfo<FullJobCase>& info) { return info.param.name; });

// One job per printer, each on a thread of its own as the spooler runs them.
struct PrinterJob {
  PrinterJob(const DatatypeCase& d, bool h) : datatype(d), held(h) {}
  DatatypeCase datatype;
  bool held;
  WString printer;
  DWORD jobId = 0;
  std::vector<BYTE> data;
  BOOL opened = FALSE, printed = FALSE, closed = FALSE;
  DWORD noticeBytes = 0, noticeJobId = 0, delivered = 0;
  bool resumed = false;
};

struct ConcurrentCase {
  const char* name;
  CompanionVariant variant;
  friend void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }
};

class SeveralPrinters : public DispatchTestWithParam<ConcurrentCase> {};

TEST_P(SeveralPrinters, JobsOnSeveralPrintersRunAtOnce) {
  const ConcurrentCase& c = GetParam();
  Start(c.variant);
  companion_->SetCopyMode(TRUE);
  std::vector<DatatypeCase> d = AllDatatypes();
  std::vector<PrinterJob> jobs;
  if (c.variant == CompanionVariant::Full) {
    // The companion prints RAW without a hold; EMF and TEXT are held first.
    jobs = {{d[1], true}, {d[3], true}, {d[0], false}, {d[2], true}, {d[4], true}};
  } else {
    jobs = {{d[0], true}, {d[0], true}, {d[0], true}, {d[0], true}};
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].printer = UniqueName("Concurrent");
    jobs[i].jobId = static_cast<DWORD>(500 + i);
    jobs[i].data = Pattern(20000 + i * 1000, static_cast<unsigned>(i));
    AddPrinter(jobs[i].printer, *data_);
    data_->SetHoldTime(jobs[i].printer.c_str(), kHoldSeconds);
  }

  std::vector<std::thread> threads;
  for (PrinterJob& pj : jobs) {
    threads.emplace_back([this, &pj] {
      Job job(*calls_, pj.printer, OpenedDatatype(pj.datatype, pj.printer), pj.jobId);
      job.SetData(pj.data);
      pj.opened = job.OpenAs(pj.datatype);
      if (!pj.opened) return;
      std::unique_ptr<StatusMonitor> monitor;
      if (pj.held) monitor = std::make_unique<StatusMonitor>(pj.printer);
      pj.printed = job.Print();
      if (monitor) {
        monitor->Stop();
        pj.noticeBytes = monitor->noticeBytes();
        pj.noticeJobId = monitor->noticeJobId();
        pj.resumed = monitor->resumed();
      }
      // The close forgets the job's deliveries: count them first.
      TestSpooler_WaitForDeliveries(5000);
      pj.delivered = TestSpooler_DeliveredCount(pj.jobId);
      pj.closed = job.Close();
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_TRUE(TestSpooler_WaitForDeliveries(5000));
  for (const PrinterJob& pj : jobs) {
    SCOPED_TRACE(Narrow(pj.printer) + " " + pj.datatype.name);
    EXPECT_TRUE(pj.opened);
    EXPECT_EQ(pj.printed, TRUE);
    EXPECT_TRUE(pj.closed);
    EXPECT_EQ(PrinterOutput(pj.printer), pj.data);
    if (pj.held) {
      EXPECT_EQ(pj.noticeBytes, 60u);
      EXPECT_EQ(pj.noticeJobId, pj.jobId) << "a notice of another printer's job";
      EXPECT_TRUE(pj.resumed);
      EXPECT_EQ(pj.delivered, 2u) << "the module's pause and the monitor's resume";
    } else {
      EXPECT_EQ(pj.delivered, 0u);
    }
  }
  if (c.variant == CompanionVariant::Full) {
    EXPECT_EQ(companion_->CallCount(), jobs.size());
    EXPECT_EQ(companion_->AttachCount(), companion_->DetachCount());
    EXPECT_FALSE(companion_->CompanionLoaded());
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SeveralPrinters,
                         ::testing::Values(ConcurrentCase{"Companion", CompanionVariant::Full},
                                           ConcurrentCase{"SystemCopy", CompanionVariant::Missing}),
                         [](const ::testing::TestParamInfo<ConcurrentCase>& info) { return info.param.name; });

}  // namespace
