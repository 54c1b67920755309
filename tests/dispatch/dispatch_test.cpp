// Each document through PrintDocumentOnPrintProcessor: the companion entry of
// its datatype with the record and the document name, the result passed back,
// the companion loaded and released within the call; the variants without
// PrintEMFJob and without a companion; records that are not records.
// Natively the module is linked in and registered with the simulated loader;
// under Wine it is a copy of the real DLL with the fixture DLL beside it.
#include <gtest/gtest.h>

#include "dispatch_test_support.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_system.h"
#endif

namespace {

using namespace dispatchtest;
using qvxtest::CompanionVariant;

constexpr DWORD kSentinel = 0xBEEF;
constexpr DWORD kJobId = 41;

std::string CaseName(const ::testing::TestParamInfo<DatatypeCase>& info) { return info.param.name; }

// What happened to the companion during one call of the module, natively
// also as the simulated loader saw it.
struct CompanionTrace {
  DWORD attaches, detaches;
#if !defined(_WIN32)
  size_t loads = 0, frees = 0, anyLoads = 0;
#endif
};

class Tracer {
 public:
  explicit Tracer(const qvxtest::CompanionControl& c) : c_(c) {
#if !defined(_WIN32)
    mark_ = sim::LoaderEventCount();
#endif
  }
  CompanionTrace Trace() const {
    CompanionTrace t{c_.AttachCount(), c_.DetachCount()};
#if !defined(_WIN32)
    std::vector<sim::LoaderEvent> events = sim::LoaderEvents();
    for (size_t i = mark_; i < events.size(); ++i) {
      bool companion = events[i].path == c_.CompanionPath();
      if (events[i].kind == sim::LoaderEventKind::Load || events[i].kind == sim::LoaderEventKind::LoadFailed) {
        t.anyLoads++;
      }
      if (companion && events[i].kind == sim::LoaderEventKind::Load) t.loads++;
      if (companion && events[i].kind == sim::LoaderEventKind::Free) t.frees++;
    }
#endif
    return t;
  }

 private:
  const qvxtest::CompanionControl& c_;
#if !defined(_WIN32)
  size_t mark_ = 0;
#endif
};

// ---------------------------------------------------------------------------
// A companion with all three entries

class WithCompanion : public DispatchTestWithParam<DatatypeCase> {};

TEST_P(WithCompanion, EachDatatypeReachesItsEntryWithTheRecordAndTheName) {
  const DatatypeCase& c = GetParam();
  Start(CompanionVariant::Full);
  companion_->SetResult(7);
  const WCHAR* opened = OpenedDatatype(c, printer_);
  const bool openedAsText = IsText(c) && opened == c.datatype;
  const bool openedAsEmf = IsEmf(c) || (IsText(c) && !openedAsText);
  Job job(*calls_, printer_, opened, kJobId, TEXT("COPIES=3;"));
  job.SetQueue(queue_);
  ASSERT_TRUE(job.OpenAs(c)) << "error " << GetLastError();
  std::vector<BYTE> before = job.Bytes();
  Tracer tracer(*companion_);

  EXPECT_EQ(job.Print(), 7) << "the entry's result goes back unchanged";

  EXPECT_EQ(job.Bytes(), before) << "the dispatch changed the record";
  ASSERT_EQ(companion_->CallCount(), 1u);
  CompanionCall call{};
  ASSERT_TRUE(companion_->GetCall(0, &call));
  EXPECT_STREQ(call.entry, c.entry);
  EXPECT_EQ(call.record, job.handle()) << "the record's own address";
  EXPECT_EQ(call.documentNameAddress, job.documentName()) << "the spooler's string itself";
  EXPECT_EQ(Narrow(call.documentName), Narrow(job.documentName()));
  EXPECT_EQ(call.datatype, c.index == 0 ? 0u : COMPANION_NO_DATATYPE);
  EXPECT_TRUE(call.finished);

  // The companion's view of the record: the bytes, and the fields it reads
  // at their offsets.
  const BYTE* seen = call.recordBytes;
  EXPECT_EQ(std::memcmp(seen, before.data(), COMPANION_RECORD_BYTES), 0);
  EXPECT_EQ(Field<DWORD>(seen, at::signature), 0x14B51u);
  EXPECT_EQ(Field<DWORD>(seen, at::cb), 144u);
  EXPECT_EQ(Field<DWORD>(seen, at::status), 0u);
  EXPECT_NE(Field<HANDLE>(seen, at::pausedEvent), nullptr);
  EXPECT_EQ(Field<DWORD>(seen, at::jobId), kJobId);
  EXPECT_EQ(Field<DWORD>(seen, at::copies), 3u);
  EXPECT_EQ(Field<DWORD>(seen, at::tabSize), 8u);
  EXPECT_EQ(Field<HDC>(seen, at::dc) != nullptr, openedAsText);
  EXPECT_EQ(Field<HANDLE>(seen, at::printer) != nullptr, c.index == 0);
  EXPECT_EQ(Field<DWORD>(seen, at::datatype), c.index);
  EXPECT_EQ(Narrow(Field<const WCHAR*>(seen, at::datatypeName)), Narrow(opened));
  EXPECT_EQ(Narrow(Field<const WCHAR*>(seen, at::parameters)), "COPIES=3;");
  EXPECT_EQ(Narrow(call.printerName), Narrow(queue_)) << "read through offset 80 by the companion";
  EXPECT_EQ(Narrow(Field<const WCHAR*>(seen, at::openPrinterName)), Narrow(printer_));
  EXPECT_EQ(Narrow(Field<const WCHAR*>(seen, at::documentName)), "Quarterly report.pdf");
  EXPECT_EQ(Narrow(Field<const WCHAR*>(seen, at::outputFile)), "C:\\spool\\out.prn");
  EXPECT_EQ(Field<void*>(seen, at::devMode) != nullptr, openedAsEmf);
  EXPECT_NE(Field<void*>(seen, at::lock), nullptr);

  // Loaded for the call and released before it returned.
  CompanionTrace t = tracer.Trace();
  EXPECT_EQ(t.attaches, 1u);
  EXPECT_EQ(t.detaches, 1u);
  EXPECT_FALSE(companion_->CompanionLoaded());
#if !defined(_WIN32)
  EXPECT_EQ(t.loads, 1u);
  EXPECT_EQ(t.frees, 1u);
#endif
  // EMF and TEXT documents are screened for a hold first (the driver's data
  // module is asked); a RAW document goes to its entry without that.
  EXPECT_EQ(data_->CallCount() != 0, c.index != 0) << "driver data module calls: " << data_->CallCount();
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Datatypes, WithCompanion, ::testing::ValuesIn(AllDatatypes()), CaseName);

class CompanionDocuments : public DispatchTest {};

TEST_F(CompanionDocuments, EntryFailureComesBackAsFalse) {
  Start(CompanionVariant::Full);
  companion_->SetResult(FALSE);
  Job job(*calls_, printer_, TEXT("NT EMF 1.008"), kJobId);
  ASSERT_TRUE(job.Open());
  EXPECT_EQ(job.Print(), FALSE);
  EXPECT_EQ(companion_->CallCount(), 1u);
  EXPECT_EQ(companion_->DetachCount(), 1u);
  EXPECT_TRUE(job.Close());
}

TEST_F(CompanionDocuments, TwoDocumentsLoadAndReleaseTheCompanionTwice) {
  Start(CompanionVariant::Full);
  Job job(*calls_, printer_, TEXT("NT EMF 1.006"), kJobId);
  ASSERT_TRUE(job.Open());
  Tracer tracer(*companion_);
  EXPECT_EQ(job.Print(), TRUE);
  EXPECT_FALSE(companion_->CompanionLoaded()) << "the companion stayed loaded between the documents";
  EXPECT_EQ(job.Print(), TRUE);

  CompanionTrace t = tracer.Trace();
  EXPECT_EQ(t.attaches, 2u);
  EXPECT_EQ(t.detaches, 2u);
#if !defined(_WIN32)
  EXPECT_EQ(t.loads, 2u);
  EXPECT_EQ(t.frees, 2u);
#endif
  std::vector<CompanionCall> calls = companion_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const CompanionCall& call : calls) {
    EXPECT_EQ(call.record, job.handle());
    EXPECT_STREQ(call.entry, "PrintEMFJob");
  }
  EXPECT_TRUE(job.Close());
}

TEST_F(CompanionDocuments, CompanionHeldElsewhereStaysLoadedBetweenDocuments) {
  Start(CompanionVariant::Full);
  HMODULE held = LoadLibraryExW(companion_->CompanionPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(held, nullptr) << "error " << GetLastError();
  Job job(*calls_, printer_, TEXT("RAW"), kJobId);
  ASSERT_TRUE(job.Open());
  EXPECT_EQ(job.Print(), TRUE);
  EXPECT_EQ(job.Print(), TRUE);
  EXPECT_EQ(companion_->CallCount(), 2u);
  EXPECT_EQ(companion_->AttachCount(), 1u);
  EXPECT_EQ(companion_->DetachCount(), 0u) << "the module released a reference it did not take";
#if !defined(_WIN32)
  EXPECT_EQ(sim::ModuleReferences(companion_->CompanionPath()), 1u);
#endif
  EXPECT_TRUE(FreeLibrary(held));
  EXPECT_EQ(companion_->DetachCount(), 1u);
  EXPECT_TRUE(job.Close());
}

// A cancelled EMF job with a hold time is screened but not held, and still
// goes to the companion, which finds the cancel in the record; the
// companion's result stands.
TEST_F(CompanionDocuments, ACancelledJobIsNotHeldAndReachesTheCompanionWithItsCancel) {
  Start(CompanionVariant::Full);
  companion_->SetResult(7);
  data_->SetHoldTime(queue_.c_str(), 30);
  Job job(*calls_, printer_, TEXT("NT EMF 1.007"), kJobId);
  job.SetQueue(queue_);
  ASSERT_TRUE(job.Open());
  ASSERT_TRUE(calls_->control(job.handle(), JOB_CONTROL_CANCEL));

  EXPECT_EQ(job.Print(), 7);

  EXPECT_NE(data_->CallCount(), 0u) << "the job was not screened for a hold";
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 0u) << "a cancelled job was held";
  ASSERT_EQ(companion_->CallCount(), 1u);
  CompanionCall call{};
  ASSERT_TRUE(companion_->GetCall(0, &call));
  EXPECT_STREQ(call.entry, "PrintEMFJob");
  EXPECT_EQ(Field<DWORD>(call.recordBytes, at::status), 0x1u) << "StatusAborted at offset 8";
  EXPECT_EQ(companion_->DetachCount(), 1u);
  EXPECT_TRUE(job.Close());
}

// ---------------------------------------------------------------------------
// A companion that lacks one entry

struct MissingEntryCase {
  std::string name;
  CompanionVariant variant;
  DatatypeCase datatype;
  bool entryMissing;
  friend void PrintTo(const MissingEntryCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<MissingEntryCase> MissingEntryCases() {
  std::vector<MissingEntryCase> cases;
  for (const DatatypeCase& d : AllDatatypes()) {
    cases.push_back({std::string("WithoutEmf_") + d.name, CompanionVariant::WithoutEmf, d, IsEmf(d)});
    cases.push_back({std::string("WithoutRaw_") + d.name, CompanionVariant::WithoutRaw, d, d.index == 0});
  }
  return cases;
}

class WithoutAnEntry : public DispatchTestWithParam<MissingEntryCase> {};

// A document whose entry the companion lacks fails with the lookup's error,
// a RAW one too: the system's own copy is only for a companion that cannot be
// loaded. The other documents print, and the companion is released either way.
TEST_P(WithoutAnEntry, PrintsWhatItHasAnEntryForAndIsReleasedEitherWay) {
  const MissingEntryCase& c = GetParam();
  Start(c.variant);
  companion_->SetResult(7);
  Job job(*calls_, printer_, OpenedDatatype(c.datatype, printer_), kJobId);
  job.SetData(Pattern(3000, 4));
  ASSERT_TRUE(job.OpenAs(c.datatype));
  SetLastError(kSentinel);
  BOOL result = job.Print();
  DWORD error = GetLastError();
  if (c.entryMissing) {
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(error, ERROR_PROC_NOT_FOUND) << "the lookup's own error stays";
    EXPECT_EQ(companion_->CallCount(), 0u);
    EXPECT_EQ(TestSpooler_CallCount(TestSpoolerStartDocPrinter), 0u) << "the document was copied all the same";
    EXPECT_TRUE(PrinterOutput(printer_).empty());
  } else {
    EXPECT_EQ(result, 7);
    ASSERT_EQ(companion_->CallCount(), 1u);
    CompanionCall call{};
    ASSERT_TRUE(companion_->GetCall(0, &call));
    EXPECT_STREQ(call.entry, c.datatype.entry);
  }
  EXPECT_EQ(companion_->AttachCount(), 1u);
  EXPECT_EQ(companion_->DetachCount(), 1u);
  EXPECT_FALSE(companion_->CompanionLoaded());
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Datatypes, WithoutAnEntry, ::testing::ValuesIn(MissingEntryCases()),
                         [](const ::testing::TestParamInfo<MissingEntryCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// No companion beside the module

struct RawCopyCase {
  const char* name;
  DWORD writeError;  // WritePrinter fails with this (0: the copy succeeds)
  friend void PrintTo(const RawCopyCase& c, std::ostream* os) { *os << c.name; }
};

class NoCompanionRaw : public DispatchTestWithParam<RawCopyCase> {};

TEST_P(NoCompanionRaw, TheSystemCopiesTheDocumentAndReturnsTheCopysResult) {
  const RawCopyCase& c = GetParam();
  Start(CompanionVariant::Missing);
  Job job(*calls_, printer_, TEXT("RAW"), kJobId, TEXT("COPIES=2;"));
  job.SetQueue(queue_);
  std::vector<BYTE> data = Pattern(10000, 3);
  job.SetData(data);
  ASSERT_TRUE(job.Open());
  if (c.writeError != 0) TestSpooler_FailAlways(TestSpoolerWritePrinter, c.writeError);
  SetLastError(kSentinel);
  BOOL result = job.Print();
  DWORD error = GetLastError();
  TestSpooler_FailAlways(TestSpoolerWritePrinter, 0);
  if (c.writeError == 0) {
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(PrinterOutput(printer_), Repeated(data, 2)) << "copied once per copy to the job's printer";
    // The missing companion's error is not cleared by a good copy (the copy's
    // own calls, its handshake's among them, may leave errors of theirs).
    EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(error, kSentinel) << "no error was set";
  } else {
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(error, c.writeError);
  }
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerStartDocPrinter), 1u);
  EXPECT_EQ(companion_->AttachCount(), 0u);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Copies, NoCompanionRaw,
                         ::testing::Values(RawCopyCase{"CopySucceeds", 0},
                                           RawCopyCase{"WriteFails", 21u /* ERROR_NOT_READY */}),
                         [](const ::testing::TestParamInfo<RawCopyCase>& info) { return info.param.name; });

struct HandshakeCase {
  std::string name;
  DatatypeCase datatype;
  DWORD holdSeconds;
  friend void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<HandshakeCase> EmfAndTextHandshakes() {
  std::vector<HandshakeCase> cases;
  for (const DatatypeCase& d : AllDatatypes()) {
    if (d.index == 0) continue;
    cases.push_back(HandshakeCase{d.name, d, 0});
    cases.push_back(HandshakeCase{std::string(d.name) + "_Held", d, 30});
  }
  return cases;
}

class NoCompanionEmfOrText : public DispatchTestWithParam<HandshakeCase> {};

// The handshake runs before the missing companion is noticed: the job is
// screened, and held and announced when it has a hold time. Its own platform
// calls leave errors of theirs; the spooler is still told the file is missing.
TEST_P(NoCompanionEmfOrText, RunsTheHandshakeThenFailsWithFileNotFound) {
  const HandshakeCase& c = GetParam();
  Start(CompanionVariant::Missing);
  data_->SetHoldTime(queue_.c_str(), c.holdSeconds);
  Job job(*calls_, printer_, OpenedDatatype(c.datatype, printer_), kJobId);
  job.SetQueue(queue_);
  ASSERT_TRUE(job.OpenAs(c.datatype));
  std::unique_ptr<StatusMonitor> monitor;
  if (c.holdSeconds != 0) monitor = std::make_unique<StatusMonitor>(queue_);
  SetLastError(kSentinel);
  BOOL result = job.Print();
  DWORD error = GetLastError();
  if (monitor) monitor->Stop();

  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_NE(data_->CallCount(), 0u) << "the handshake did not ask for the hold time";
  if (c.holdSeconds != 0) {
    EXPECT_EQ(monitor->noticeBytes(), 60u);
    EXPECT_EQ(monitor->noticeJobId(), kJobId);
    EXPECT_TRUE(monitor->resumed());
    EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 2u) << "the module's pause and the monitor's resume";
  } else {
    EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 0u);
  }
  EXPECT_EQ(companion_->AttachCount(), 0u);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Datatypes, NoCompanionEmfOrText, ::testing::ValuesIn(EmfAndTextHandshakes()),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Records the dispatch refuses

class UnknownDatatype : public DispatchTestWithParam<CompanionVariant> {};

TEST_P(UnknownDatatype, DatatypeAboveFourGivesInvalidDatatype) {
  Start(GetParam());
  Job job(*calls_, printer_, TEXT("NT EMF 1.007"), kJobId);
  ASSERT_TRUE(job.Open());
  for (DWORD datatype : {5u, 0x80000000u}) {
    SetField(job.handle(), at::datatype, datatype);
    SetLastError(kSentinel);
    EXPECT_EQ(job.Print(), FALSE) << datatype;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATATYPE) << datatype;
  }
  SetField(job.handle(), at::datatype, DWORD{2});
  EXPECT_EQ(companion_->CallCount(), 0u);
  EXPECT_EQ(data_->CallCount(), 0u) << "no handshake for a datatype it does not know";
  EXPECT_EQ(companion_->AttachCount(), GetParam() == CompanionVariant::Full ? 2u : 0u);
  EXPECT_EQ(companion_->DetachCount(), companion_->AttachCount());
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Variants, UnknownDatatype,
                         ::testing::Values(CompanionVariant::Full, CompanionVariant::Missing),
                         [](const ::testing::TestParamInfo<CompanionVariant>& info) {
                           return info.param == CompanionVariant::Full ? "Companion" : "NoCompanion";
                         });

struct ForeignHandleCase {
  const char* name;
  enum Kind { Null, ZeroBlock, NearSignature, Unreadable } kind;
  friend void PrintTo(const ForeignHandleCase& c, std::ostream* os) { *os << c.name; }
};

class NotARecord : public DispatchTestWithParam<ForeignHandleCase> {};

TEST_P(NotARecord, GivesFalseWithoutAMessageOrALoad) {
  Start(CompanionVariant::Full);
  HGLOBAL block = nullptr;
  HANDLE handle = nullptr;
  switch (GetParam().kind) {
    case ForeignHandleCase::Null:
      break;
    case ForeignHandleCase::ZeroBlock:
      block = GlobalAlloc(GPTR, COMPANION_RECORD_BYTES);
      handle = block;
      break;
    case ForeignHandleCase::NearSignature:
      block = GlobalAlloc(GPTR, COMPANION_RECORD_BYTES);
      SetField(block, at::signature, DWORD{0x14B50});
      SetField(block, at::cb, DWORD{144});
      handle = block;
      break;
    case ForeignHandleCase::Unreadable:
      handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10));
      break;
  }
  Tracer tracer(*companion_);
  WString document = printer_ + TEXT(", Job 1");
  SetLastError(kSentinel);
  EXPECT_EQ(calls_->print(handle, document.data()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(companion_->AttachCount(), 0u);
  EXPECT_EQ(companion_->CallCount(), 0u);
  EXPECT_EQ(data_->CallCount(), 0u);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerOpenPrinter), 0u);
#if !defined(_WIN32)
  EXPECT_EQ(tracer.Trace().anyLoads, 0u) << "something was loaded";
  EXPECT_TRUE(sim::MessageBoxes().empty());
#endif
  if (block != nullptr) GlobalFree(block);
}

INSTANTIATE_TEST_SUITE_P(Handles, NotARecord,
                         ::testing::Values(ForeignHandleCase{"Null", ForeignHandleCase::Null},
                                           ForeignHandleCase{"ZeroBlock", ForeignHandleCase::ZeroBlock},
                                           ForeignHandleCase{"NearSignature", ForeignHandleCase::NearSignature},
                                           ForeignHandleCase{"Unreadable", ForeignHandleCase::Unreadable}),
                         [](const ::testing::TestParamInfo<ForeignHandleCase>& info) { return info.param.name; });

}  // namespace
