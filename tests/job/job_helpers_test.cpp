// The open's two helpers: the printer information in at most two calls, and
// heap copies of strings.
#include <gtest/gtest.h>

#include "job_test_support.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#endif

namespace {

using namespace jobtest;

// Checks GetPrinterInfo2 and DuplicateString by what they return, the error they report, the size
// of the block and the number of GetPrinterW calls. The printer tests share one handle, opened in
// SetUp, and steer the spooler with switches that enlarge the information, let it grow or make the
// call fail. A block handed back belongs to the caller, who frees it with GlobalFree. The error
// variable starts as kUntouched, so a zero after success must have been written by the helper.
constexpr DWORD kUntouched = 0xDEADBEEF;

class PrinterInfoTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_DIRECT, TEXT("LPT1:"), nullptr);
    // OpenPrinterW takes a writable name, so the constant is copied first.
    WString name(kPrinter);
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    ClosePrinter(printer_);
    SpoolerTest::TearDown();
  }
  // Asking with no buffer is itself a GetPrinterW call, so a test that uses this must allow for
  // one more in the spooler's count.
  DWORD NeededNow() {
    DWORD needed = 0;
    GetPrinterW(printer_, 2, nullptr, 0, &needed);
    return needed;
  }
  HANDLE printer_ = nullptr;
};

TEST_F(PrinterInfoTest, SmallInformationTakesOneCall) {
  DWORD error = kUntouched;
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer_, &error);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(info->Attributes, PRINTER_ATTRIBUTE_DIRECT);
  EXPECT_EQ(Narrow(info->pPrinterName), Narrow(kPrinter));
  // The first attempt already has a 2048-byte buffer, with no sizing call before it, and that same
  // block is what the caller gets.
  EXPECT_EQ(GlobalSize(info), 2048u);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter), 1u);
  GlobalFree(info);
}

TEST_F(PrinterInfoTest, LargeInformationTakesASecondCallWithTenBytesToSpare) {
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, 3000);
  DWORD needed = NeededNow();
  ASSERT_GT(needed, 2048u);
  DWORD error = kUntouched;
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer_, &error);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(GlobalSize(info), needed + 10);
  EXPECT_EQ(info->Attributes, PRINTER_ATTRIBUTE_DIRECT);
  EXPECT_EQ(Narrow(info->pPortName), "LPT1:");
  // One call comes from NeededNow and two from the helper: the 2048-byte attempt and the one with
  // needed + 10 bytes.
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter), 3u);
  GlobalFree(info);
}

TEST_F(PrinterInfoTest, StillTooSmallAfterTheSecondCallIsOutOfMemory) {
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, 3000);
  // A growth of 64 outruns the 10 spare bytes, so the second buffer is too small as well. The
  // helper gives up there instead of trying a third time.
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoGrowth, 64);
  DWORD error = kUntouched;
  EXPECT_EQ(GetPrinterInfo2(printer_, &error), nullptr);
  EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter), 2u);
}

TEST_F(PrinterInfoTest, OtherFailuresGiveTheSpoolersError) {
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerGetPrinterFails, ERROR_ACCESS_DENIED);
  DWORD error = kUntouched;
  EXPECT_EQ(GetPrinterInfo2(printer_, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter), 1u);
  EXPECT_EQ(GetPrinterInfo2(printer_, nullptr), nullptr) << "the error address is optional";

  // The second call can fail for its own reason as well.
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerGetPrinterFails, 0);
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, 3000);
  // The first call finds 2048 bytes too few, and the second meets this error, which must come
  // through unchanged.
  TestSpooler_FailNth(TestSpoolerGetPrinter, 2, ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetPrinterInfo2(printer_, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);

  EXPECT_EQ(GetPrinterInfo2(nullptr, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
}

#if !defined(_WIN32)
TEST_F(PrinterInfoTest, NoBufferIsOutOfMemory) {
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, 3000);
  for (uint64_t n : {1u, 2u}) {
    sim::FailNth(sim::Fault::Alloc, n);
    DWORD error = kUntouched;
    DWORD callsBefore = TestSpooler_CallCount(TestSpoolerGetPrinter);
    EXPECT_EQ(GetPrinterInfo2(printer_, &error), nullptr) << "allocation " << n;
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY) << "allocation " << n;
    // With n = 1 the first buffer is missing and the spooler is not asked at all; with n = 2 one
    // call has reported the larger size before the second allocation fails.
    EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter) - callsBefore, n - 1) << "allocation " << n;
    EXPECT_TRUE(sim::FaultFired());
    sim::ResetFaults();
  }
}
#endif

class DuplicateStringTest : public qvxtest::LeakCheckedTest {};

TEST_F(DuplicateStringTest, CopiesWithTheTerminatorIntoABlockOfItsOwn) {
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  const WCHAR* texts[] = {TEXT(""), TEXT("a"), TEXT("NT EMF 1.008")};
  for (const WCHAR* text : texts) {
    LPWSTR copy = DuplicateString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    // The size counts the terminator: the empty string takes one WCHAR and the 12 characters of
    // "NT EMF 1.008" take 13.
    size_t bytes = (WString(text).size() + 1) * sizeof(WCHAR);
    EXPECT_EQ(GlobalSize(copy), bytes);
    EXPECT_EQ(std::memcmp(copy, text, bytes), 0);
    GlobalFree(copy);
  }
#if !defined(_WIN32)
  sim::FailNth(sim::Fault::Alloc, 1);
  EXPECT_EQ(DuplicateString(TEXT("x")), nullptr);
#endif
}

}  // namespace
