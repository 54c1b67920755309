// Document dispatch against the simulation's controls: the message box when
// the module's own path cannot be had, and failure sweeps over every platform
// call a document makes, each run ending with a documented result and nothing
// left over.
#include <gtest/gtest.h>

#include "dispatch_test_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_system.h"

namespace {

using namespace dispatchtest;
using qvxtest::CompanionVariant;

constexpr DWORD kJobId = 61;
constexpr DWORD kSentinel = 0xBEEF;

std::string CaseName(const ::testing::TestParamInfo<DatatypeCase>& info) { return info.param.name; }

size_t LoadsSince(size_t mark) {
  std::vector<sim::LoaderEvent> events = sim::LoaderEvents();
  size_t loads = 0;
  for (size_t i = mark; i < events.size(); ++i) {
    if (events[i].kind == sim::LoaderEventKind::Load || events[i].kind == sim::LoaderEventKind::LoadFailed) loads++;
  }
  return loads;
}

class OwnPathUnavailable : public DispatchTestWithParam<DatatypeCase> {};

TEST_P(OwnPathUnavailable, MessageBoxOncePerDocumentThenFileNotFoundAndNothingLoaded) {
  const DatatypeCase& c = GetParam();
  Start(CompanionVariant::Full);
  data_->SetHoldTime(nullptr, 30);
  Job job(*calls_, printer_, c.datatype, kJobId);
  job.SetQueue(queue_);
  job.SetData(Pattern(100, 1));
  ASSERT_TRUE(job.Open());
  const DWORD opensBefore = TestSpooler_CallCount(TestSpoolerOpenPrinter);
  const size_t mark = sim::LoaderEventCount();
  const sim::HeapStats heapBefore = sim::GetHeapStats();

  for (size_t document = 1; document <= 2; ++document) {
    SCOPED_TRACE("document " + std::to_string(document));
    sim::FailNth(sim::Fault::GetModuleFileName, 1);
    SetLastError(kSentinel);
    EXPECT_EQ(job.Print(), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(sim::FaultFired());

    std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), document) << "one box per document";
    const sim::MessageBoxRecord& box = boxes.back();
    EXPECT_EQ(box.text, u"Selected printer cannot be used.\nReinstall the printer driver and try again.");
    EXPECT_FALSE(box.captionWasNull);
    EXPECT_EQ(Narrow(box.caption), Narrow(queue_)) << "the record's printerName";
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONHAND | MB_SERVICE_NOTIFICATION));
    EXPECT_EQ(box.owner, nullptr);
  }
  EXPECT_EQ(LoadsSince(mark), 0u) << "a module was loaded";
  EXPECT_EQ(companion_->CallCount(), 0u);
  EXPECT_EQ(data_->CallCount(), 0u) << "the handshake ran";
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerOpenPrinter), opensBefore) << "the printer was looked at";
  EXPECT_EQ(PrinterOutput(printer_).size(), 0u);
  EXPECT_EQ(sim::GetHeapStats().blocks, heapBefore.blocks);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Datatypes, OwnPathUnavailable, ::testing::ValuesIn(AllDatatypes()), CaseName);

// ---------------------------------------------------------------------------
// Failure sweeps: the 1st, 2nd, ... call of a kind (or of any kind) that the
// document makes fails, until a run injects nothing.

enum class SweepKind { Alloc, AnyCall };

struct SweepCase {
  const char* name;
  DatatypeCase datatype;
  CompanionVariant variant;
  SweepKind kind;
  bool copyMode;  // the companion copies the document itself
  friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<SweepCase> SweepCases() {
  std::vector<DatatypeCase> d = AllDatatypes();
  std::vector<SweepCase> cases;
  for (SweepKind kind : {SweepKind::Alloc, SweepKind::AnyCall}) {
    const bool any = kind == SweepKind::AnyCall;
    cases.push_back({any ? "Any_Companion_RAW" : "Alloc_Companion_RAW", d[0], CompanionVariant::Full, kind, false});
    cases.push_back({any ? "Any_Companion_EMF" : "Alloc_Companion_EMF", d[1], CompanionVariant::Full, kind, false});
    cases.push_back({any ? "Any_Companion_TEXT" : "Alloc_Companion_TEXT", d[4], CompanionVariant::Full, kind, false});
    cases.push_back(
        {any ? "Any_CopyingCompanion_EMF" : "Alloc_CopyingCompanion_EMF", d[2], CompanionVariant::Full, kind, true});
    cases.push_back(
        {any ? "Any_SystemCopy_RAW" : "Alloc_SystemCopy_RAW", d[0], CompanionVariant::Missing, kind, false});
    cases.push_back(
        {any ? "Any_NoCompanion_EMF" : "Alloc_NoCompanion_EMF", d[3], CompanionVariant::Missing, kind, false});
  }
  return cases;
}

class DispatchSweep : public DispatchTestWithParam<SweepCase> {};

TEST_P(DispatchSweep, EveryRunEndsDocumentedWithNothingLeftOver) {
  const SweepCase& c = GetParam();
  Start(c.variant);
  companion_->SetResult(7);
  companion_->SetCopyMode(c.copyMode);
  std::vector<BYTE> data = Pattern(5000, 9);
  const bool systemCopy = c.variant == CompanionVariant::Missing && c.datatype.index == 0;
  const bool companionPrints = c.variant == CompanionVariant::Full;

  bool fired = true;
  uint64_t n = 1;
  for (; fired && n < 500; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    TestSpooler_Reset();
    AddPrinter(printer_, *data_);
    AddPrinter(queue_, *data_);
    companion_->Reset();
    companion_->SetResult(7);
    companion_->SetCopyMode(c.copyMode);
    sim::ResetSystem();
    const qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
    {
      Job job(*calls_, printer_, c.datatype.datatype, kJobId);
      job.SetQueue(queue_);
      job.SetData(data);
      ASSERT_TRUE(job.Open());
      if (c.kind == SweepKind::Alloc) {
        sim::FailNth(sim::Fault::Alloc, n);
      } else {
        sim::FailNthAny(n);
      }
      SetLastError(kSentinel);
      BOOL result = job.Print();
      DWORD error = GetLastError();
      fired = sim::FaultFired();
      sim::ResetFaults();

      const bool boxShown = !sim::MessageBoxes().empty();
      const std::vector<BYTE> target = PrinterOutput(c.copyMode ? queue_ : printer_);
      if (boxShown) {
        // The module's own path could not be had.
        EXPECT_EQ(result, FALSE);
        EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(companion_->CallCount(), 0u);
      } else if (companionPrints) {
        // A failed first load of the companion is retried; a failed step of
        // the handshake does not stop the document.
        ASSERT_EQ(companion_->CallCount(), 1u);
        CompanionCall call{};
        ASSERT_TRUE(companion_->GetCall(0, &call));
        EXPECT_EQ(result, call.result) << "the entry's result, unchanged";
        if (call.copyError == 0) {
          EXPECT_EQ(result, 7);
          if (c.copyMode) {
            EXPECT_EQ(target, data);
          }
        } else {
          EXPECT_EQ(result, FALSE);
        }
      } else if (systemCopy) {
        if (result != FALSE) {
          EXPECT_EQ(target, data);
        } else {
          EXPECT_TRUE(error == ERROR_NOT_ENOUGH_MEMORY || error == TEST_SPOOLER_INJECTED_ERROR)
              << "the copy failed with error " << error;
        }
      } else {
        EXPECT_EQ(result, FALSE);
        EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
      }
      EXPECT_EQ(companion_->AttachCount(), companion_->DetachCount()) << "the companion was not released";
      EXPECT_TRUE(job.Close());
    }
    EXPECT_TRUE(TestSpooler_WaitForDeliveries(5000));
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u) << "printer handles left open";
    EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
    if (HasFailure()) break;
  }
  EXPECT_FALSE(fired) << "the sweep did not reach a run without a failure";
  EXPECT_GE(n, 3u) << "no run had a failure injected";
  RecordProperty("runs", static_cast<int>(n - 1));
}

INSTANTIATE_TEST_SUITE_P(Sweeps, DispatchSweep, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
