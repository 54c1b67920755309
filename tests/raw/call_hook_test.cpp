// The test spooler's call hook and its output discarding, which the
// pass-through tests and benchmark stand on.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/spooler/spooler_test.h"
#include "fixtures/spooler/test_spooler.h"

namespace {

// The job's data is opened under the printer's name followed by ", Job 5", so the two strings must
// change together.
const WCHAR kPrinter[] = TEXT("Hook Printer");
const WCHAR kDocument[] = TEXT("Hook Printer, Job 5");

// One hook call. The defaulted comparison lets a test check the whole recorded sequence, order
// included, with one EXPECT_EQ.
struct Seen {
  DWORD call, number, bytes;
  bool operator==(const Seen&) const = default;
};

// Each test starts with two open handles: printer_ has a started document and takes the writes,
// data_ reads the 300 bytes of job data. Hooks are set by the tests themselves, so the calls made
// in SetUp are not recorded.
class CallHook : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr));
    // The bytes after 1, 2, 3 are zero. The 300 bytes outlast the reads of the first test (100 +
    // 60 + 100 = 260), so none of them meets the end.
    const BYTE data[300] = {1, 2, 3};
    ASSERT_TRUE(TestSpooler_SetJobData(kDocument, data, sizeof(data)));
    // OpenPrinterW takes a non-const string, so the constant's text is repeated in a local array.
    WCHAR name[] = TEXT("Hook Printer");
    ASSERT_TRUE(OpenPrinterW(name, &printer_, nullptr));
    WCHAR document[] = TEXT("Hook Printer, Job 5");
    ASSERT_TRUE(OpenPrinterW(document, &data_, nullptr));
    DOC_INFO_1W info{};
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  }
  void TearDown() override {
    // The hook may hold a pointer to this fixture, so it goes first, before the closing calls and
    // the end of the object.
    TestSpooler_SetCallHook(nullptr, nullptr);
    EndDocPrinter(printer_);
    ClosePrinter(data_);
    ClosePrinter(printer_);
    SpoolerTest::TearDown();
  }
  // The hook is a plain function pointer, so the fixture comes in through context; a test that
  // sets Record must pass this.
  static void WINAPI Record(DWORD call, DWORD number, DWORD bytes, void* context) {
    static_cast<CallHook*>(context)->seen_.push_back(Seen{call, number, bytes});
  }
  // Arms a failure of the very call it is called for.
  static void WINAPI FailThisCall(DWORD call, DWORD, DWORD, void*) { TestSpooler_FailNth(call, 1, 1359); }

  HANDLE printer_ = nullptr;
  HANDLE data_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(CallHook, SeesEveryReadAndWriteWithItsNumberAndSize) {
  TestSpooler_SetCallHook(&CallHook::Record, this);
  BYTE buffer[100];
  DWORD done = 0;
  ASSERT_TRUE(ReadPrinter(data_, buffer, 100, &done));
  ASSERT_TRUE(ReadPrinter(data_, buffer, 60, &done));
  ASSERT_TRUE(WritePrinter(printer_, buffer, 50, &done));
  ASSERT_TRUE(ReadPrinter(data_, buffer, 100, &done));
  // Numbers run separately for each kind of call: the write between reads 2 and 3 has number 1.
  const std::vector<Seen> expected = {{TestSpoolerReadPrinter, 1, 100},
                                      {TestSpoolerReadPrinter, 2, 60},
                                      {TestSpoolerWritePrinter, 1, 50},
                                      {TestSpoolerReadPrinter, 3, 100}};
  EXPECT_EQ(seen_, expected);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerReadPrinter), 3u);
}

TEST_F(CallHook, AFailureArmedInTheHookFailsThatCall) {
  TestSpooler_SetCallHook(&CallHook::FailThisCall, nullptr);
  BYTE buffer[10] = {};
  DWORD done = 0;
  // Cleared so that the 1359 below can only come from the failed read.
  SetLastError(0);
  EXPECT_FALSE(ReadPrinter(data_, buffer, sizeof(buffer), &done));
  EXPECT_EQ(GetLastError(), 1359u);
  EXPECT_FALSE(WritePrinter(printer_, buffer, sizeof(buffer), &done));
  EXPECT_EQ(TestSpooler_GetHandleOutput(printer_, nullptr, 0), 0u);
}

TEST_F(CallHook, AResetRemovesTheHook) {
  TestSpooler_SetCallHook(&CallHook::Record, this);
  TestSpooler_Reset();
  // The reset dropped the job data and the handles from SetUp, so the data is set again and data_
  // takes a new handle without closing the old one.
  const BYTE data[10] = {};
  ASSERT_TRUE(TestSpooler_SetJobData(kDocument, data, sizeof(data)));
  WCHAR document[] = TEXT("Hook Printer, Job 5");
  ASSERT_TRUE(OpenPrinterW(document, &data_, nullptr));
  BYTE buffer[10];
  DWORD done = 0;
  ASSERT_TRUE(ReadPrinter(data_, buffer, sizeof(buffer), &done));
  EXPECT_TRUE(seen_.empty());
  printer_ = nullptr;  // gone with the reset
}

TEST_F(CallHook, DiscardedOutputIsCountedNotKept) {
  BYTE buffer[40];
  for (DWORD i = 0; i < sizeof(buffer); ++i) buffer[i] = static_cast<BYTE>(i);
  DWORD done = 0;
  ASSERT_TRUE(WritePrinter(printer_, buffer, 10, &done));
  // Switched in mid-document: the first 10 bytes are kept, the next 30 only counted, and both
  // totals give 40.
  ASSERT_TRUE(TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerDiscardOutput, 1));
  ASSERT_TRUE(WritePrinter(printer_, buffer + 10, 30, &done));
  EXPECT_EQ(done, 30u);
  EXPECT_EQ(TestSpooler_GetHandleOutput(printer_, nullptr, 0), 40u);
  EXPECT_EQ(TestSpooler_GetPrinterOutput(kPrinter, nullptr, 0), 40u);
  BYTE kept[40] = {};
  EXPECT_EQ(TestSpooler_GetHandleOutput(printer_, kept, sizeof(kept)), 40u);
  for (DWORD i = 0; i < 10; ++i) EXPECT_EQ(kept[i], i);
  // Bytes 10 to 39 were written with their own nonzero index, so a zero here shows that the byte
  // was not stored.
  for (DWORD i = 10; i < 40; ++i) EXPECT_EQ(kept[i], 0u) << "a discarded byte was kept";
}

// Handles opened on job data read it as it was at the open, also after the
// data is set anew.
TEST_F(CallHook, AnOpenDocumentKeepsItsData) {
  const BYTE other[5] = {9, 9, 9, 9, 9};
  ASSERT_TRUE(TestSpooler_SetJobData(kDocument, other, sizeof(other)));
  // Larger than the 300 bytes, so one read shows the full length of the data.
  BYTE buffer[400];
  DWORD done = 0;
  ASSERT_TRUE(ReadPrinter(data_, buffer, sizeof(buffer), &done));
  EXPECT_EQ(done, 300u);
  EXPECT_EQ(buffer[0], 1u);
  HANDLE again = nullptr;
  WCHAR document[] = TEXT("Hook Printer, Job 5");
  ASSERT_TRUE(OpenPrinterW(document, &again, nullptr));
  ASSERT_TRUE(ReadPrinter(again, buffer, sizeof(buffer), &done));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(buffer[0], 9u);
  // TearDown closes only printer_ and data_, so this extra handle is closed here.
  ClosePrinter(again);
}

}  // namespace
