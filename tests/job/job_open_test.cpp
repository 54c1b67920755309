// Opening and closing jobs through the module's exports: the record as the
// companion module sees it, the failures of the open, copies and tab width,
// and the direct-printing rule.
#include <gtest/gtest.h>

#include <vector>

#include "job_test_support.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_gdi.h"
#endif

namespace {

using namespace jobtest;

constexpr DWORD kSentinelError = 0xBEEF;
constexpr DWORD kPlatformsOwnError = 0xFFFFFFFF;  // whatever the failing call left

struct DatatypeCase {
  const char* name;
  const WCHAR* datatype;
  DWORD index;
  friend void PrintTo(const DatatypeCase& c, std::ostream* os) { *os << c.name; }
};

class OpenDatatype : public qvxtest::SpoolerTestWithParam<DatatypeCase> {
 protected:
  void SetUp() override {
    SpoolerTestWithParam::SetUp();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  }
};

TEST_P(OpenDatatype, FillsEveryFieldAtItsOffset) {
  const DatatypeCase& c = GetParam();
  SKIP_TEXT_WITHOUT_PRINTER_DC(c.datatype);
  const bool raw = c.index == 0, emf = c.index >= 1 && c.index <= 3, text = c.index == 4;
  JobOpenData data(c.datatype, TEXT("COLLATE=1;"));
  data.WithDevMode(36);
  // The caller's DEVMODEW as it was before the open: a copy made the wrong
  // way round would agree with the block it was made from.
  const std::vector<BYTE> devModeBefore = data.devMode();

  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr) << "last error " << GetLastError();

  const BYTE* bytes = static_cast<const BYTE*>(job);
  EXPECT_EQ(bytes[0], 0x51);
  EXPECT_EQ(bytes[1], 0x4B);
  EXPECT_EQ(bytes[2], 0x01);
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(Dword(job, at::cb), 144u);
  EXPECT_EQ(Dword(job, at::status), 0u);
  EXPECT_EQ(Dword(job, at::reserved12), 0u);
  HANDLE event = Field<HANDLE>(job, at::pausedEvent);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(IsSignalled(event));
  EXPECT_TRUE(IsSignalled(event)) << "a wait consumed the signal: not a manual-reset event";
  EXPECT_EQ(Dword(job, at::jobId), kJobId);
  EXPECT_EQ(Dword(job, at::copies), 1u);
  EXPECT_EQ(Dword(job, at::tabSize), 8u);
  EXPECT_EQ(Dword(job, at::reserved36), 0u);
  EXPECT_EQ(Pointer(job, at::dc) != nullptr, text);
  HANDLE printer = Field<HANDLE>(job, at::printer);
  EXPECT_EQ(printer != nullptr, raw);
  EXPECT_EQ(Dword(job, at::datatype), c.index);
  EXPECT_EQ(Dword(job, at::reserved60), 0u);

  // Every string is a copy in a block of its own, with its terminator.
  const struct {
    size_t offset;
    const WCHAR* given;
  } strings[] = {
      {at::datatypeName, data.get()->pDatatype},     {at::parameters, data.get()->pParameters},
      {at::printerName, data.get()->pPrinterName},   {at::openPrinterName, kPrinter},
      {at::documentName, data.get()->pDocumentName}, {at::outputFile, data.get()->pOutputFile},
  };
  for (const auto& s : strings) {
    const WCHAR* copy = String(job, s.offset);
    ASSERT_NE(copy, nullptr) << "offset " << s.offset;
    EXPECT_NE(copy, s.given) << "offset " << s.offset << " points at the caller's string";
    EXPECT_EQ(Narrow(copy), Narrow(s.given)) << "offset " << s.offset;
    EXPECT_EQ(GlobalSize(const_cast<WCHAR*>(copy)), (WString(s.given).size() + 1) * sizeof(WCHAR))
        << "offset " << s.offset;
  }
  EXPECT_EQ(Narrow(String(job, at::datatypeName)), Narrow(c.datatype)) << "the spooler's case is kept";

  void* devMode = Pointer(job, at::devMode);
  if (emf) {
    ASSERT_NE(devMode, nullptr);
    EXPECT_NE(devMode, data.get()->pDevMode);
    ASSERT_EQ(GlobalSize(devMode), devModeBefore.size());
    EXPECT_EQ(std::memcmp(devMode, devModeBefore.data(), devModeBefore.size()), 0) << "the record's copy";
  } else {
    EXPECT_EQ(devMode, nullptr);
  }
  EXPECT_EQ(std::memcmp(data.get()->pDevMode, devModeBefore.data(), devModeBefore.size()), 0)
      << "the open changed the caller's DEVMODEW";
  EXPECT_NE(Pointer(job, at::lock), nullptr);
  if (qvxtest::IsNative()) {
    EXPECT_EQ(Pointer(job, at::lock), &JobLock);
  }
  for (size_t i = at::reserved128; i < 144; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;

  // What the set-up holds: the RAW job's printer handle, on the printer that
  // the first argument names; nothing else stays open.
  EXPECT_EQ(TestSpooler_OpenHandleCount(), raw ? 1u : 0u);
  if (raw) {
    WCHAR name[MAX_PATH] = {};
    EXPECT_TRUE(TestSpooler_IsOpenHandle(printer));
    ASSERT_TRUE(TestSpooler_HandleName(printer, name, MAX_PATH));
    EXPECT_EQ(Narrow(name), Narrow(kPrinter));
  }
#if !defined(_WIN32)
  sim::GdiRecord gdi = sim::GetGdiRecord();
  ASSERT_EQ(gdi.creates.size(), text ? 1u : 0u);
  if (text) {
    const sim::CreateDcCall& call = gdi.creates[0];
    EXPECT_FALSE(call.driverNull);
    EXPECT_TRUE(call.driver.empty());
    EXPECT_EQ(Narrow(call.device.c_str()), Narrow(kPrinter));
    EXPECT_TRUE(call.portNull);
    EXPECT_EQ(call.devMode, data.get()->pDevMode) << "the open data's DEVMODEW itself";
    EXPECT_EQ(static_cast<void*>(call.result), Pointer(job, at::dc));
  }
#endif

  EXPECT_TRUE(CloseJob(job));
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
#if !defined(_WIN32)
  gdi = sim::GetGdiRecord();
  EXPECT_EQ(gdi.deletes.size(), text ? 1u : 0u);
#endif
}

INSTANTIATE_TEST_SUITE_P(Datatypes, OpenDatatype,
                         ::testing::Values(DatatypeCase{"RAW", TEXT("RAW"), 0}, DatatypeCase{"raw", TEXT("raw"), 0},
                                           DatatypeCase{"EMF_1006", TEXT("NT EMF 1.006"), 1},
                                           DatatypeCase{"emf_1007", TEXT("nt emf 1.007"), 2},
                                           DatatypeCase{"EMF_1008", TEXT("NT EMF 1.008"), 3},
                                           DatatypeCase{"TEXT", TEXT("TEXT"), 4},
                                           DatatypeCase{"Text", TEXT("Text"), 4}),
                         [](const ::testing::TestParamInfo<DatatypeCase>& info) { return info.param.name; });

class OpenJobTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  }
};

TEST_F(OpenJobTest, EmfWithoutDevModeOpensWithNoCopy) {
  JobOpenData data(TEXT("NT EMF 1.008"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Pointer(job, at::devMode), nullptr);
  EXPECT_EQ(String(job, at::parameters), nullptr);
  EXPECT_TRUE(CloseJob(job));
}

TEST_F(OpenJobTest, MissingStringsStayNull) {
  JobOpenData data(TEXT("RAW"), nullptr);
  data.WithoutStrings();
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(String(job, at::documentName), nullptr);
  EXPECT_EQ(String(job, at::outputFile), nullptr);
  EXPECT_EQ(String(job, at::parameters), nullptr);
  EXPECT_EQ(Narrow(String(job, at::datatypeName)), "RAW");
  EXPECT_TRUE(CloseJob(job));
}

// What the spooler sees when it calls the job's entry points while the close
// lets go of the job's printer handle.
struct DuringClose {
  HANDLE job = nullptr;
  BOOL controlled = TRUE;
  DWORD error = 0;
  DWORD seen = 0;
};

void WINAPI ControlDuringClose(DWORD call, DWORD, DWORD, void* context) {
  if (call != TestSpoolerClosePrinter) return;
  DuringClose* c = static_cast<DuringClose*>(context);
  c->seen++;
  SetLastError(0);
  c->controlled = ControlJob(c->job, JOB_CONTROL_PAUSE);
  c->error = GetLastError();
}

// The record stops being a live record before anything it holds is released,
// so a call that comes in during the close is refused, not run on a record
// half taken apart (and, once freed, the record reads as no record even where
// freed memory still holds what it held).
TEST_F(OpenJobTest, TheCloseEndsTheRecordBeforeItReleasesItsPrinter) {
  JobOpenData data(TEXT("RAW"), nullptr);
  DuringClose during;
  during.job = OpenJob(data.get());
  ASSERT_NE(during.job, nullptr);
  TestSpooler_SetCallHook(ControlDuringClose, &during);
  EXPECT_TRUE(CloseJob(during.job));
  TestSpooler_SetCallHook(nullptr, nullptr);
  ASSERT_EQ(during.seen, 1u) << "the close did not close the job's printer handle";
  EXPECT_FALSE(during.controlled) << "a job being closed took a command";
  EXPECT_EQ(during.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(OpenJobTest, ClosesARecordWhoseEventIsNull) {
  JobOpenData data(TEXT("RAW"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  // The close releases whatever the fields hold, whoever put it there.
  ASSERT_TRUE(CloseHandle(Field<HANDLE>(job, at::pausedEvent)));
  SetField<HANDLE>(job, at::pausedEvent, nullptr);
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_CANCEL));
  EXPECT_EQ(Dword(job, at::status), StatusAborted);
  EXPECT_TRUE(CloseJob(job));
}

#if !defined(_WIN32)
TEST_F(OpenJobTest, AnEventThatCannotBeMadeLeavesTheFieldNull) {
  sim::FailAlways(sim::Fault::CreateEvent, true);
  JobOpenData data(TEXT("NT EMF 1.006"), nullptr);
  HANDLE job = OpenJob(data.get());
  sim::FailAlways(sim::Fault::CreateEvent, false);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Field<HANDLE>(job, at::pausedEvent), nullptr);
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(ControlJob(job, JOB_CONTROL_RESUME));
  EXPECT_TRUE(CloseJob(job));
}

TEST_F(OpenJobTest, CloseReleasesWhatTheFieldsHoldAtThatMoment) {
  JobOpenData data(TEXT("NT EMF 1.007"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  // The companion module may leave a DC of its own in an EMF job's record.
  HDC dc = CreateDCW(TEXT(""), kPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  SetField<HDC>(job, at::dc, dc);
  EXPECT_TRUE(CloseJob(job));
  EXPECT_FALSE(sim::IsLiveDc(dc));
}

TEST_F(OpenJobTest, ASecondCloseOfTheSameHandleIsRefused) {
  JobOpenData data(TEXT("RAW"), nullptr);
  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(CloseJob(job));
  SetLastError(0);
  EXPECT_FALSE(CloseJob(job));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
#endif

// The failures of the open: each gives null with its error, and leaves
// nothing open or allocated.
enum class Break { None, RecordAlloc, DevModeAlloc, CreateDc, OpenRefused };

struct FailureCase {
  const char* name;
  bool noOpenData;
  const WCHAR* datatype;
  const WCHAR* printer;
  Break fault;
  bool nativeOnly;  // needs fault injection
  DWORD error;      // the last error after the call, or kPlatformsOwnError
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class OpenFailure : public qvxtest::SpoolerTestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    SpoolerTestWithParam::SetUp();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("LPT1:"), nullptr);
  }
};

TEST_P(OpenFailure, GivesNullAndLeavesNothing) {
  const FailureCase& c = GetParam();
  if (c.nativeOnly && !qvxtest::IsNative()) GTEST_SKIP() << "needs the simulation's fault injection";
  JobOpenData data(c.datatype, TEXT("COPIES=2;"));
  data.WithDevMode(16);
#if !defined(_WIN32)
  if (c.fault == Break::RecordAlloc) sim::FailNth(sim::Fault::Alloc, 1);
  if (c.fault == Break::DevModeAlloc) sim::FailNth(sim::Fault::Alloc, 2);
  if (c.fault == Break::CreateDc) sim::FailAlways(sim::Fault::CreateDC, true);
#endif
  if (c.fault == Break::OpenRefused) {
    TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerOpenFails, ERROR_ACCESS_DENIED);
  }

  SetLastError(kSentinelError);
  HANDLE job = OpenJob(c.noOpenData ? nullptr : data.get(), c.printer);
  DWORD error = GetLastError();
#if !defined(_WIN32)
  bool fired = sim::FaultFired();
  sim::ResetFaults();
  if (c.fault == Break::RecordAlloc || c.fault == Break::DevModeAlloc || c.fault == Break::CreateDc) {
    EXPECT_TRUE(fired);
  }
#endif

  EXPECT_EQ(job, nullptr);
  if (c.error != kPlatformsOwnError) {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
  if (c.fault == Break::None && (c.error == ERROR_INVALID_PARAMETER || c.error == ERROR_INVALID_DATATYPE)) {
    // Refused before any set-up.
    EXPECT_EQ(TestSpooler_CallCount(TestSpoolerOpenPrinter), 0u);
#if !defined(_WIN32)
    EXPECT_TRUE(sim::GetGdiRecord().creates.empty());
#endif
  }
  if (job != nullptr) CloseJob(job);
}

// Under Wine GDI makes no DC for the test spooler's printers, so a TEXT open
// fails there the platform's way; natively CreateDCW is made to fail.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailure,
    ::testing::Values(
        FailureCase{"no_open_data", true, TEXT("RAW"), kPrinter, Break::None, false, ERROR_INVALID_PARAMETER},
        FailureCase{"null_datatype", false, nullptr, kPrinter, Break::None, false, ERROR_INVALID_PARAMETER},
        FailureCase{"empty_datatype", false, TEXT(""), kPrinter, Break::None, false, ERROR_INVALID_PARAMETER},
        FailureCase{"unknown_emf_version", false, TEXT("NT EMF 1.003"), kPrinter, Break::None, false,
                    ERROR_INVALID_DATATYPE},
        FailureCase{"raw_with_a_blank", false, TEXT("RAW "), kPrinter, Break::None, false, ERROR_INVALID_DATATYPE},
        FailureCase{"unknown_printer_raw", false, TEXT("RAW"), TEXT("No Such Printer"), Break::None, false,
                    ERROR_INVALID_PRINTER_NAME},
        FailureCase{"printer_refuses_raw", false, TEXT("RAW"), kPrinter, Break::OpenRefused, false,
                    ERROR_ACCESS_DENIED},
        FailureCase{"record_alloc", false, TEXT("RAW"), kPrinter, Break::RecordAlloc, true, ERROR_NOT_ENOUGH_MEMORY},
        FailureCase{"devmode_alloc", false, TEXT("NT EMF 1.006"), kPrinter, Break::DevModeAlloc, true,
                    ERROR_NOT_ENOUGH_MEMORY},
#if defined(_WIN32)
        FailureCase{"text_dc", false, TEXT("TEXT"), TEXT("No Such Printer"), Break::None, false, kPlatformsOwnError}
#else
        FailureCase{"text_dc", false, TEXT("TEXT"), kPrinter, Break::CreateDc, true, ERROR_INVALID_PARAMETER}
#endif
        ),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Copies and tab width from the parameter string, and the direct-printing
// rule: several copies on a printer that prints directly, or whose
// information cannot be had, become one.
struct CopiesCase {
  const char* name;
  const WCHAR* datatype;
  const WCHAR* parameters;
  DWORD attributes;
  DWORD infoExtraBytes;
  DWORD infoGrowth;
  DWORD getPrinterError;  // GetPrinterW fails with it
  DWORD openFailsNth;     // the nth OpenPrinterW fails
  DWORD copies;
  DWORD tabSize;
  DWORD getPrinterCalls;
  DWORD openPrinterCalls;
  friend void PrintTo(const CopiesCase& c, std::ostream* os) { *os << c.name; }
};

class CopiesAndTabs : public qvxtest::SpoolerTestWithParam<CopiesCase> {};

TEST_P(CopiesAndTabs, FollowParametersAndPrinter) {
  const CopiesCase& c = GetParam();
  SKIP_TEXT_WITHOUT_PRINTER_DC(c.datatype);
  TestSpooler_AddPrinter(kPrinter, c.attributes, TEXT("LPT1:"), nullptr);
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, c.infoExtraBytes);
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoGrowth, c.infoGrowth);
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerGetPrinterFails, c.getPrinterError);
  if (c.openFailsNth != 0) TestSpooler_FailNth(TestSpoolerOpenPrinter, c.openFailsNth, ERROR_ACCESS_DENIED);
  JobOpenData data(c.datatype, c.parameters);

  HANDLE job = OpenJob(data.get());
  ASSERT_NE(job, nullptr) << "last error " << GetLastError();
  EXPECT_EQ(Dword(job, at::copies), c.copies);
  EXPECT_EQ(Dword(job, at::tabSize), c.tabSize);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter), c.getPrinterCalls);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerOpenPrinter), c.openPrinterCalls);
  // A second handle for the check is closed before the open returns; a RAW
  // job keeps its own.
  bool raw = Dword(job, at::datatype) == 0;
  EXPECT_EQ(TestSpooler_OpenHandleCount(), raw ? 1u : 0u);
  EXPECT_EQ(Pointer(job, at::printer) != nullptr, raw);
  EXPECT_TRUE(CloseJob(job));
}

constexpr DWORD kDirect = PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_LOCAL;
constexpr DWORD kQueued = PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL;
#define EMF TEXT("NT EMF 1.006")

INSTANTIATE_TEST_SUITE_P(
    Table, CopiesAndTabs,
    ::testing::Values(
        // name, datatype, parameters, attributes, extra, growth, GetPrinterW error, nth open fails,
        // copies, tabs, GetPrinterW calls, OpenPrinterW calls
        CopiesCase{"raw_five", TEXT("RAW"), TEXT("COPIES=5;"), kQueued, 0, 0, 0, 0, 5, 8, 1, 1},
        CopiesCase{"emf_five_second_handle", EMF, TEXT("COPIES=5;"), kQueued, 0, 0, 0, 0, 5, 8, 1, 1},
        CopiesCase{"text_five_second_handle", TEXT("TEXT"), TEXT("COPIES=5;"), kQueued, 0, 0, 0, 0, 5, 8, 1, 1},
        CopiesCase{"raw_direct", TEXT("RAW"), TEXT("COPIES=5;"), kDirect, 0, 0, 0, 0, 1, 8, 1, 1},
        CopiesCase{"emf_direct", EMF, TEXT("COPIES=5;"), kDirect, 0, 0, 0, 0, 1, 8, 1, 1},
        CopiesCase{"zero_stays_zero", TEXT("RAW"), TEXT("COPIES=0;"), kDirect, 0, 0, 0, 0, 0, 8, 0, 1},
        CopiesCase{"one_needs_no_check", EMF, TEXT("COPIES=1;"), kDirect, 0, 0, 0, 0, 1, 8, 0, 0},
        CopiesCase{"no_semicolon", TEXT("RAW"), TEXT("COPIES=3"), kQueued, 0, 0, 0, 0, 1, 8, 0, 1},
        CopiesCase{"no_parameters", TEXT("RAW"), nullptr, kQueued, 0, 0, 0, 0, 1, 8, 0, 1},
        CopiesCase{"most", TEXT("RAW"), TEXT("COPIES=4294967295;"), kQueued, 0, 0, 0, 0, 4294967295u, 8, 1, 1},
        CopiesCase{"text_tabs", TEXT("TEXT"), TEXT("TABS=4;"), kQueued, 0, 0, 0, 0, 1, 4, 0, 0},
        CopiesCase{"text_tabs_zero", TEXT("TEXT"), TEXT("TABS=0;"), kQueued, 0, 0, 0, 0, 1, 8, 0, 0},
        CopiesCase{"emf_tabs_ignored", EMF, TEXT("TABS=4;"), kQueued, 0, 0, 0, 0, 1, 8, 0, 0},
        CopiesCase{"raw_tabs_ignored", TEXT("RAW"), TEXT("TABS=4;"), kQueued, 0, 0, 0, 0, 1, 8, 0, 1},
        CopiesCase{"text_tabs_and_copies", TEXT("TEXT"), TEXT("TABS=3;COPIES=2;"), kQueued, 0, 0, 0, 0, 2, 3, 1, 1},
        CopiesCase{"large_info", TEXT("RAW"), TEXT("COPIES=5;"), kQueued, 3000, 0, 0, 0, 5, 8, 2, 1},
        CopiesCase{"large_info_direct", TEXT("RAW"), TEXT("COPIES=5;"), kDirect, 3000, 0, 0, 0, 1, 8, 2, 1},
        CopiesCase{"emf_large_info_direct", EMF, TEXT("COPIES=5;"), kDirect, 5000, 0, 0, 0, 1, 8, 2, 1},
        CopiesCase{"info_still_too_large", TEXT("RAW"), TEXT("COPIES=5;"), kQueued, 3000, 64, 0, 0, 1, 8, 2, 1},
        CopiesCase{"get_printer_fails", TEXT("RAW"), TEXT("COPIES=5;"), kQueued, 0, 0, ERROR_ACCESS_DENIED, 0, 1, 8, 1,
                   1},
        CopiesCase{"emf_get_printer_fails", EMF, TEXT("COPIES=5;"), kQueued, 0, 0, ERROR_ACCESS_DENIED, 0, 1, 8, 1, 1},
        CopiesCase{"emf_second_handle_fails", EMF, TEXT("COPIES=5;"), kQueued, 0, 0, 0, 1, 1, 8, 0, 1}),
    [](const ::testing::TestParamInfo<CopiesCase>& info) { return info.param.name; });

}  // namespace
