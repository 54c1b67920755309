// Shared by the job tests: open data for the spooler's calls, the record read
// at its byte offsets (as the companion module reads it), and the calls into
// the module through its exports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/spooler/spooler_test.h"
#include "platform/win32.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "support/leak_check.h"
#include "support/module_exports.h"
#include "support/wide_text.h"

namespace jobtest {

using WString = std::basic_string<WCHAR>;

inline const WCHAR kPrinter[] = TEXT("QVX Test Printer");
inline const WCHAR kQueueName[] = TEXT("QVX Queue");  // the open data's pPrinterName
inline const WCHAR kDocument[] = TEXT("QVX Test Printer, Job 77");
inline const WCHAR kOutputFile[] = TEXT("C:\\spool\\job77.prn");
constexpr DWORD kJobId = 77;

// The record's layout, to the byte.
namespace at {
constexpr size_t signature = 0, cb = 4, status = 8, reserved12 = 12, pausedEvent = 16, jobId = 24, copies = 28,
                 tabSize = 32, reserved36 = 36, dc = 40, printer = 48, datatype = 56, reserved60 = 60,
                 datatypeName = 64, parameters = 72, printerName = 80, openPrinterName = 88, documentName = 96,
                 outputFile = 104, devMode = 112, lock = 120, reserved128 = 128;
}  // namespace at

template <typename T>
T Field(HANDLE record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const BYTE*>(record) + offset, sizeof(value));
  return value;
}

template <typename T>
void SetField(HANDLE record, size_t offset, T value) {
  std::memcpy(static_cast<BYTE*>(record) + offset, &value, sizeof(value));
}

inline DWORD Dword(HANDLE record, size_t offset) { return Field<DWORD>(record, offset); }
inline void* Pointer(HANDLE record, size_t offset) { return Field<void*>(record, offset); }
inline const WCHAR* String(HANDLE record, size_t offset) { return Field<const WCHAR*>(record, offset); }

using qvxtest::Narrow;

// A PRINTPROCESSOROPENDATA with storage for everything it points to.
class JobOpenData {
 public:
  JobOpenData(const WCHAR* datatype, const WCHAR* parameters)
      : datatype_(Store(datatype)), parameters_(Store(parameters)) {
    documentName_ = Store(kDocument);
    outputFile_ = Store(kOutputFile);
    printerName_ = Store(kQueueName);
    Refresh();
  }
  // A DEVMODEW of 220 public bytes and `driverExtra` private ones, filled with
  // a pattern so that a copy can be checked byte by byte.
  JobOpenData& WithDevMode(WORD driverExtra) {
    devMode_.assign(sizeof(DEVMODEW) + driverExtra, 0);
    for (size_t i = 0; i < devMode_.size(); ++i) devMode_[i] = static_cast<BYTE>(i * 7 + 3);
    DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(devMode_.data());
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = driverExtra;
    Refresh();
    return *this;
  }
  JobOpenData& WithoutStrings() {
    documentName_.clear();
    outputFile_.clear();
    Refresh();
    return *this;
  }
  PRINTPROCESSOROPENDATA* get() { return &data_; }
  const std::vector<BYTE>& devMode() const { return devMode_; }

 private:
  static std::vector<WCHAR> Store(const WCHAR* s) {
    if (s == nullptr) return {};
    std::vector<WCHAR> v;
    for (; *s != 0; ++s) v.push_back(*s);
    v.push_back(0);
    return v;
  }
  static LPWSTR Ptr(std::vector<WCHAR>& v) { return v.empty() ? nullptr : v.data(); }
  void Refresh() {
    data_.pDevMode = devMode_.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devMode_.data());
    data_.pDatatype = Ptr(datatype_);
    data_.pParameters = Ptr(parameters_);
    data_.pDocumentName = Ptr(documentName_);
    data_.JobId = kJobId;
    data_.pOutputFile = Ptr(outputFile_);
    data_.pPrinterName = Ptr(printerName_);
  }
  std::vector<WCHAR> datatype_, parameters_, documentName_, outputFile_, printerName_;
  std::vector<BYTE> devMode_;
  PRINTPROCESSOROPENDATA data_{};
};

inline HANDLE OpenJob(PRINTPROCESSOROPENDATA* data, const WCHAR* printer = kPrinter) {
  WString name = printer == nullptr ? WString() : WString(printer);
  return QVX_EXPORT(OpenPrintProcessor)(printer == nullptr ? nullptr : name.data(), data);
}
inline BOOL CloseJob(HANDLE job) { return QVX_EXPORT(ClosePrintProcessor)(job); }
inline BOOL ControlJob(HANDLE job, DWORD command) { return QVX_EXPORT(ControlPrintProcessor)(job, command); }

inline bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Under Wine GDI is Wine's, which may have no printer to make a DC for.
inline bool PrinterDcAvailable() {
  if (qvxtest::IsNative()) return true;
  HDC dc = CreateDCW(TEXT(""), kPrinter, nullptr, nullptr);
  if (dc == nullptr) return false;
  DeleteDC(dc);
  return true;
}

inline bool IsTextDatatype(const WCHAR* datatype) {
  return datatype != nullptr && _wcsicmp(datatype, TEXT("TEXT")) == 0;
}

}  // namespace jobtest

// TEXT jobs need a printer DC, which Wine's GDI cannot always make.
#define SKIP_TEXT_WITHOUT_PRINTER_DC(datatype)                                        \
  do {                                                                                \
    if (::jobtest::IsTextDatatype(datatype) && !::jobtest::PrinterDcAvailable())      \
      GTEST_SKIP() << "this platform's GDI makes no printer DC for the test printer"; \
  } while (0)
