// Bad input at every entry point, through the module's exports: handles that
// are not live records (null, wrong signature, unreadable or half readable
// memory, freed records), open data that is missing or holds null, empty or
// odd strings, datatype names and parameter strings of every shape, commands
// and document names that make no sense. Never a fault, always the documented
// error, nothing touched and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "driver_data_control.h"
#include "job/job_test_support.h"
#include "pproc/qvxpd/datatype_report.h"
#include "pproc/qvxpd/document_dispatch.h"
#include "reliability/reliability_support.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_gdi.h"
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_system.h"
#endif

namespace {

using jobtest::Dword;
using jobtest::kPrinter;
using jobtest::Pointer;
using jobtest::at::copies;
using reliability::ExactString;
using reliability::Narrow;
using reliability::WString;

constexpr DWORD kSentinelError = 0xBEEF;
constexpr DWORD kAnyError = 0xFFFFFFFF;  // the failing platform call's own
const WCHAR kDocumentName[] = TEXT("QVX Test Printer, Job 77");

WString Repeat(const WString& piece, size_t times) {
  WString out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

DWORD TotalSpoolerCalls() {
  DWORD total = 0;
  for (DWORD call = 0; call < TestSpoolerCallCount; ++call) total += TestSpooler_CallCount(call);
  return total;
}

// The module as the spooler has it, with one printer defined.
class BadInput : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    module_ = std::make_unique<reliability::ModuleLoad>();
    ASSERT_TRUE(module_->Loaded());
    ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr));
#if !defined(_WIN32)
    loaderEventsBefore_ = sim::LoaderEventCount();
#endif
  }
  void TearDown() override {
    module_.reset();
    SpoolerTest::TearDown();
  }

  // Nothing was loaded, shown or asked of the spooler since the set-up.
  void ExpectNoSideEffects() {
    EXPECT_EQ(TotalSpoolerCalls(), 0u) << "the spooler was called";
#if !defined(_WIN32)
    EXPECT_EQ(sim::LoaderEventCount(), loaderEventsBefore_) << "a module was loaded";
    EXPECT_TRUE(sim::MessageBoxes().empty()) << "a message box was shown";
#endif
  }

  // Every entry point that takes a print-processor handle refuses this one
  // with ERROR_INVALID_HANDLE: each command (the handle is checked before the
  // command), a document, and the close.
  static void ExpectRefusedEverywhere(HANDLE handle) {
    for (DWORD command :
         std::initializer_list<DWORD>{0, JOB_CONTROL_PAUSE, JOB_CONTROL_RESUME, JOB_CONTROL_CANCEL, 4, 0xFFFFFFFF}) {
      SetLastError(kSentinelError);
      EXPECT_FALSE(QVX_EXPORT(ControlPrintProcessor)(handle, command)) << "command " << command;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "command " << command;
    }
    WString document = kDocumentName;
    SetLastError(kSentinelError);
    EXPECT_FALSE(QVX_EXPORT(PrintDocumentOnPrintProcessor)(handle, document.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "PrintDocumentOnPrintProcessor";
    SetLastError(kSentinelError);
    EXPECT_FALSE(QVX_EXPORT(PrintDocumentOnPrintProcessor)(handle, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "PrintDocumentOnPrintProcessor, no name";
    SetLastError(kSentinelError);
    EXPECT_FALSE(QVX_EXPORT(ClosePrintProcessor)(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "ClosePrintProcessor";
  }

  std::unique_ptr<reliability::ModuleLoad> module_;
  size_t loaderEventsBefore_ = 0;
};

// --- Handles that are not live records ---------------------------------------

// Where a bad handle points, and the bytes there that must stay as they were.
struct BadHandle {
  HANDLE handle = nullptr;
  const BYTE* watched = nullptr;
  size_t watchedBytes = 0;
};

// A record-shaped block: every field plausible, only the signature wrong.
std::vector<BYTE> FakeRecord(DWORD signature) {
  std::vector<BYTE> bytes(JobRecordSize, 0);
  DWORD words[] = {signature, JobRecordSize, 0};
  std::memcpy(bytes.data(), words, sizeof(words));
  return bytes;
}

struct HandleCase {
  const char* name;
  std::function<BadHandle(std::vector<BYTE>& storage, const reliability::ProbeMemory& memory)> make;
  friend void PrintTo(const HandleCase& c, std::ostream* os) { *os << c.name; }
};

BadHandle InStorage(std::vector<BYTE>& storage, std::vector<BYTE> bytes, size_t offset = 0) {
  storage = std::move(bytes);
  return BadHandle{storage.data() + offset, storage.data() + offset, storage.size() - offset};
}

BadHandle At(ULONG_PTR address) {
  return BadHandle{reinterpret_cast<HANDLE>(address), nullptr, 0};  // NOLINT(performance-no-int-to-ptr)
}

const HandleCase kHandleCases[] = {
    {"null", [](std::vector<BYTE>&, const reliability::ProbeMemory&) { return BadHandle{}; }},
    {"signature_off_by_one",
     [](std::vector<BYTE>& s, const reliability::ProbeMemory&) { return InStorage(s, FakeRecord(JobSignature + 1)); }},
    {"signature_bytes_reversed",
     [](std::vector<BYTE>& s, const reliability::ProbeMemory&) { return InStorage(s, FakeRecord(0x514B0100u)); }},
    {"signature_cleared_by_a_close",
     [](std::vector<BYTE>& s, const reliability::ProbeMemory&) { return InStorage(s, FakeRecord(0)); }},
    {"signature_at_an_odd_address",
     [](std::vector<BYTE>& s, const reliability::ProbeMemory&) {
       // The signature's bytes one byte further on: the handle itself is the
       // record's address, so a record must not be found where it is not.
       std::vector<BYTE> bytes(JobRecordSize + 1, 0);
       DWORD signature = JobSignature;
       std::memcpy(bytes.data() + 1, &signature, sizeof(signature));
       return InStorage(s, bytes, 0);
     }},
    {"half_readable_signature",
     [](std::vector<BYTE>&, const reliability::ProbeMemory& m) {
       // Two bytes of the signature readable, the rest on a page that is not.
       BYTE* at = m.BeforeGuard(2);
       at[0] = 0x51;
       at[1] = 0x4B;
       return BadHandle{at, at, 2};
     }},
    {"unreadable_page",
     [](std::vector<BYTE>&, const reliability::ProbeMemory& m) {
       return BadHandle{m.Unreadable(), nullptr, 0};  // not one byte of it readable
     }},
    {"low_address", [](std::vector<BYTE>&, const reliability::ProbeMemory&) { return At(0x1000); }},
    {"odd_low_address", [](std::vector<BYTE>&, const reliability::ProbeMemory&) { return At(0x3); }},
    {"kernel_address", [](std::vector<BYTE>&, const reliability::ProbeMemory&) { return At(0xFFFF800000001000ull); }},
    {"non_canonical_address",
     [](std::vector<BYTE>&, const reliability::ProbeMemory&) { return At(0x0000900000000000ull); }},
    {"all_bits_set",
     [](std::vector<BYTE>&, const reliability::ProbeMemory&) { return At(~static_cast<ULONG_PTR>(0)); }},
};

class BadHandles : public BadInput, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(BadHandles, EveryEntryPointRefusesTheHandleAndTouchesNothing) {
  reliability::ProbeMemory memory;
  std::vector<BYTE> storage;
  BadHandle bad = GetParam().make(storage, memory);
  std::vector<BYTE> before;
  if (bad.watched != nullptr) before.assign(bad.watched, bad.watched + bad.watchedBytes);

  ExpectRefusedEverywhere(bad.handle);

  if (bad.watched != nullptr) {
    EXPECT_EQ(std::vector<BYTE>(bad.watched, bad.watched + bad.watchedBytes), before) << "the memory was written";
  }
  ExpectNoSideEffects();
}

INSTANTIATE_TEST_SUITE_P(Handles, BadHandles, ::testing::ValuesIn(kHandleCases),
                         [](const ::testing::TestParamInfo<HandleCase>& info) { return info.param.name; });

// Kernel object handles of other kinds are not records either.
TEST_F(BadInput, HandlesOfOtherObjectsAreRefused) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  ExpectRefusedEverywhere(event);
  EXPECT_TRUE(jobtest::IsSignalled(event));
  CloseHandle(event);

  HANDLE printer = nullptr;
  WString name = kPrinter;
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  DWORD callsBefore = TotalSpoolerCalls();
  ExpectRefusedEverywhere(printer);
  EXPECT_EQ(TotalSpoolerCalls(), callsBefore);
  EXPECT_TRUE(TestSpooler_IsOpenHandle(printer)) << "the close reached the spooler's handle";
  ClosePrinter(printer);
}

// An address inside a live record is not that record; the record itself is
// unchanged by the refused calls and still closes.
TEST_F(BadInput, InteriorAddressOfALiveRecordIsRefused) {
  jobtest::JobOpenData data(TEXT("NT EMF 1.008"), TEXT("COPIES=1;"));
  HANDLE job = jobtest::OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  std::vector<BYTE> before(static_cast<BYTE*>(job), static_cast<BYTE*>(job) + JobRecordSize);
  for (size_t offset : {1u, 4u, 8u, 16u, 143u}) {
    SCOPED_TRACE(offset);
    ExpectRefusedEverywhere(static_cast<BYTE*>(job) + offset);
  }
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(job), static_cast<BYTE*>(job) + JobRecordSize), before);
  EXPECT_TRUE(jobtest::CloseJob(job));
}

#if !defined(_WIN32)
// Natively a freed record stays out of reuse, so a handle used after its close
// is refused like any other; on the platform a freed block may be reused and
// reading it is undefined. The freed record is either unreadable, or (as the
// platform's heap mostly leaves a freed block) still reads as it was: then
// only the signature that the close cleared tells it from a live record.
struct FreedCase {
  const WCHAR* datatype;
  bool readable;
};

class FreedRecord : public BadInput, public ::testing::WithParamInterface<FreedCase> {};

TEST_P(FreedRecord, IsRefusedByEveryEntryPointAndFreedOnlyOnce) {
  sim::SetFreedBlocksReadable(GetParam().readable);
  jobtest::JobOpenData data(GetParam().datatype, TEXT("COPIES=2;TABS=3;"));
  data.WithDevMode(16);
  HANDLE job = jobtest::OpenJob(data.get());
  ASSERT_NE(job, nullptr) << GetLastError();
  DWORD cb = jobtest::Dword(job, jobtest::at::cb);
  ASSERT_TRUE(jobtest::CloseJob(job));
  sim::HeapStats afterClose = sim::GetHeapStats();
  ASSERT_EQ(sim::IsReadable(job, JobRecordSize), GetParam().readable);
  if (GetParam().readable) {
    EXPECT_EQ(jobtest::Dword(job, jobtest::at::cb), cb) << "the freed record reads as it was";
    EXPECT_EQ(jobtest::Dword(job, jobtest::at::signature), 0u) << "the close leaves the signature in place";
  }

  DWORD callsBefore = TotalSpoolerCalls();
  ExpectRefusedEverywhere(job);
  ExpectRefusedEverywhere(job);
  EXPECT_EQ(TotalSpoolerCalls(), callsBefore);
  EXPECT_EQ(sim::GetHeapStats().errors, afterClose.errors) << "a block was freed twice";
  EXPECT_EQ(sim::GetHeapStats().blocks, afterClose.blocks);
}

INSTANTIATE_TEST_SUITE_P(Datatypes, FreedRecord,
                         ::testing::Values(FreedCase{TEXT("RAW"), false}, FreedCase{TEXT("NT EMF 1.006"), false},
                                           FreedCase{TEXT("NT EMF 1.008"), false}, FreedCase{TEXT("TEXT"), false},
                                           FreedCase{TEXT("RAW"), true}, FreedCase{TEXT("NT EMF 1.006"), true},
                                           FreedCase{TEXT("NT EMF 1.008"), true}, FreedCase{TEXT("TEXT"), true}),
                         [](const ::testing::TestParamInfo<FreedCase>& info) {
                           std::string name = Narrow(info.param.datatype);
                           for (char& c : name) {
                             if (c == ' ' || c == '.') c = '_';
                           }
                           return name + (info.param.readable ? "_readable" : "_unreadable");
                         });

// A record too short to hold a signature is not read past its end.
TEST_F(BadInput, BlockShorterThanASignatureIsRefused) {
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, 2));
  ASSERT_NE(block, nullptr);
  block[0] = 0x51;
  block[1] = 0x4B;
  ExpectRefusedEverywhere(block);
  EXPECT_EQ(block[0], 0x51);
  EXPECT_EQ(block[1], 0x4B);
  GlobalFree(block);
  ExpectNoSideEffects();
}
#endif

// --- Commands -----------------------------------------------------------------

TEST_F(BadInput, UnknownCommandsChangeNothingOnALiveJob) {
  for (const WCHAR* datatype : {TEXT("RAW"), TEXT("NT EMF 1.007")}) {
    SCOPED_TRACE(Narrow(datatype));
    jobtest::JobOpenData data(datatype, nullptr);
    HANDLE job = jobtest::OpenJob(data.get());
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(jobtest::ControlJob(job, JOB_CONTROL_PAUSE));
    std::vector<BYTE> before(static_cast<BYTE*>(job), static_cast<BYTE*>(job) + JobRecordSize);
    HANDLE event = jobtest::Field<HANDLE>(job, jobtest::at::pausedEvent);
    for (DWORD command : {0u, 4u, 5u, 6u, 7u, 8u, 0x80000000u, 0xFFFFFFFFu}) {
      SetLastError(kSentinelError);
      EXPECT_FALSE(jobtest::ControlJob(job, command)) << command;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << command;
    }
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(job), static_cast<BYTE*>(job) + JobRecordSize), before);
    EXPECT_FALSE(jobtest::IsSignalled(event)) << "the paused job's event was signalled";
    EXPECT_TRUE(jobtest::CloseJob(job));
  }
}

// --- Open data ----------------------------------------------------------------

TEST_F(BadInput, NullOpenDataIsAnInvalidParameter) {
  WString printer = kPrinter;
  for (LPWSTR name : {printer.data(), static_cast<LPWSTR>(nullptr)}) {
    SetLastError(kSentinelError);
    EXPECT_EQ(QVX_EXPORT(OpenPrintProcessor)(name, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  ExpectNoSideEffects();
}

// The open data of one case, every string an exact heap block or null.
struct OpenShape {
  std::optional<WString> printerArgument = WString(kPrinter);
  std::optional<WString> datatype;
  std::optional<WString> parameters;
  std::optional<WString> documentName = WString(kDocumentName);
  std::optional<WString> outputFile = WString(TEXT("C:\\spool\\job77.prn"));
  std::optional<WString> printerName = WString(TEXT("QVX Queue"));
  // DEVMODEW: none (0), or a block of `devModeBlock` bytes whose dmSize and
  // dmDriverExtra are given (the sizes fit the block: well-formed memory).
  size_t devModeBlock = 0;
  WORD dmSize = 0;
  WORD dmDriverExtra = 0;
};

struct BuiltOpen {
  ExactString printerArgument, datatype, parameters, documentName, outputFile, printerName;
  std::unique_ptr<BYTE[]> devMode;
  PRINTPROCESSOROPENDATA data{};
};

ExactString Exact(const std::optional<WString>& s) { return s ? ExactString(*s) : ExactString::Null(); }

void Build(const OpenShape& shape, BuiltOpen* out) {
  out->printerArgument = Exact(shape.printerArgument);
  out->datatype = Exact(shape.datatype);
  out->parameters = Exact(shape.parameters);
  out->documentName = Exact(shape.documentName);
  out->outputFile = Exact(shape.outputFile);
  out->printerName = Exact(shape.printerName);
  if (shape.devModeBlock != 0) {
    out->devMode.reset(new BYTE[shape.devModeBlock]);
    for (size_t i = 0; i < shape.devModeBlock; ++i) out->devMode[i] = static_cast<BYTE>(i * 13 + 1);
    DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(out->devMode.get());
    dm->dmSize = shape.dmSize;
    dm->dmDriverExtra = shape.dmDriverExtra;
  }
  out->data.pDevMode = reinterpret_cast<PDEVMODEW>(out->devMode.get());
  out->data.pDatatype = out->datatype.get();
  out->data.pParameters = out->parameters.get();
  out->data.pDocumentName = out->documentName.get();
  out->data.JobId = jobtest::kJobId;
  out->data.pOutputFile = out->outputFile.get();
  out->data.pPrinterName = out->printerName.get();
}

struct OpenCase {
  const char* name;
  std::function<void(OpenShape&)> adjust;
  DWORD index;  // DatatypeIndex the job gets; 5: the open must fail
  DWORD error;  // when the open fails: the last error, or kAnyError
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

void ExpectString(HANDLE job, size_t offset, const std::optional<WString>& given, const char* field) {
  const WCHAR* copy = jobtest::String(job, offset);
  if (!given) {
    EXPECT_EQ(copy, nullptr) << field;
    return;
  }
  ASSERT_NE(copy, nullptr) << field;
  EXPECT_TRUE(WString(copy) == *given) << field << ": " << Narrow(copy).substr(0, 60);
}

class OpenDataShapes : public BadInput, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDataShapes, OpensWithExactCopiesOrFailsWithTheDocumentedError) {
  const OpenCase& c = GetParam();
  OpenShape shape;
  shape.datatype = WString(TEXT("NT EMF 1.008"));
  c.adjust(shape);
  if (c.index == 4 && shape.printerArgument) SKIP_TEXT_WITHOUT_PRINTER_DC(TEXT("TEXT"));
  BuiltOpen built;
  Build(shape, &built);

  SetLastError(kSentinelError);
  HANDLE job = QVX_EXPORT(OpenPrintProcessor)(built.printerArgument.get(), &built.data);
  if (c.index == 5) {
    DWORD error = GetLastError();
    EXPECT_EQ(job, nullptr);
    if (c.error != kAnyError) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u) << "a printer handle was left open";
#if !defined(_WIN32)
    sim::GdiRecord gdi = sim::GetGdiRecord();
    for (const sim::CreateDcCall& call : gdi.creates) {
      if (call.result != nullptr) {
        EXPECT_FALSE(sim::IsLiveDc(call.result)) << "a device context was left";
      }
    }
#endif
    if (job != nullptr) jobtest::CloseJob(job);
    return;
  }
  ASSERT_NE(job, nullptr) << "last error " << GetLastError();
  EXPECT_EQ(Dword(job, jobtest::at::signature), JobSignature);
  EXPECT_EQ(Dword(job, jobtest::at::datatype), c.index);
  EXPECT_EQ(Pointer(job, jobtest::at::printer) != nullptr, c.index == 0);
  EXPECT_EQ(Pointer(job, jobtest::at::dc) != nullptr, c.index == 4);
  ExpectString(job, jobtest::at::datatypeName, shape.datatype, "datatypeName");
  ExpectString(job, jobtest::at::parameters, shape.parameters, "parameters");
  ExpectString(job, jobtest::at::documentName, shape.documentName, "documentName");
  ExpectString(job, jobtest::at::outputFile, shape.outputFile, "outputFile");
  ExpectString(job, jobtest::at::printerName, shape.printerName, "printerName");
  ExpectString(job, jobtest::at::openPrinterName, shape.printerArgument, "openPrinterName");
  const BYTE* devMode = static_cast<const BYTE*>(Pointer(job, jobtest::at::devMode));
  if (c.index >= 1 && c.index <= 3 && shape.devModeBlock != 0) {
    size_t bytes = static_cast<size_t>(shape.dmSize) + shape.dmDriverExtra;
    ASSERT_TRUE(devMode != nullptr || bytes == 0);
    if (bytes != 0) {
      EXPECT_EQ(std::memcmp(devMode, built.devMode.get(), bytes), 0) << "the DEVMODEW copy differs";
    }
  } else {
    EXPECT_EQ(devMode, nullptr);
  }
  EXPECT_EQ(Dword(job, copies), 1u);
  EXPECT_TRUE(jobtest::CloseJob(job));
}

WString Long(size_t chars) {
  WString s;
  for (size_t i = 0; i < chars; ++i) s.push_back(static_cast<WCHAR>(TEXT('a') + i % 26));
  return s;
}

// Strings that are odd but well formed: long, outside the basic plane, lone
// surrogates, control characters, the highest code unit.
const WString kSurrogatePair = {0xD83D, 0xDE00, 0x0041};
const WString kLoneSurrogates = {0xDC00, 0x0041, 0xD800};
const WString kControls = {0x0001, 0x0009, 0x000A, 0x000D, 0x001F, 0x007F};
const WString kHighest = {0xFFFF, 0xFFFE, 0xFEFF};

void AllStrings(OpenShape& s, const std::optional<WString>& value) {
  s.parameters = value;
  s.documentName = value;
  s.outputFile = value;
  s.printerName = value;
}

const OpenCase kOpenCases[] = {
    // Datatype names of every shape.
    {"datatype_null", [](OpenShape& s) { s.datatype.reset(); }, 5, ERROR_INVALID_PARAMETER},
    {"datatype_empty", [](OpenShape& s) { s.datatype = WString(); }, 5, ERROR_INVALID_PARAMETER},
    {"datatype_blank", [](OpenShape& s) { s.datatype = WString(TEXT(" ")); }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_trailing_blank", [](OpenShape& s) { s.datatype = WString(TEXT("RAW ")); }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_leading_blank", [](OpenShape& s) { s.datatype = WString(TEXT(" TEXT")); }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_emf_other_version", [](OpenShape& s) { s.datatype = WString(TEXT("NT EMF 1.009")); }, 5,
     ERROR_INVALID_DATATYPE},
    {"datatype_emf_cut_short", [](OpenShape& s) { s.datatype = WString(TEXT("NT EMF 1.00")); }, 5,
     ERROR_INVALID_DATATYPE},
    {"datatype_emf_longer", [](OpenShape& s) { s.datatype = WString(TEXT("NT EMF 1.0080")); }, 5,
     ERROR_INVALID_DATATYPE},
    {"datatype_prefix_of_raw", [](OpenShape& s) { s.datatype = WString(TEXT("RA")); }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_fullwidth_letters",
     [](OpenShape& s) {
       s.datatype = WString({0xFF32, 0xFF21, 0xFF37});  // "RAW" in fullwidth letters
     },
     5, ERROR_INVALID_DATATYPE},
    {"datatype_lone_surrogate", [](OpenShape& s) { s.datatype = WString({0xD800}); }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_controls", [](OpenShape& s) { s.datatype = kControls; }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_very_long", [](OpenShape& s) { s.datatype = Repeat(TEXT("RAW"), 30000); }, 5, ERROR_INVALID_DATATYPE},
    {"datatype_raw_lower_case", [](OpenShape& s) { s.datatype = WString(TEXT("raw")); }, 0, 0},
    {"datatype_emf_mixed_case", [](OpenShape& s) { s.datatype = WString(TEXT("nT eMf 1.007")); }, 2, 0},
    {"datatype_text_mixed_case", [](OpenShape& s) { s.datatype = WString(TEXT("tExT")); }, 4, 0},
    // The printer argument.
    {"printer_unknown_raw",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("RAW"));
       s.printerArgument = WString(TEXT("No Such Printer"));
     },
     5, ERROR_INVALID_PRINTER_NAME},
    {"printer_null_raw",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("RAW"));
       s.printerArgument.reset();
     },
     5, kAnyError},
    {"printer_null_text",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("TEXT"));
       s.printerArgument.reset();
     },
     5, kAnyError},
    {"printer_empty_text",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("TEXT"));
       s.printerArgument = WString();
     },
     5, kAnyError},
    {"printer_null_emf", [](OpenShape& s) { s.printerArgument.reset(); }, 3, 0},
    {"printer_very_long_emf", [](OpenShape& s) { s.printerArgument = Long(40000); }, 3, 0},
    // The other strings: null, empty, odd, for each kind of job.
    {"strings_null_raw",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("RAW"));
       AllStrings(s, std::nullopt);
     },
     0, 0},
    {"strings_null_emf", [](OpenShape& s) { AllStrings(s, std::nullopt); }, 3, 0},
    {"strings_null_text",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("TEXT"));
       AllStrings(s, std::nullopt);
     },
     4, 0},
    {"strings_empty_raw",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("RAW"));
       AllStrings(s, WString());
     },
     0, 0},
    {"strings_empty_emf", [](OpenShape& s) { AllStrings(s, WString()); }, 3, 0},
    {"strings_very_long_raw",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("RAW"));
       AllStrings(s, Long(70000));
     },
     0, 0},
    {"strings_surrogate_pairs", [](OpenShape& s) { AllStrings(s, kSurrogatePair); }, 3, 0},
    {"strings_lone_surrogates", [](OpenShape& s) { AllStrings(s, kLoneSurrogates); }, 3, 0},
    {"strings_control_characters", [](OpenShape& s) { AllStrings(s, kControls); }, 3, 0},
    {"strings_highest_code_units", [](OpenShape& s) { AllStrings(s, kHighest); }, 3, 0},
    // DEVMODEW sizes at their limits, within their block.
    {"devmode_sizes_zero",
     [](OpenShape& s) {
       s.devModeBlock = sizeof(DEVMODEW);
       s.dmSize = 0;
       s.dmDriverExtra = 0;
     },
     3, 0},
    {"devmode_public_part_only",
     [](OpenShape& s) {
       s.devModeBlock = sizeof(DEVMODEW);
       s.dmSize = sizeof(DEVMODEW);
       s.dmDriverExtra = 0;
     },
     3, 0},
    {"devmode_largest",
     [](OpenShape& s) {
       s.devModeBlock = 0xFFFF + 0xFFFF;
       s.dmSize = 0xFFFF;
       s.dmDriverExtra = 0xFFFF;
     },
     3, 0},
    {"devmode_on_a_raw_job",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("RAW"));
       s.devModeBlock = sizeof(DEVMODEW) + 8;
       s.dmSize = sizeof(DEVMODEW);
       s.dmDriverExtra = 8;
     },
     0, 0},
    {"devmode_on_a_text_job",
     [](OpenShape& s) {
       s.datatype = WString(TEXT("TEXT"));
       s.devModeBlock = sizeof(DEVMODEW) + 8;
       s.dmSize = sizeof(DEVMODEW);
       s.dmDriverExtra = 8;
     },
     4, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenDataShapes, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// --- Parameter strings of every shape, through the open -----------------------

struct ParameterCase {
  const char* name;
  std::function<WString()> parameters;
  const WCHAR* datatype;
  std::vector<DWORD> copies;  // what the copies may be (more than one where the platform decides)
  DWORD tabSize;
  friend void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }
};

class ParameterShapes : public BadInput, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterShapes, OpenTakesTheNumbersTheLookupGives) {
  const ParameterCase& c = GetParam();
  SKIP_TEXT_WITHOUT_PRINTER_DC(c.datatype);
  OpenShape shape;
  shape.datatype = WString(c.datatype);
  shape.parameters = c.parameters();
  BuiltOpen built;
  Build(shape, &built);
  HANDLE job = QVX_EXPORT(OpenPrintProcessor)(built.printerArgument.get(), &built.data);
  ASSERT_NE(job, nullptr) << GetLastError();
  DWORD got = Dword(job, copies);
  EXPECT_NE(std::find(c.copies.begin(), c.copies.end(), got), c.copies.end()) << "copies " << got;
  EXPECT_EQ(Dword(job, jobtest::at::tabSize), c.tabSize);
  ExpectString(job, jobtest::at::parameters, shape.parameters, "parameters");
  EXPECT_TRUE(jobtest::CloseJob(job));
}

const ParameterCase kParameterCases[] = {
    {"digits_beyond_any_number",
     [] { return TEXT("COPIES=") + WString(10000, TEXT('9')) + TEXT(";"); },
     TEXT("RAW"),
     {0xFFFFFFFFu},
     8},
    {"many_empty_entries_first", [] { return WString(50000, TEXT(';')) + TEXT("COPIES=2;"); }, TEXT("RAW"), {2}, 8},
    {"many_other_entries_first",
     [] { return Repeat(TEXT("X=1;"), 20000) + TEXT("COPIES=3;"); },
     TEXT("NT EMF 1.006"),
     {3},
     8},
    {"many_blanks_around", [] { return Repeat(TEXT(" \t"), 20000) + TEXT("COPIES = 4 ;"); }, TEXT("RAW"), {4}, 8},
    {"last_entry_unterminated", [] { return WString(TEXT("COPIES=2")); }, TEXT("RAW"), {1}, 8},
    {"only_separators", [] { return WString(TEXT("=;=;;==;")); }, TEXT("RAW"), {1}, 8},
    {"key_without_value", [] { return WString(TEXT("COPIES;TABS;")); }, TEXT("TEXT"), {1}, 8},
    {"doubled_equals", [] { return WString(TEXT("COPIES==2;TABS=3=;")); }, TEXT("TEXT"), {1}, 8},
    {"signed_numbers", [] { return WString(TEXT("COPIES=+2;COPIES=-2;TABS=-1;")); }, TEXT("TEXT"), {1}, 8},
    {"hexadecimal", [] { return WString(TEXT("COPIES=0x10;")); }, TEXT("RAW"), {0}, 8},
    {"tabs_beyond_any_number",
     [] { return WString(TEXT("TABS=99999999999999999999;")); },
     TEXT("TEXT"),
     {1},
     0xFFFFFFFFu},
    {"tabs_on_an_emf_job", [] { return WString(TEXT("TABS=4;")); }, TEXT("NT EMF 1.008"), {1}, 8},
    // Digits of other scripts are no digits, on both builds: such a value is
    // not a number and the default stands (superscript two once gave 0 copies
    // under Wine).
    {"fullwidth_digit",
     [] {
       return WString({'C', 'O', 'P', 'I', 'E', 'S', '=', 0xFF13, ';'});  // FULLWIDTH DIGIT THREE
     },
     TEXT("RAW"),
     {1},
     8},
    {"arabic_indic_digit",
     [] {
       return WString({'C', 'O', 'P', 'I', 'E', 'S', '=', 0x0663, ';'});  // ARABIC-INDIC DIGIT THREE
     },
     TEXT("RAW"),
     {1},
     8},
    {"superscript_two",
     [] {
       return WString({'C', 'O', 'P', 'I', 'E', 'S', '=', 0x00B2, ';'});  // SUPERSCRIPT TWO
     },
     TEXT("RAW"),
     {1},
     8},
    {"digit_then_arabic_indic_digit",
     [] {
       return WString({'C', 'O', 'P', 'I', 'E', 'S', '=', '2', 0x0663, ';'});  // 2, ARABIC-INDIC DIGIT THREE
     },
     TEXT("RAW"),
     {2},
     8},
    {"surrogates_in_key_and_value",
     [] { return kSurrogatePair + TEXT("=") + kLoneSurrogates + TEXT(";COPIES=2;"); },
     TEXT("RAW"),
     {2},
     8},
    {"controls_in_entries",
     [] {
       return kControls + TEXT(
                              "=1;COPIES=\x0001"
                              "2;COPIES=5;");
     },
     TEXT("RAW"),
     {5},
     8},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParameterShapes, ::testing::ValuesIn(kParameterCases),
                         [](const ::testing::TestParamInfo<ParameterCase>& info) { return info.param.name; });

// --- Documents ----------------------------------------------------------------

struct DocumentCase {
  const char* name;
  std::optional<WString> document;
  friend void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }
};

class DocumentNames : public BadInput, public ::testing::WithParamInterface<DocumentCase> {};

// Without a companion a RAW document is copied by the module itself, which
// cannot open a name that is no job's data: FALSE, nothing written, and a
// document that was started is ended. Without a name nothing is started, and
// the error is the missing companion's.
TEST_P(DocumentNames, RawDocumentThatCannotBeReadFailsCleanly) {
  const DocumentCase& c = GetParam();
  jobtest::JobOpenData data(TEXT("RAW"), nullptr);
  HANDLE job = jobtest::OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  HANDLE printer = jobtest::Field<HANDLE>(job, jobtest::at::printer);
  ExactString document = Exact(c.document);
  SetLastError(kSentinelError);
  EXPECT_FALSE(QVX_EXPORT(PrintDocumentOnPrintProcessor)(job, document.get()));
  const DWORD error = GetLastError();
  if (c.document.has_value()) {
    EXPECT_NE(error, kSentinelError) << "no error was set";
    EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
  } else {
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_EQ(TestSpooler_GetHandleOutput(printer, nullptr, 0), 0u) << "something was written";
  TestSpoolerDocument doc{};
  ASSERT_TRUE(TestSpooler_GetDocument(printer, &doc));
  EXPECT_EQ(doc.started, doc.ended) << "a started document was not ended";
  EXPECT_EQ(doc.started != FALSE, c.document.has_value());
  EXPECT_TRUE(jobtest::CloseJob(job));
#if !defined(_WIN32)
  EXPECT_TRUE(sim::MessageBoxes().empty());
#endif
}

// EMF and TEXT documents need the companion, which is not there: FALSE with
// ERROR_FILE_NOT_FOUND, whatever the name.
TEST_P(DocumentNames, EmfDocumentWithoutCompanionFailsWithFileNotFound) {
  const DocumentCase& c = GetParam();
  jobtest::JobOpenData data(TEXT("NT EMF 1.008"), nullptr);
  HANDLE job = jobtest::OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  ExactString document = Exact(c.document);
  SetLastError(kSentinelError);
  EXPECT_FALSE(QVX_EXPORT(PrintDocumentOnPrintProcessor)(job, document.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(jobtest::CloseJob(job));
}

INSTANTIATE_TEST_SUITE_P(Names, DocumentNames,
                         ::testing::Values(DocumentCase{"null", std::nullopt}, DocumentCase{"empty", WString()},
                                           DocumentCase{"unknown", WString(TEXT("No Such Job"))},
                                           DocumentCase{"very_long", Long(40000)},
                                           DocumentCase{"lone_surrogates", kLoneSurrogates}),
                         [](const ::testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

// A job whose open data holds no string but its datatype still prints: the
// module's own copy starts the RAW document with no names, and with no
// printer name in the record the handshake has no printer to ask for a hold
// time, although the printer that the open named has one.
TEST_F(BadInput, JobsWithoutStringsPrintWithoutAHold) {
  qvxtest::DriverDataControl data;
  ASSERT_TRUE(data.Loaded());
  ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), data.DataFilePath().c_str()));
  data.SetHoldTime(nullptr, 30);
  std::vector<BYTE> document(5000);
  for (size_t i = 0; i < document.size(); ++i) document[i] = static_cast<BYTE>(i * 17);
  ASSERT_TRUE(TestSpooler_SetJobData(kDocumentName, document.data(), static_cast<DWORD>(document.size())));

  for (const WCHAR* datatype : {TEXT("RAW"), TEXT("NT EMF 1.006")}) {
    SCOPED_TRACE(Narrow(datatype));
    OpenShape shape;
    shape.datatype = WString(datatype);
    AllStrings(shape, std::nullopt);
    BuiltOpen built;
    Build(shape, &built);
    HANDLE job = QVX_EXPORT(OpenPrintProcessor)(built.printerArgument.get(), &built.data);
    ASSERT_NE(job, nullptr);
    WString name = kDocumentName;
    const DWORD start = GetTickCount();
    SetLastError(kSentinelError);
    BOOL printed = QVX_EXPORT(PrintDocumentOnPrintProcessor)(job, name.data());
    const DWORD error = GetLastError();
    EXPECT_LT(GetTickCount() - start, 15000u) << "the job was held";
    if (_wcsicmp(datatype, TEXT("RAW")) == 0) {
      EXPECT_TRUE(printed);
      HANDLE printer = jobtest::Field<HANDLE>(job, jobtest::at::printer);
      std::vector<BYTE> output(TestSpooler_GetHandleOutput(printer, nullptr, 0));
      if (!output.empty()) TestSpooler_GetHandleOutput(printer, output.data(), static_cast<DWORD>(output.size()));
      EXPECT_EQ(output, document);
      TestSpoolerDocument doc{};
      ASSERT_TRUE(TestSpooler_GetDocument(printer, &doc));
      EXPECT_TRUE(doc.ended);
      EXPECT_TRUE(doc.nameNull);
      EXPECT_TRUE(doc.outputFileNull);
      EXPECT_EQ(Narrow(doc.datatype), "RAW");
    } else {
      EXPECT_FALSE(printed);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_TRUE(jobtest::CloseJob(job));
  }
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 0u) << "a job was paused";
}

// --- The datatype reports -----------------------------------------------------

// Datatype names of every shape for the capabilities: only the five names
// (in any case) answer; every other gives ERROR_INVALID_DATATYPE.
TEST_F(BadInput, CapabilitiesAnswerOnlyTheFiveNames) {
  const std::vector<std::pair<WString, DWORD>> names = {
      {TEXT("raw"), 0},
      {TEXT("NT EMF 1.006"), 0},
      {TEXT("nt emf 1.008"), 0},
      {TEXT("TEXT"), 0},
      {WString(), ERROR_INVALID_DATATYPE},
      {TEXT("RAW "), ERROR_INVALID_DATATYPE},
      {TEXT("NT EMF 1.009"), ERROR_INVALID_DATATYPE},
      {Repeat(TEXT("TEXT"), 20000), ERROR_INVALID_DATATYPE},
      {kLoneSurrogates, ERROR_INVALID_DATATYPE},
      {kHighest, ERROR_INVALID_DATATYPE},
  };
  for (const auto& [name, expected] : names) {
    SCOPED_TRACE(Narrow(name.c_str()).substr(0, 20));
    ExactString exact(name);
    BYTE caps[36];
    DWORD needed = 0;
    SetLastError(kSentinelError);
    DWORD result =
        QVX_EXPORT(GetPrintProcessorCapabilities)(exact.get(), PRINTER_ATTRIBUTE_LOCAL, caps, sizeof(caps), &needed);
    EXPECT_EQ(result, expected);
    EXPECT_EQ(needed, 36u);
    EXPECT_EQ(GetLastError(), kSentinelError) << "the capabilities set a last error";
  }
}

}  // namespace
