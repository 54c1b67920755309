#include "hold_test_support.h"

#include <chrono>
#include <map>
#include <mutex>

#include "pproc/qvxpd/job_open_close.h"
#include "support/module_exports.h"
#include "support/wait_probe.h"

namespace holdtest {
namespace {

std::mutex deliveredMutex;
std::map<DWORD, Delivered>& DeliveredLog() {
  static std::map<DWORD, Delivered>* log = new std::map<DWORD, Delivered>;
  return *log;
}

std::vector<WCHAR> Store(const WString& text) {
  std::vector<WCHAR> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

}  // namespace

WString UniquePrinterName(const char* base) {
  static std::atomic<unsigned> counter{0};
  return Widen(std::string("QVX Hold ") + base + " " + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(counter.fetch_add(1)));
}

WString NoticePipeName(const WString& printer) { return Widen("\\\\.\\pipe\\QvxSM_") + printer; }

bool WaitUntil(const std::function<bool()>& done, DWORD milliseconds, DWORD every) {
  const uint64_t start = qvxtest::TestClockMs();
  while (!done()) {
    if (qvxtest::TestClockMs() - start > milliseconds) return done();
    Sleep(every);
  }
  return true;
}

Delivered DeliveredTo(DWORD jobId) {
  std::lock_guard<std::mutex> lock(deliveredMutex);
  auto it = DeliveredLog().find(jobId);
  return it == DeliveredLog().end() ? Delivered{} : it->second;
}

void ForgetDeliveries() {
  std::lock_guard<std::mutex> lock(deliveredMutex);
  DeliveredLog().clear();
}

BOOL WINAPI RecordingControl(HANDLE job, DWORD command) {
  {
    std::lock_guard<std::mutex> lock(deliveredMutex);
    Delivered& d = DeliveredLog()[static_cast<JobRecord*>(job)->jobId];
    if (command == JOB_CONTROL_PAUSE) d.pauses++;
    if (command == JOB_CONTROL_RESUME) d.resumes++;
    if (command == JOB_CONTROL_CANCEL) d.cancels++;
  }
  return QVX_EXPORT(ControlPrintProcessor)(job, command);
}

HeldJob::HeldJob(const WString& printer, DWORD jobId)
    : printer_(printer), jobId_(jobId), printerName_(Store(printer)), datatype_(Store(TEXT("NT EMF 1.008"))) {
  data_.pDatatype = datatype_.data();
  data_.JobId = jobId;
  data_.pPrinterName = printerName_.data();
  std::vector<WCHAR> name = Store(printer);
  handle_ = QVX_EXPORT(OpenPrintProcessor)(name.data(), &data_);
  if (handle_ != nullptr) TestSpooler_SetJobControl(jobId, RecordingControl, handle_);
}

HeldJob::~HeldJob() { Close(); }

bool HeldJob::Close() {
  if (handle_ == nullptr) return true;
  // Deliveries still under way reach the record; it must outlive them.
  TestSpooler_WaitForDeliveries(5000);
  TestSpooler_SetJobControl(jobId_, nullptr, nullptr);
  BOOL closed = QVX_EXPORT(ClosePrintProcessor)(handle_);
  handle_ = nullptr;
  return closed != FALSE;
}

bool WaitUntilHoldWaits(const HeldJob& job) { return qvxtest::WaitUntilAThreadWaitsOn(job.record()->pausedEvent); }

bool HeldJob::WaitPaused(DWORD milliseconds) const {
  return WaitUntil([&] { return (Status() & StatusPaused) != 0; }, milliseconds);
}

BOOL HeldJob::Control(DWORD command) const { return QVX_EXPORT(ControlPrintProcessor)(handle_, command); }

bool HeldJob::CancelThenAwaitDeliveries() const {
  Control(JOB_CONTROL_CANCEL);
  return WaitUntil([this] { return TestSpooler_PendingDeliveries(jobId_) == 0; }, 5000);
}

bool HeldJob::SpoolerCommand(DWORD command) {
  HANDLE printer = nullptr;
  std::vector<WCHAR> name = Store(printer_);
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return false;
  testCalls_++;
  if (command == JOB_CONTROL_RESUME) testResumes_++;
  BOOL sent = SetJobW(printer, jobId_, 0, nullptr, command);
  ClosePrinter(printer);
  return sent != FALSE;
}

DWORD HeldJob::ModuleSetJobCalls() const { return TestSpooler_CallCount(TestSpoolerSetJob) - testCalls_.load(); }

DWORD HeldJob::ModuleResumes() const { return DeliveredTo(jobId_).resumes - testResumes_.load(); }

HoldThread::HoldThread(HeldJob& job, std::function<void()> body) : job_(job) {
  startTick_ = GetTickCount();
  thread_ = std::thread([this, body = std::move(body)] {
    body();
    statusAtEnd_ = job_.Status();
    endTick_ = GetTickCount();
    done_ = true;
  });
}

HoldThread::~HoldThread() {
  if (!WaitEnd(0)) {
    ADD_FAILURE() << "the hold had not ended; the job is cancelled to end it";
    job_.Control(JOB_CONTROL_CANCEL);
  }
  thread_.join();
}

// Polled every 10 ms, a tenth of the hold's slice: the end of a hold of
// seconds is seen in a few hundred looks. (A wait on an event of the test's
// own would be one more call for the fault sweeps to fail.)
bool HoldThread::WaitEnd(DWORD milliseconds) {
  return WaitUntil([&] { return done_.load(); }, milliseconds, 10);
}

std::function<void()> Handshake(HeldJob& job) {
  return [&job] { RunStatusHandshake(job.record(), nullptr, 0); };
}

std::function<void()> HandshakeWithData(HeldJob& job, const std::string& data, DWORD length) {
  return [&job, data, length] { RunStatusHandshake(job.record(), reinterpret_cast<const BYTE*>(data.data()), length); };
}

bool ReadNotice(const WString& printer, std::vector<BYTE>* notice, DWORD milliseconds) {
  WString name = NoticePipeName(printer);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(1);
  }
  notice->assign(JOB_NOTICE_BYTES, 0);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  BOOL read = ReadFile(pipe, notice->data(), JOB_NOTICE_BYTES, &count, &overlapped);
  if (!read && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, milliseconds) != WAIT_OBJECT_0) {
      CancelIo(pipe);
    }
    read = GetOverlappedResult(pipe, &overlapped, &count, TRUE);
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(pipe);
  notice->resize(read ? count : 0);
  return read != FALSE;
}

void HoldTest::SetUp() {
  SpoolerTest::SetUp();
  ForgetDeliveries();
  ASSERT_TRUE(data_.Loaded()) << "the driver data module fixture is not there";
  data_.Reset();
}

void HoldTest::TearDown() {
  data_.Reset();
  SpoolerTest::TearDown();
}

WString HoldTest::AddHoldPrinter(const char* base, DWORD holdSeconds, DWORD attributes, const WCHAR* port) {
  WString name = UniquePrinterName(base);
  EXPECT_TRUE(TestSpooler_AddPrinter(name.c_str(), attributes, port, data_.DataFilePath().c_str()));
  data_.SetHoldTime(name.c_str(), holdSeconds);
  return name;
}

}  // namespace holdtest
