// Shared by the document dispatch tests: jobs opened through a copy of the
// module that has a companion beside it, the record at its byte offsets, and
// a status-monitor client that reads the job notice and resumes the job.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companion_control.h"
#include "driver_data_control.h"
#include "fixtures/spooler/spooler_test.h"
#include "platform/win32.h"
#include "pproc/qvxpd/document_dispatch.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "support/wide_text.h"

namespace dispatchtest {

using WString = std::basic_string<WCHAR>;

using qvxtest::Narrow;
using qvxtest::Widen;

// A name no other test of this run uses: pipe names are machine-wide under Wine.
WString UniqueName(const char* base);

// The record's layout, to the byte (the companion's view of it).
namespace at {
constexpr size_t signature = 0, cb = 4, status = 8, pausedEvent = 16, jobId = 24, copies = 28, tabSize = 32, dc = 40,
                 printer = 48, datatype = 56, datatypeName = 64, parameters = 72, printerName = 80,
                 openPrinterName = 88, documentName = 96, outputFile = 104, devMode = 112, lock = 120;
}  // namespace at

template <typename T>
T Field(const void* bytes, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const BYTE*>(bytes) + offset, sizeof(value));
  return value;
}
template <typename T>
void SetField(void* bytes, size_t offset, T value) {
  std::memcpy(static_cast<BYTE*>(bytes) + offset, &value, sizeof(value));
}

struct DatatypeCase {
  const char* name;
  const WCHAR* datatype;
  DWORD index;
  const char* entry;  // the companion entry that prints it
  friend void PrintTo(const DatatypeCase& c, std::ostream* os) { *os << c.name; }
};
// RAW, the three EMF versions and TEXT.
std::vector<DatatypeCase> AllDatatypes();
inline bool IsText(const DatatypeCase& c) { return c.index == 4; }
inline bool IsEmf(const DatatypeCase& c) { return c.index >= 1 && c.index <= 3; }

// The calls into the module, through the exports of one copy of it.
struct ModuleCalls {
  explicit ModuleCalls(const qvxtest::CompanionControl& control);
  decltype(&OpenPrintProcessor) open;
  decltype(&PrintDocumentOnPrintProcessor) print;
  decltype(&ControlPrintProcessor) control;
  decltype(&ClosePrintProcessor) close;
};

// One job of the test spooler: its open data, the data spooled under its
// document name, and the record once opened.
class Job {
 public:
  Job(const ModuleCalls& calls, const WString& printer, const WCHAR* datatype, DWORD jobId,
      const WCHAR* parameters = nullptr);
  ~Job();  // closes the job if it is still open
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Spools `data` under the document name.
  void SetData(const std::vector<BYTE>& data);
  // The open data's printer name (the record's printerName); by default the
  // printer that the first argument of the open names.
  void SetQueue(const WString& name);
  // OpenPrintProcessor, and SetJobW's commands delivered to its ControlPrintProcessor.
  bool Open();
  // Open, then the record's datatype set to the case's index: the dispatch
  // reads only that field, so a job opened with OpenedDatatype reaches the
  // case's entry.
  bool OpenAs(const DatatypeCase& c);
  BOOL Print();
  BOOL Close();

  HANDLE handle() const { return handle_; }
  LPWSTR documentName() { return document_.data(); }
  const WString& printer() const { return printer_; }
  DWORD jobId() const { return jobId_; }
  // The record's bytes as they are now.
  std::vector<BYTE> Bytes() const;

 private:
  const ModuleCalls& calls_;
  WString printer_;
  std::vector<WCHAR> openPrinter_, datatype_, parameters_, title_, outputFile_, queue_, document_;
  std::vector<BYTE> devMode_;
  PRINTPROCESSOROPENDATA data_{};
  DWORD jobId_;
  HANDLE handle_ = nullptr;
};

// Test data: `length` bytes of a pattern that starts with `seed`.
std::vector<BYTE> Pattern(size_t length, unsigned seed);
// `data` repeated `copies` times.
std::vector<BYTE> Repeated(const std::vector<BYTE>& data, DWORD copies);
// Everything the test spooler's printer received, over all its handles.
std::vector<BYTE> PrinterOutput(const WString& printer);

// Whether a TEXT job can be opened: under Wine GDI may make no printer DC.
bool PrinterDcAvailable(const WString& printer);
// The datatype to open a job of this case with: its own, or for TEXT where no
// printer DC can be made an EMF one (OpenAs then makes the record say TEXT).
const WCHAR* OpenedDatatype(const DatatypeCase& c, const WString& printer);

// A status-monitor client: connects to the printer's notice pipe as soon as
// it exists, reads the notice, waits until the spooler has delivered the
// module's pause to the job, then resumes the job through the spooler.
class StatusMonitor {
 public:
  explicit StatusMonitor(const WString& printer);
  ~StatusMonitor();
  StatusMonitor(const StatusMonitor&) = delete;
  StatusMonitor& operator=(const StatusMonitor&) = delete;

  // Ends the client (it gives up waiting for a pipe) and waits for it.
  void Stop();
  DWORD noticeBytes() const { return noticeBytes_; }
  DWORD noticeJobId() const { return Field<DWORD>(notice_, 32); }
  bool resumed() const { return resumed_; }

 private:
  void Run();
  WString printer_;
  std::atomic<bool> stop_{false};
  BYTE notice_[100] = {};
  DWORD noticeBytes_ = 0;
  bool resumed_ = false;
  std::thread thread_;
};

// The job's printer defined with the driver data module as its data file and
// a local (not bidirectional) port, so that the handshake asks for a hold time.
void AddPrinter(const WString& printer, const qvxtest::DriverDataControl& data);

// Each test sets up the module copy of one companion variant, the driver data
// module and two printers: `printer_`, which the open's first argument names,
// and `queue_`, the open data's printer name (the record's printerName), which
// the handshake and the companion's copy use. Everything is released before
// the spooler's and the simulation's books are checked.
class DispatchTest : public qvxtest::SpoolerTest {
 protected:
  void Start(qvxtest::CompanionVariant variant);
  void TearDown() override;

  std::unique_ptr<qvxtest::DriverDataControl> data_;
  std::unique_ptr<qvxtest::CompanionControl> companion_;
  std::unique_ptr<ModuleCalls> calls_;
  WString printer_;
  WString queue_;
};

template <typename Param>
class DispatchTestWithParam : public DispatchTest, public ::testing::WithParamInterface<Param> {};

}  // namespace dispatchtest
