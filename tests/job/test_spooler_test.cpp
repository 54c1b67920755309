// The test spooler itself: later tests lean on its size protocol, its job data
// and output, its deliveries and its failure switches behaving like the
// spooler's, so they are pinned here (natively and as spoolss.dll under Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "job_test_support.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#endif

namespace {

using namespace jobtest;

// Drives the test spooler through the ordinary winspool calls, with its switches and counters set
// and read through the TestSpooler functions. The fixture registers one printer, and each test
// opens handles on it, changes a switch or injects an error, then checks return values, last
// errors and sizes. Output and document details are looked up by handle value even after the
// close, and job control commands come back through a callback on another thread. Tests that use
// that callback have to wait for the deliveries before they read what was recorded.
const WCHAR kDataFile[] = TEXT("C:\\drivers\\QVXDATA.DLL");

// Helpers here use EXPECT rather than ASSERT because they return values, and ASSERT only compiles
// in functions returning void. After a failed check they still return, so a caller may get a null
// handle or a short buffer.
class TestSpoolerTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    // The attributes, port and data file are the values that the info tests compare against, so a
    // change here has to be made there too.
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("\\\\server\\port"),
                           kDataFile);
  }
  HANDLE OpenNamed(const WCHAR* name) {
    // OpenPrinterW takes a non-const string, hence the writable copy.
    WString n(name);
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(n.data(), &h, nullptr)) << Narrow(name) << ": " << GetLastError();
    return h;
  }
  // GetPrinterW level 2 the two-call way.
  std::vector<BYTE> PrinterInfo(HANDLE printer) {
    DWORD needed = 0;
    // The null buffer of size 0 makes the call fail but fill in the size needed. The second call
    // then gets exactly that many bytes and must report the same number. With
    // TestSpoolerInfoGrowth on, that second call would find its buffer too small, so this helper
    // only suits a stable size.
    EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    EXPECT_TRUE(GetPrinterW(printer, 2, buffer.data(), needed, &again));
    EXPECT_EQ(again, needed);
    return buffer;
  }
};

TEST_F(TestSpoolerTest, PrinterInfoTakesTheSizeProtocol) {
  HANDLE printer = OpenNamed(kPrinter);
  std::vector<BYTE> buffer = PrinterInfo(printer);
  // Checked before the cast, since the header's fields are read straight from the buffer.
  ASSERT_GE(buffer.size(), sizeof(PRINTER_INFO_2W));
  const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(Narrow(info->pPrinterName), Narrow(kPrinter));
  EXPECT_EQ(Narrow(info->pPortName), "\\\\server\\port");
  EXPECT_EQ(info->Attributes, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI);
  // The strings lie in the caller's buffer.
  const BYTE* name = reinterpret_cast<const BYTE*>(info->pPrinterName);
  EXPECT_TRUE(name >= buffer.data() && name < buffer.data() + buffer.size());

  DWORD needed = 0;
  // One byte short is the tightest failing case: the call must refuse it and still report the full
  // size, not the missing byte.
  std::vector<BYTE> small(buffer.size() - 1);
  EXPECT_FALSE(GetPrinterW(printer, 2, small.data(), static_cast<DWORD>(small.size()), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, buffer.size());
  // This buffer is large enough for level 2, so the refusal comes from asking for level 1.
  EXPECT_FALSE(GetPrinterW(printer, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(TestSpoolerTest, PrinterInfoCanBeLargeGrowingOrRefused) {
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoExtraBytes, 3000);
  HANDLE printer = OpenNamed(kPrinter);
  EXPECT_GT(PrinterInfo(printer).size(), 3000u);

  // Set only after PrinterInfo has run, as the size now changes between calls. The buffer has 10
  // bytes to spare but the growth is 100, so the second call fails again and asks for more than
  // was offered. A caller therefore has to loop rather than call just twice.
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerInfoGrowth, 100);
  DWORD first = 0, second = 0;
  EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &first));
  std::vector<BYTE> buffer(first + 10);
  EXPECT_FALSE(GetPrinterW(printer, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &second));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(second, first + 10);

  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerGetPrinterFails, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GetPrinterW(printer, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &second));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(TestSpoolerTest, DriverInfoNamesTheDataFile) {
  HANDLE printer = OpenNamed(kPrinter);
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed));
  EXPECT_EQ(Narrow(reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data())->pDataFile), Narrow(kDataFile));
  EXPECT_TRUE(ClosePrinter(printer));

  // A printer registered with a null data file must give a null pDataFile, not a pointer to an
  // empty string. The size is asked for again because it belongs to a different printer.
  TestSpooler_AddPrinter(TEXT("No Data File"), 0, nullptr, nullptr);
  printer = OpenNamed(TEXT("No Data File"));
  EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed));
  buffer.assign(needed, 0);
  ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed));
  EXPECT_EQ(reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data())->pDataFile, nullptr);
  EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(TestSpoolerTest, OpensPrintersAndDocumentsByName) {
  // A recognisable non-null value, so that a failed open writing null or anything else to the
  // handle would show.
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1234));
  WString unknown(TEXT("No Such Printer"));
  EXPECT_FALSE(OpenPrinterW(unknown.data(), &h, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(h, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1234))) << "a failed open leaves the handle alone";

  // The lower-case name finds the same printer, so lookup ignores case.
  HANDLE lower = OpenNamed(TEXT("qvx test printer"));
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 1u);
  EXPECT_TRUE(ClosePrinter(lower));
  // The second close of the same handle must fail and leave the open count at 0.
  EXPECT_FALSE(ClosePrinter(lower));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);

  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerOpenFails, ERROR_ACCESS_DENIED);
  WString name(kPrinter);
  EXPECT_FALSE(OpenPrinterW(name.data(), &h, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(TestSpoolerTest, ReadsJobDataThroughTheDocumentName) {
  std::string data(10000, 'x');
  // The pattern repeats every 26 bytes, and 4096 is not a multiple of 26: the second chunk starts
  // at 'o' (4096 % 26 = 14). A repeated or skipped chunk would therefore break the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(TestSpooler_SetJobData(kDocument, data.data(), static_cast<DWORD>(data.size())));
  TestSpooler_SetSwitch(TestSpoolerReadCap, 4096);
  HANDLE reader = OpenNamed(kDocument);
  std::string read;
  char buffer[6000];
  DWORD n = 0;
  std::vector<DWORD> sizes;
  // The buffer holds 6000 bytes but the cap is 4096, so 10000 bytes arrive as 4096, 4096 and 1808.
  // A read of 0 bytes ends the loop.
  while (ReadPrinter(reader, buffer, sizeof(buffer), &n) && n > 0) {
    sizes.push_back(n);
    read.append(buffer, n);
  }
  EXPECT_EQ(read, data);
  EXPECT_EQ(sizes, (std::vector<DWORD>{4096, 4096, 1808}));
  EXPECT_TRUE(ClosePrinter(reader));

  HANDLE printer = OpenNamed(kPrinter);
  EXPECT_FALSE(ReadPrinter(printer, buffer, sizeof(buffer), &n)) << "a printer handle has no job data";
  EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(TestSpoolerTest, CapturesOutputPerHandleAndDocument) {
  HANDLE printer = OpenNamed(kPrinter);
  char bytes[] = "0123456789";
  DWORD written = 99;
  EXPECT_FALSE(WritePrinter(printer, bytes, 10, &written)) << "no document started";

  WString doc(TEXT("doc")), datatype(TEXT("RAW"));
  DOC_INFO_1W info{doc.data(), nullptr, datatype.data()};
  EXPECT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  EXPECT_EQ(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info)), 0u) << "one document at a time";
  EXPECT_TRUE(WritePrinter(printer, bytes, 10, &written));
  EXPECT_EQ(written, 10u);
  // A capped write still returns TRUE and reports 4 of 10 bytes, so callers must look at the
  // count, not just the result.
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerWriteCap, 4);
  EXPECT_TRUE(WritePrinter(printer, bytes, 10, &written));
  EXPECT_EQ(written, 4u);
  // The cap of 4 is still set, and the zero switch overrides it.
  TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerWriteZero, 1);
  EXPECT_TRUE(WritePrinter(printer, bytes, 10, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(EndDocPrinter(printer));
  EXPECT_FALSE(EndDocPrinter(printer));
  EXPECT_TRUE(ClosePrinter(printer));

  char out[32] = {};
  // The closed handle serves only as a lookup key here. The total is 10 + 4 + 0 = 14 bytes from
  // the three successful writes; the one before StartDocPrinterW adds nothing.
  ASSERT_EQ(TestSpooler_GetHandleOutput(printer, out, sizeof(out)), 14u) << "kept after the close";
  EXPECT_EQ(std::string(out, 14), "01234567890123");
  // A null buffer of size 0 just asks for the length.
  EXPECT_EQ(TestSpooler_GetPrinterOutput(kPrinter, nullptr, 0), 14u);
  TestSpoolerDocument d{};
  ASSERT_TRUE(TestSpooler_GetDocument(printer, &d));
  EXPECT_TRUE(d.started && d.ended);
  EXPECT_EQ(d.documents, 1u);
  EXPECT_EQ(Narrow(d.name), "doc");
  EXPECT_TRUE(d.outputFileNull);
  EXPECT_EQ(Narrow(d.datatype), "RAW");
}

// What SetJobW delivers, on which thread.
struct Deliveries {
  // Written on the delivery thread and read by the test, hence the atomics. The caller's id is
  // plain because it is set before any command is sent.
  std::atomic<int> count{0};
  std::atomic<DWORD> lastCommand{0};
  std::atomic<HANDLE> lastHandle{nullptr};
  // Starts true and is only ever cleared, so a single delivery on the caller's thread is enough to
  // fail the check.
  std::atomic<bool> otherThread{true};
  std::thread::id caller;
};
// The callback receives only a handle and a command, so it reaches the test's local record through
// this pointer. It must be set before the first SetJobW and stay valid until the last delivery is
// done, as RecordDelivery doesn't check it for null.
Deliveries* deliveries = nullptr;

BOOL WINAPI RecordDelivery(HANDLE processor, DWORD command) {
  deliveries->lastCommand = command;
  deliveries->lastHandle = processor;
  if (std::this_thread::get_id() == deliveries->caller) deliveries->otherThread = false;
  // Counted last, so whoever sees the new count also sees the values stored before it.
  deliveries->count++;
  return TRUE;
}

TEST_F(TestSpoolerTest, SetJobDeliversCommandsOnAnotherThread) {
  Deliveries seen;
  seen.caller = std::this_thread::get_id();
  deliveries = &seen;
  // A marker that is only compared, never dereferenced.
  HANDLE processor = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0xABC0));
  TestSpooler_SetJobControl(kJobId, RecordDelivery, processor);
  HANDLE printer = OpenNamed(kPrinter);

  ASSERT_TRUE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(TestSpooler_IsJobPaused(kJobId));
  // The recorded values are meaningful only after this wait, since SetJobW may return before the
  // callback has run.
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(seen.count.load(), 1);
  EXPECT_EQ(seen.lastCommand.load(), JOB_CONTROL_PAUSE);
  EXPECT_EQ(seen.lastHandle.load(), processor);
  ASSERT_TRUE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_RESUME));
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_FALSE(TestSpooler_IsJobPaused(kJobId));
  EXPECT_EQ(seen.lastCommand.load(), JOB_CONTROL_RESUME);
  EXPECT_TRUE(seen.otherThread.load());
  EXPECT_EQ(TestSpooler_DeliveredTrueCount(kJobId), 2u);

  // A refused pause is not delivered; unknown jobs and handles are refused.
  TestSpooler_SetSwitch(TestSpoolerRefusePause, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_RESUME)) << "only pauses are refused";
  EXPECT_FALSE(SetJobW(printer, kJobId + 1, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(ClosePrinter(printer));
  EXPECT_FALSE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The resume sent after the refused pause may still be on its way, and it uses the local record,
  // so this wait must come before the pointer is cleared and the record goes out of scope.
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  // Pause, resume and the later resume were delivered, which makes 3. The call count is 6 because
  // the three refused calls are counted as well.
  EXPECT_EQ(seen.count.load(), 3);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 6u);
  deliveries = nullptr;
}

// A delivery that has not reached the print processor when the job is let go
// never does; one under way is waited for.
struct HeldDelivery {
  HANDLE entered = nullptr;
  HANDLE release = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
};
HeldDelivery* heldDelivery = nullptr;

BOOL WINAPI HoldingDelivery(HANDLE, DWORD) {
  heldDelivery->calls++;
  SetEvent(heldDelivery->entered);
  WaitForSingleObject(heldDelivery->release, 5000);
  heldDelivery->returned = true;
  return TRUE;
}

TEST_F(TestSpoolerTest, NoDeliveryReachesAJobOnceItIsLetGo) {
  HeldDelivery held;
  heldDelivery = &held;
  held.entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  held.release = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE printer = OpenNamed(kPrinter);
  // A long delay: the job is let go while the pause is still on its way.
  TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 200);
  TestSpooler_SetJobControl(kJobId, HoldingDelivery, nullptr);
  ASSERT_TRUE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_PAUSE));
  TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
  EXPECT_FALSE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_RESUME)) << "the job is gone";
  // A new job of the same identifier does not get the old job's command.
  TestSpooler_SetJobControl(kJobId, HoldingDelivery, nullptr);
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(held.calls.load(), 0) << "a command reached a print processor that was let go";
  EXPECT_EQ(TestSpooler_DeliveredCount(kJobId), 0u);

  // A delivery inside the print processor holds the letting go until it returns.
  TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 0);
  ResetEvent(held.release);
  ASSERT_TRUE(SetJobW(printer, kJobId, 0, nullptr, JOB_CONTROL_PAUSE));
  ASSERT_EQ(WaitForSingleObject(held.entered, 5000), WAIT_OBJECT_0);
  std::atomic<bool> letGo{false};
  std::thread letter([&] {
    TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
    letGo = true;
  });
  Sleep(50);
  EXPECT_FALSE(letGo.load()) << "the job was let go while a delivery was inside its print processor";
  SetEvent(held.release);
  letter.join();
  EXPECT_TRUE(held.returned.load());
  EXPECT_EQ(held.calls.load(), 1);
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_TRUE(ClosePrinter(printer));
  CloseHandle(held.entered);
  CloseHandle(held.release);
  heldDelivery = nullptr;
}

TEST_F(TestSpoolerTest, SuccessfulCallsMayLeaveAnErrorOfTheirOwn) {
  constexpr DWORD kNoise = 0x4C7;  // ERROR_CANCELLED
  HANDLE printer = OpenNamed(kPrinter);
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  TestSpooler_SetSwitch(TestSpoolerSuccessError, kNoise);
  std::vector<BYTE> info(needed);
  SetLastError(0);
  ASSERT_TRUE(GetPrinterW(printer, 2, info.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), kNoise);
  SetLastError(0);
  EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed)) << "a failure still leaves its own error";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  DOC_INFO_1W doc{};
  SetLastError(0);
  EXPECT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), kNoise);
  SetLastError(0);
  EXPECT_TRUE(EndDocPrinter(printer));
  EXPECT_EQ(GetLastError(), kNoise);
  SetLastError(0);
  EXPECT_TRUE(ClosePrinter(printer));
  EXPECT_EQ(GetLastError(), kNoise);
}

TEST_F(TestSpoolerTest, CallsFailOnDemand) {
  // Only the second open fails: the first and third succeed, and all three are counted.
  TestSpooler_FailNth(TestSpoolerOpenPrinter, 2, ERROR_ACCESS_DENIED);
  HANDLE first = OpenNamed(kPrinter);
  HANDLE second = nullptr;
  WString name(kPrinter);
  EXPECT_FALSE(OpenPrinterW(name.data(), &second, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE third = OpenNamed(kPrinter);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerOpenPrinter), 3u);

  TestSpooler_FailAlways(TestSpoolerGetPrinter, ERROR_NOT_SUPPORTED);
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterW(first, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(GetPrinterW(third, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // An error of 0 turns the failure off, so the call goes back to asking for a larger buffer.
  TestSpooler_FailAlways(TestSpoolerGetPrinter, 0);
  EXPECT_FALSE(GetPrinterW(first, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

#if !defined(_WIN32)
  // Hits the very next GetPrinterW although this test has already made three such calls. No error
  // code is given, so the fixed injected one is reported.
  sim::FailNth(sim::Fault::GetPrinter, 1);
  EXPECT_FALSE(GetPrinterW(first, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), TEST_SPOOLER_INJECTED_ERROR);
  EXPECT_EQ(sim::CallCount(sim::Fault::OpenPrinter), 3u);
#endif
  EXPECT_TRUE(ClosePrinter(first));
  EXPECT_TRUE(ClosePrinter(third));
}

#if defined(_WIN32)
TEST_F(TestSpoolerTest, ImpersonationIsPerThread) {
  EXPECT_TRUE(TestSpooler_IsImpersonatingClient());
  HANDLE token = RevertToPrinterSelf();
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(TestSpooler_IsImpersonatingClient());
  bool otherImpersonates = false;
  // The new thread starts out impersonating even though this one has reverted. The join comes
  // before the captured flag is read.
  std::thread([&] { otherImpersonates = TestSpooler_IsImpersonatingClient() != FALSE; }).join();
  EXPECT_TRUE(otherImpersonates);
  EXPECT_EQ(RevertToPrinterSelf(), nullptr) << "nothing to revert";
  EXPECT_TRUE(ImpersonatePrinterClient(token));
  EXPECT_TRUE(TestSpooler_IsImpersonatingClient());
  // The revert that returned null is counted too, giving 2.
  EXPECT_EQ(TestSpooler_RevertCount(), 2u);
  EXPECT_EQ(TestSpooler_ImpersonateCount(), 1u);
}
#endif

}  // namespace
