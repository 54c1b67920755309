#include "reliability/reliability_jobs.h"

#include <atomic>
#include <cstring>

#include "fixtures/spooler/test_spooler.h"
#include "support/leak_check.h"

namespace reliability {
namespace {

std::vector<WCHAR> Stored(const WString& s) {
  std::vector<WCHAR> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

}  // namespace

Entries::Entries(const qvxtest::CompanionControl& control)
    : open(COMPANION_EXPORT(control, OpenPrintProcessor)),
      print(COMPANION_EXPORT(control, PrintDocumentOnPrintProcessor)),
      control(COMPANION_EXPORT(control, ControlPrintProcessor)),
      close(COMPANION_EXPORT(control, ClosePrintProcessor)) {}

const WCHAR* DatatypeName(Kind kind) {
  switch (kind) {
    case Kind::Raw:
      return TEXT("RAW");
    case Kind::Emf:
      return TEXT("NT EMF 1.008");
    case Kind::Text:
      return TEXT("TEXT");
  }
  return TEXT("");
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Raw:
      return "RAW";
    case Kind::Emf:
      return "EMF";
    case Kind::Text:
      return "TEXT";
  }
  return "?";
}

JobOpenData::JobOpenData(const WString& printer, Kind kind, DWORD jobId, DWORD copies) {
  printer_ = Stored(printer);
  datatype_ = Stored(DatatypeName(kind));
  parameters_ = Stored(Widen("COPIES=" + std::to_string(copies) + ";TABS=4;"));
  document_ = Stored(printer + Widen(", Job " + std::to_string(jobId)));
  outputFile_ = Stored(Widen("C:\\spool\\job" + std::to_string(jobId) + ".prn"));
  if (kind == Kind::Emf) {
    devMode_.assign(sizeof(DEVMODEW) + 16, 0x5A);
    DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(devMode_.data());
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = 16;
  }
  data_.pDevMode = devMode_.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devMode_.data());
  data_.pDatatype = datatype_.data();
  data_.pParameters = parameters_.data();
  data_.pDocumentName = document_.data();
  data_.JobId = jobId;
  data_.pOutputFile = outputFile_.data();
  data_.pPrinterName = printer_.data();
}

std::vector<BYTE> Document(DWORD jobId, size_t bytes) {
  std::vector<BYTE> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(jobId * 7 + i * 31 + (i >> 9));
  for (size_t i = 0; i < sizeof(jobId) && i < bytes; ++i) data[i] = static_cast<BYTE>(jobId >> (8 * i));
  return data;
}

std::vector<BYTE> Times(const std::vector<BYTE>& data, DWORD copies) {
  std::vector<BYTE> out;
  out.reserve(data.size() * copies);
  for (DWORD i = 0; i < copies; ++i) out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<BYTE> PrinterOutput(const WString& printer) {
  DWORD size = TestSpooler_GetPrinterOutput(printer.c_str(), nullptr, 0);
  std::vector<BYTE> out(size);
  if (size != 0) TestSpooler_GetPrinterOutput(printer.c_str(), out.data(), size);
  return out;
}

WString UniquePrinterName(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  return Widen("QVX Reliability " + base + " " + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(counter.fetch_add(1)));
}

bool AddHoldPrinter(const WString& printer, const qvxtest::DriverDataControl& data) {
  return TestSpooler_AddPrinter(printer.c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"),
                                data.DataFilePath().c_str()) != FALSE;
}

bool PrinterDcAvailable(const WString& printer) {
  if (qvxtest::IsNative()) return true;
  HDC dc = CreateDCW(TEXT(""), printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return false;
  DeleteDC(dc);
  return true;
}

DWORD RecordStatus(HANDLE job) {
  LONG volatile* status = reinterpret_cast<LONG volatile*>(static_cast<BYTE*>(job) + offsetof(JobRecord, status));
  return static_cast<DWORD>(InterlockedCompareExchange(status, 0, 0));
}

}  // namespace reliability
