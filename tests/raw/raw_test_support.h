// Shared by the RAW pass-through tests: a RAW job opened through the module's
// exports, the pass-through run on a printing thread of its own, and hooks on
// the test spooler's ReadPrinter and WritePrinter through which a test
// pauses, cancels or fails the job at a chosen call.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_data_control.h"
#include "fixtures/spooler/spooler_test.h"
#include "fixtures/spooler/test_spooler.h"
#include "platform/win32.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "pproc/qvxpd/raw_pass_through.h"
#include "support/leak_check.h"
#include "support/module_exports.h"
#include "support/wait_probe.h"

namespace rawtest {

using Bytes = std::vector<BYTE>;
using WString = std::basic_string<WCHAR>;

inline const WCHAR kPrinter[] = TEXT("QVX Raw Printer");
inline const WCHAR kPort[] = TEXT("USB001");
inline const WCHAR kDocument[] = TEXT("QVX Raw Printer, Job 41");
inline const WCHAR kOutputFile[] = TEXT("C:\\spool\\job41.prn");
constexpr DWORD kJobId = 41;
constexpr DWORD kBufferSize = 65536;
// Bound on waits that end at once when all is well.
constexpr DWORD kWait = 5000;

// Bytes from a pseudo-random sequence: a block lost, doubled or moved shows.
inline Bytes Pattern(size_t length, uint32_t seed = 1) {
  Bytes bytes(length);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<BYTE>(x >> 16);
  }
  return bytes;
}

inline Bytes Times(const Bytes& data, DWORD copies) {
  Bytes out;
  for (DWORD i = 0; i < copies; ++i) out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline Bytes Head(const Bytes& data, size_t length) {
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

inline void SetJobData(const Bytes& data) {
  ASSERT_TRUE(TestSpooler_SetJobData(kDocument, data.data(), static_cast<DWORD>(data.size())));
}

// What was written through a printer handle, open or closed.
inline Bytes HandleOutput(HANDLE printer) {
  Bytes out(TestSpooler_GetHandleOutput(printer, nullptr, 0));
  TestSpooler_GetHandleOutput(printer, out.data(), static_cast<DWORD>(out.size()));
  return out;
}

inline BOOL Control(HANDLE job, DWORD command) { return QVX_EXPORT(ControlPrintProcessor)(job, command); }

// A RAW job on kPrinter opened through OpenPrintProcessor, closed at the end.
class RawJob {
 public:
  // `parameters` as the spooler gives them ("COPIES=3;"), or null.
  explicit RawJob(const WCHAR* parameters, bool withOutputFile = true) {
    printer_ = kPrinter;
    datatype_ = TEXT("RAW");
    document_ = kDocument;
    outputFile_ = kOutputFile;
    if (parameters != nullptr) parameters_ = parameters;
    PRINTPROCESSOROPENDATA data{};
    data.pDatatype = datatype_.data();
    data.pParameters = parameters == nullptr ? nullptr : parameters_.data();
    data.pDocumentName = document_.data();
    data.JobId = kJobId;
    data.pOutputFile = withOutputFile ? outputFile_.data() : nullptr;
    data.pPrinterName = printer_.data();
    WString name = kPrinter;
    handle_ = QVX_EXPORT(OpenPrintProcessor)(name.data(), &data);
    if (handle_ != nullptr) printerHandle_ = record()->printer;
  }
  static RawJob WithCopies(DWORD copies) {
    std::string text = "COPIES=" + std::to_string(copies) + ";";
    WString parameters(text.begin(), text.end());
    return RawJob(parameters.c_str());
  }
  RawJob(const RawJob&) = delete;
  RawJob& operator=(const RawJob&) = delete;
  ~RawJob() { Close(); }

  bool Opened() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  JobRecord* record() const { return static_cast<JobRecord*>(handle_); }
  DWORD Status() const { return JobStatus(record()); }
  BOOL Control(DWORD command) const { return rawtest::Control(handle_, command); }
  // What was written to the printer handle of the job, also after the close.
  Bytes Output() const { return HandleOutput(printerHandle_); }
  size_t OutputSize() const { return TestSpooler_GetHandleOutput(printerHandle_, nullptr, 0); }
  TestSpoolerDocument Document() const {
    TestSpoolerDocument document{};
    TestSpooler_GetDocument(printerHandle_, &document);
    return document;
  }
  // Gives the record a null pausedEvent, as when its creation failed at open.
  void DropPausedEvent() const {
    CloseHandle(record()->pausedEvent);
    record()->pausedEvent = nullptr;
  }
  void Close() {
    if (handle_ != nullptr) {
      // The spooler lets go of the job before it closes the print processor.
      TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
      QVX_EXPORT(ClosePrintProcessor)(handle_);
      handle_ = nullptr;
    }
  }

 private:
  WString printer_, datatype_, document_, outputFile_, parameters_;
  HANDLE handle_ = nullptr;
  HANDLE printerHandle_ = nullptr;
};

// A flag one thread raises and another waits for.
class Flag {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  bool WaitFor(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return raised_; });
  }
  bool Raised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// PrintRawPassThrough on a thread of its own, as on the spooler's printing
// thread, so that a test can act while it runs and bound how long it takes.
// One that has not returned when the run is destroyed is cancelled first.
class RawRun {
 public:
  explicit RawRun(const RawJob& job, const WCHAR* documentName = kDocument)
      : job_(job.handle()), document_(documentName) {
    thread_ = std::thread([this] {
      SetLastError(0);
      BOOL result = PrintRawPassThrough(static_cast<JobRecord*>(job_), document_.data(), 0);
      DWORD error = GetLastError();
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = result;
      error_ = error;
      returned_ = true;
      cv_.notify_all();
    });
  }
  RawRun(const RawRun&) = delete;
  RawRun& operator=(const RawRun&) = delete;
  ~RawRun() {
    if (!Wait(kWait)) {
      ADD_FAILURE() << "PrintRawPassThrough did not return; cancelling the job";
      rawtest::Control(job_, JOB_CONTROL_CANCEL);
    }
    thread_.join();
  }
  // Whether it returned within the time.
  bool Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return returned_; });
  }
  BOOL result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }
  // The last error it left on its thread.
  DWORD error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  HANDLE job_;
  WString document_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool returned_ = false;
  BOOL result_ = FALSE;
  DWORD error_ = 0;
  std::thread thread_;
};

struct Outcome {
  bool returned;
  BOOL result;
  DWORD error;
};

// Runs the pass-through to its end (bounded).
inline Outcome RunToEnd(const RawJob& job, DWORD milliseconds = 4 * kWait) {
  RawRun run(job);
  bool returned = run.Wait(milliseconds);
  return Outcome{returned, returned ? run.result() : FALSE, returned ? run.error() : 0};
}

// The base of the pass-through tests: kPrinter is a plain local printer, and
// every ReadPrinter and WritePrinter goes through the test's hook.
class RawTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, kPort, nullptr));
    TestSpooler_SetCallHook(&RawTest::Hook, this);
  }
  void TearDown() override {
    TestSpooler_SetCallHook(nullptr, nullptr);
    SpoolerTest::TearDown();
  }

  // Runs on the calling (printing) thread before each ReadPrinter and
  // WritePrinter: the call's kind, its number and the bytes asked for or given.
  std::function<void(DWORD call, DWORD number, DWORD bytes)> onCall;

  // The sizes every ReadPrinter asked for, in order.
  std::vector<DWORD> ReadSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readSizes_;
  }
  static DWORD Reads() { return TestSpooler_CallCount(TestSpoolerReadPrinter); }
  static DWORD Writes() { return TestSpooler_CallCount(TestSpoolerWritePrinter); }

 private:
  static void WINAPI Hook(DWORD call, DWORD number, DWORD bytes, void* context) {
    RawTest* test = static_cast<RawTest*>(context);
    if (call == TestSpoolerReadPrinter) {
      std::lock_guard<std::mutex> lock(test->mutex_);
      test->readSizes_.push_back(bytes);
    }
    if (test->onCall) test->onCall(call, number, bytes);
  }
  std::mutex mutex_;
  std::vector<DWORD> readSizes_;
};

template <typename Param>
class RawTestWithParam : public RawTest, public ::testing::WithParamInterface<Param> {};

// What the spooler saw of the hold's pauses.
struct HoldWatch {
  HANDLE printer = nullptr;  // the job's printer handle, for its output
  std::atomic<DWORD> pauses{0};
  std::atomic<DWORD> readsAtPause{0};    // ReadPrinter calls made when the first pause came
  std::atomic<size_t> outputAtPause{0};  // bytes written when the first pause came
};
inline HoldWatch* holdWatch = nullptr;

// Delivers the job's commands to the module, and answers each pause (the
// hold's own, through SetJobW) with a resume once the hold waits for it, as a
// status monitor would. The wait lets the hold, which looks every millisecond, see
// the pause; should it not, its hold time ends it instead.
inline BOOL WINAPI ReleasingControl(HANDLE job, DWORD command) {
  BOOL result = Control(job, command);
  if (command == JOB_CONTROL_PAUSE && holdWatch != nullptr) {
    if (holdWatch->pauses++ == 0) {
      holdWatch->readsAtPause = TestSpooler_CallCount(TestSpoolerReadPrinter);
      holdWatch->outputAtPause = TestSpooler_GetHandleOutput(holdWatch->printer, nullptr, 0);
    }
    qvxtest::WaitUntilAThreadWaitsOn(static_cast<JobRecord*>(job)->pausedEvent);
    Control(job, JOB_CONTROL_RESUME);
  }
  return result;
}

// kPrinter with the driver data module, whose hold time is set: the handshake
// holds the job on its first buffer unless that is a maintenance job.
class HoldTest : public RawTest {
 protected:
  static constexpr DWORD kHoldSeconds = 2;
  void SetUp() override {
    RawTest::SetUp();
    ASSERT_TRUE(data_.Loaded());
    ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, kPort, data_.DataFilePath().c_str()));
    data_.SetHoldTime(kPrinter, kHoldSeconds);
  }
  void TearDown() override {
    EXPECT_TRUE(TestSpooler_WaitForDeliveries(kWait));
    TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
    holdWatch = nullptr;
    RawTest::TearDown();
  }
  // The job's pauses reach it through the spooler and are released.
  void ReleaseHolds(const RawJob& job) {
    watch_.printer = job.record()->printer;
    holdWatch = &watch_;
    TestSpooler_SetJobControl(kJobId, &ReleasingControl, job.handle());
  }
  qvxtest::DriverDataControl data_;
  HoldWatch watch_;
};

template <typename Param>
class HoldTestWithParam : public HoldTest, public ::testing::WithParamInterface<Param> {};

}  // namespace rawtest
