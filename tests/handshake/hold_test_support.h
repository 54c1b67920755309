// Shared by the handshake tests: printers with a driver data module, EMF jobs
// opened the spooler's way and wired to the test spooler, a record of the
// commands the spooler delivered, the handshake on a job thread of its own,
// and a status-monitor client of the notice pipe.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver_data_control.h"
#include "fixtures/spooler/spooler_test.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"
#include "pproc/qvxpd/handshake/start_of_job_handshake.h"
#include "pproc/qvxpd/job_record.h"
#include "support/wide_text.h"

namespace holdtest {

using WString = std::basic_string<WCHAR>;

using qvxtest::Narrow;
using qvxtest::Widen;
// A printer name no other test of this run uses: pipe names are machine-wide
// under Wine.
WString UniquePrinterName(const char* base);
WString NoticePipeName(const WString& printer);

// Polls `done` every `every` ms for at most `milliseconds` (of the test
// clock, see wait_probe.h).
bool WaitUntil(const std::function<bool()>& done, DWORD milliseconds, DWORD every = 1);

// What the test spooler delivered to the print processor for a job.
struct Delivered {
  DWORD pauses = 0;
  DWORD resumes = 0;
  DWORD cancels = 0;
};
Delivered DeliveredTo(DWORD jobId);
void ForgetDeliveries();
// The job control the test spooler calls: records the command, then calls
// the module's ControlPrintProcessor.
BOOL WINAPI RecordingControl(HANDLE job, DWORD command);

// An EMF job on a printer of the test spooler, opened through the module's
// export, whose SetJobW commands reach the module's ControlPrintProcessor.
class HeldJob;

// Until the hold waits for the job's release on its pausedEvent.
bool WaitUntilHoldWaits(const HeldJob& job);

class HeldJob {
 public:
  HeldJob(const WString& printer, DWORD jobId);
  ~HeldJob();
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  bool opened() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  JobRecord* record() const { return static_cast<JobRecord*>(handle_); }
  DWORD jobId() const { return jobId_; }
  const WString& printer() const { return printer_; }
  DWORD Status() const { return JobStatus(record()); }
  bool WaitPaused(DWORD milliseconds = 5000) const;

  // Straight to the module's ControlPrintProcessor, as the spooler calls it.
  BOOL Control(DWORD command) const;
  // A cancel straight to ControlPrintProcessor, then a wait (bounded) until
  // the spooler's deliveries for the job have returned: a pause still on its
  // way arrives after the cancel. False when some are still running.
  bool CancelThenAwaitDeliveries() const;
  // Through the spooler, as a user acts: SetJobW on a printer handle of the
  // test's own. The spooler delivers the command on a thread of its own.
  bool SpoolerCommand(DWORD command);
  // SetJobW calls and resumes that the test itself sent through the spooler.
  DWORD TestSetJobCalls() const { return testCalls_.load(); }
  DWORD TestResumes() const { return testResumes_.load(); }
  // SetJobW calls and delivered resumes that came from the module.
  DWORD ModuleSetJobCalls() const;
  DWORD ModuleResumes() const;

  bool Close();

 private:
  WString printer_;
  DWORD jobId_;
  std::vector<WCHAR> printerName_, datatype_;
  PRINTPROCESSOROPENDATA data_{};
  HANDLE handle_ = nullptr;
  std::atomic<DWORD> testCalls_{0};
  std::atomic<DWORD> testResumes_{0};
};

// A handshake (or a bare WaitForJobRelease) on a job thread of its own, the
// way the spooler's printing thread runs it. Should it not end, the
// destructor cancels the job so that the thread can be joined.
class HoldThread {
 public:
  HoldThread(HeldJob& job, std::function<void()> body);
  ~HoldThread();
  HoldThread(const HoldThread&) = delete;
  HoldThread& operator=(const HoldThread&) = delete;

  // Whether the body returned within `milliseconds`.
  bool WaitEnd(DWORD milliseconds);
  bool ended() const { return done_.load(); }
  // GetTickCount at the start and at the end of the body.
  DWORD startTick() const { return startTick_; }
  DWORD endTick() const { return endTick_.load(); }
  // The body's duration in milliseconds of the tick count, modulo 2^32.
  DWORD ElapsedTicks() const { return endTick_.load() - startTick_; }
  // The job's status word right after the body returned.
  DWORD statusAtEnd() const { return statusAtEnd_.load(); }

 private:
  HeldJob& job_;
  DWORD startTick_ = 0;
  std::atomic<DWORD> endTick_{0};
  std::atomic<DWORD> statusAtEnd_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Runs RunStatusHandshake for the job with no data (as before an EMF document).
std::function<void()> Handshake(HeldJob& job);
std::function<void()> HandshakeWithData(HeldJob& job, const std::string& data, DWORD length);

// Opens the notice pipe as a status monitor does (read access) and reads
// once; false when no notice came within `milliseconds`.
bool ReadNotice(const WString& printer, std::vector<BYTE>* notice, DWORD milliseconds);

// Base of the handshake tests: an empty test spooler, the driver data module
// with its settings reset, and the delivery record cleared.
class HoldTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A local printer whose driver data module gives `holdSeconds`.
  WString AddHoldPrinter(const char* base, DWORD holdSeconds, DWORD attributes = PRINTER_ATTRIBUTE_LOCAL,
                         const WCHAR* port = TEXT("USB001"));

  qvxtest::DriverDataControl data_;
};

template <typename Param>
class HoldTestWithParam : public HoldTest, public ::testing::WithParamInterface<Param> {};

}  // namespace holdtest
