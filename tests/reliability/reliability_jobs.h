// Whole jobs for the reliability tests: the module's entry points through one
// copy of it (with or without a companion beside it), a job's open data with
// every string it points to, spooled documents and what reached a printer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion_control.h"
#include "driver_data_control.h"
#include "platform/win32.h"
#include "pproc/qvxpd/document_dispatch.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "reliability/reliability_support.h"

namespace reliability {

// The job-control commands as the spooler sends them.
constexpr DWORD kPause = 1, kResume = 2, kCancel = 3;

// The entry points of the control's copy of the module.
struct Entries {
  explicit Entries(const qvxtest::CompanionControl& control);
  decltype(&OpenPrintProcessor) open;
  decltype(&PrintDocumentOnPrintProcessor) print;
  decltype(&ControlPrintProcessor) control;
  decltype(&ClosePrintProcessor) close;
};

// The datatypes a whole job is printed with.
enum class Kind { Raw, Emf, Text };
const WCHAR* DatatypeName(Kind kind);
const char* KindName(Kind kind);

// One job's open data. The open's first argument and the open data's printer
// name are the same printer, so the module's own copy and the companion's
// both print there; the document name is unique to the job.
class JobOpenData {
 public:
  JobOpenData(const WString& printer, Kind kind, DWORD jobId, DWORD copies);
  JobOpenData(const JobOpenData&) = delete;
  JobOpenData& operator=(const JobOpenData&) = delete;
  LPWSTR printer() { return printer_.data(); }
  LPWSTR document() { return document_.data(); }
  PRINTPROCESSOROPENDATA* get() { return &data_; }

 private:
  std::vector<WCHAR> printer_, datatype_, parameters_, document_, outputFile_;
  std::vector<BYTE> devMode_;
  PRINTPROCESSOROPENDATA data_{};
};

// A document's bytes: a pattern that starts with the job's identifier.
std::vector<BYTE> Document(DWORD jobId, size_t bytes);
std::vector<BYTE> Times(const std::vector<BYTE>& data, DWORD copies);
// Everything that reached the printer, over all its handles.
std::vector<BYTE> PrinterOutput(const WString& printer);

// A printer name no other test of this run uses: pipe names are machine-wide
// under Wine.
WString UniquePrinterName(const std::string& base);
// A local printer (not bidirectional) whose driver's data module is the
// fixture, so that the handshake asks it for a hold time.
bool AddHoldPrinter(const WString& printer, const qvxtest::DriverDataControl& data);
// Whether a TEXT job can be opened: under Wine GDI may make no printer DC.
bool PrinterDcAvailable(const WString& printer);

// The job's status word, read atomically as the module writes it.
DWORD RecordStatus(HANDLE job);

// Milliseconds since some fixed moment (GetTickCount, with its wrap).
inline DWORD Now() { return GetTickCount(); }

}  // namespace reliability
