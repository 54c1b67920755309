#include "spooler_admin.h"

#include <winspool.h>

#include "qvx/companion.h"

namespace qvxsetup {

const wchar_t kEnvironment[] = L"Windows x64";
const wchar_t kProcessorName[] = QVX_PRINT_PROCESSOR_NAME;
const wchar_t kModuleFile[] = QVX_PRINT_PROCESSOR_FILE_NAME;
const wchar_t kCompanionFile[] = QVX_COMPANION_FILE_NAME;
const wchar_t kPreviousValue[] = L"QvxSetupPreviousPrintProcessor";
const wchar_t kHoldValue[] = L"QvxHoldSeconds";

namespace {

Answer Ok() { return Answer{true, 0}; }
Answer Failed() { return Answer{false, GetLastError()}; }
Answer Failed(DWORD error) { return Answer{false, error}; }

wchar_t* Writable(const std::wstring& text) { return const_cast<wchar_t*>(text.c_str()); }

// An open printer handle, closed when it goes.
class Printer {
 public:
  Printer(const std::wstring& name, ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults{};
    defaults.DesiredAccess = access;
    if (!OpenPrinterW(Writable(name), &handle_, &defaults)) {
      error_ = GetLastError();
      handle_ = nullptr;
    }
  }
  ~Printer() {
    if (handle_ != nullptr) ClosePrinter(handle_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  HANDLE handle() const { return handle_; }
  DWORD error() const { return error_; }

 private:
  HANDLE handle_ = nullptr;
  DWORD error_ = 0;
};

// GetPrinterW level 2 into `buffer`.
Answer PrinterInfo2(HANDLE printer, std::vector<BYTE>* buffer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return Failed();
  buffer->assign(needed, 0);
  if (!GetPrinterW(printer, 2, buffer->data(), needed, &needed)) return Failed();
  return Ok();
}

}  // namespace

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

Answer ProcessorDirectory(std::wstring* folder) {
  wchar_t path[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrintProcessorDirectoryW(nullptr, Writable(kEnvironment), 1, reinterpret_cast<LPBYTE>(path), sizeof path,
                                   &needed)) {
    return Failed();
  }
  *folder = path;
  return Ok();
}

bool SpoolerNotRunning(DWORD error) { return error == RPC_S_SERVER_UNAVAILABLE; }

namespace {

const wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64";

// A REG_SZ value, "" when the key or the value is not there.
Answer RegistryText(const std::wstring& key, const wchar_t* value, std::wstring* text) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD bytes = sizeof buffer - sizeof buffer[0];
  LSTATUS r = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
  text->clear();
  if (r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND) return Ok();
  if (r != ERROR_SUCCESS) return Failed(static_cast<DWORD>(r));
  *text = buffer;
  return Ok();
}

}  // namespace

Answer KnownProcessorDirectory(std::wstring* folder) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Failed();
  std::wstring directory;
  Answer a = RegistryText(kEnvironmentKey, L"Directory", &directory);
  if (!a.ok) return a;
  if (directory.empty() || directory.find_first_of(L"\\/:") != std::wstring::npos || directory == L"..") {
    directory = L"x64";
  }
  *folder = std::wstring(system, n) + L"\\spool\\prtprocs\\" + directory;
  return Ok();
}

Answer StoredRegistration(std::wstring* driverFile) {
  return RegistryText(std::wstring(kEnvironmentKey) + L"\\Print Processors\\" + kProcessorName, L"Driver", driverFile);
}

Answer RegisteredProcessors(std::vector<std::wstring>* names) {
  DWORD needed = 0;
  DWORD count = 0;
  EnumPrintProcessorsW(nullptr, Writable(kEnvironment), 1, nullptr, 0, &needed, &count);
  names->clear();
  if (needed == 0) return GetLastError() == ERROR_INSUFFICIENT_BUFFER || GetLastError() == 0 ? Ok() : Failed();
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintProcessorsW(nullptr, Writable(kEnvironment), 1, buffer.data(), needed, &needed, &count)) {
    return Failed();
  }
  const auto* info = reinterpret_cast<const PRINTPROCESSOR_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names->push_back(info[i].pName != nullptr ? info[i].pName : L"");
  return Ok();
}

Answer ProcessorDatatypes(std::vector<std::wstring>* names) {
  DWORD needed = 0;
  DWORD count = 0;
  names->clear();
  EnumPrintProcessorDatatypesW(nullptr, Writable(kProcessorName), 1, nullptr, 0, &needed, &count);
  if (needed == 0) return Failed();
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintProcessorDatatypesW(nullptr, Writable(kProcessorName), 1, buffer.data(), needed, &needed, &count)) {
    return Failed();
  }
  const auto* info = reinterpret_cast<const DATATYPES_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names->push_back(info[i].pName != nullptr ? info[i].pName : L"");
  return Ok();
}

Answer AddProcessor() {
  if (!AddPrintProcessorW(nullptr, Writable(kEnvironment), Writable(kModuleFile), Writable(kProcessorName))) {
    return Failed();
  }
  return Ok();
}

Answer DeleteProcessor() {
  if (!DeletePrintProcessorW(nullptr, Writable(kEnvironment), Writable(kProcessorName))) return Failed();
  return Ok();
}

Answer LocalPrinters(std::vector<PrinterUse>* printers) {
  DWORD needed = 0;
  DWORD count = 0;
  DWORD flags = PRINTER_ENUM_LOCAL;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
  printers->clear();
  if (needed == 0) return Ok();
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) return Failed();
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    printers->push_back(PrinterUse{info[i].pPrinterName != nullptr ? info[i].pPrinterName : L"",
                                   info[i].pPrintProcessor != nullptr ? info[i].pPrintProcessor : L""});
  }
  return Ok();
}

namespace {

// The fields of GetPrinterW level 2 that the installer reads.
Answer ReadInfo2(HANDLE printer, PrinterFacts* facts) {
  std::vector<BYTE> buffer;
  Answer a = PrinterInfo2(printer, &buffer);
  if (!a.ok) return a;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  facts->processor = info->pPrintProcessor != nullptr ? info->pPrintProcessor : L"";
  facts->port = info->pPortName != nullptr ? info->pPortName : L"";
  facts->driver = info->pDriverName != nullptr ? info->pDriverName : L"";
  facts->attributes = info->Attributes;
  return Ok();
}

}  // namespace

Answer PrinterProcessor(const std::wstring& printer, std::wstring* processor) {
  Printer p(printer, PRINTER_ACCESS_USE);
  if (p.handle() == nullptr) return Failed(p.error());
  PrinterFacts facts;
  Answer a = ReadInfo2(p.handle(), &facts);
  if (a.ok) *processor = facts.processor;
  return a;
}

Answer ReadPrinterFacts(const std::wstring& printer, PrinterFacts* facts) {
  Printer p(printer, PRINTER_ACCESS_USE);
  if (p.handle() == nullptr) return Failed(p.error());
  Answer a = ReadInfo2(p.handle(), facts);
  if (!a.ok) return a;
  facts->dataFile.clear();
  DWORD needed = 0;
  GetPrinterDriverW(p.handle(), nullptr, 2, nullptr, 0, &needed);
  if (needed == 0) return Failed();
  std::vector<BYTE> driver(needed);
  if (!GetPrinterDriverW(p.handle(), nullptr, 2, driver.data(), needed, &needed)) return Failed();
  const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(driver.data());
  if (d->pDataFile != nullptr) facts->dataFile = d->pDataFile;
  return Ok();
}

Answer SetPrinterProcessor(const std::wstring& printer, const std::wstring& processor) {
  Printer p(printer, PRINTER_ALL_ACCESS);
  if (p.handle() == nullptr) return Failed(p.error());
  std::vector<BYTE> buffer;
  Answer a = PrinterInfo2(p.handle(), &buffer);
  if (!a.ok) return a;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  info->pPrintProcessor = Writable(processor);
  // The security descriptor stays as it is.
  info->pSecurityDescriptor = nullptr;
  if (!SetPrinterW(p.handle(), 2, buffer.data(), 0)) return Failed();
  return Ok();
}

Answer ReadPrinterValue(const std::wstring& printer, const wchar_t* value, std::wstring* text) {
  Printer p(printer, PRINTER_ACCESS_USE);
  if (p.handle() == nullptr) return Failed(p.error());
  wchar_t buffer[MAX_PATH] = {};
  DWORD type = 0;
  DWORD needed = 0;
  DWORD r = GetPrinterDataW(p.handle(), const_cast<wchar_t*>(value), &type, reinterpret_cast<LPBYTE>(buffer),
                            sizeof buffer - sizeof buffer[0], &needed);
  text->clear();
  if (r == ERROR_FILE_NOT_FOUND) return Ok();
  if (r != ERROR_SUCCESS) return Failed(r);
  if (type == REG_SZ) *text = buffer;
  return Ok();
}

Answer WritePrinterValue(const std::wstring& printer, const wchar_t* value, const std::wstring& text) {
  Printer p(printer, PRINTER_ALL_ACCESS);
  if (p.handle() == nullptr) return Failed(p.error());
  DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  DWORD r =
      SetPrinterDataW(p.handle(), const_cast<wchar_t*>(value), REG_SZ, reinterpret_cast<LPBYTE>(Writable(text)), bytes);
  return r == ERROR_SUCCESS ? Ok() : Failed(r);
}

Answer WritePrinterNumber(const std::wstring& printer, const wchar_t* value, DWORD number) {
  Printer p(printer, PRINTER_ALL_ACCESS);
  if (p.handle() == nullptr) return Failed(p.error());
  DWORD r = SetPrinterDataW(p.handle(), const_cast<wchar_t*>(value), REG_DWORD, reinterpret_cast<LPBYTE>(&number),
                            sizeof number);
  return r == ERROR_SUCCESS ? Ok() : Failed(r);
}

Answer RemovePrinterNumber(const std::wstring& printer, const wchar_t* value, bool* zeroed) {
  *zeroed = false;
  Printer p(printer, PRINTER_ALL_ACCESS);
  if (p.handle() == nullptr) return Failed(p.error());
  // SetPrinterDataW keeps its values under the printer's "PrinterDriverData"
  // key. DeletePrinterDataExW rather than DeletePrinterDataW: Wine 8 answers
  // the former with ERROR_INVALID_PARAMETER, and ends the process at the latter.
  DWORD r = DeletePrinterDataExW(p.handle(), L"PrinterDriverData", value);
  if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return Ok();
  if (r != ERROR_INVALID_PARAMETER && r != ERROR_CALL_NOT_IMPLEMENTED && r != ERROR_NOT_SUPPORTED) return Failed(r);
  // Absent and 0 mean the same to the data module.
  DWORD zero = 0;
  r = SetPrinterDataW(p.handle(), const_cast<wchar_t*>(value), REG_DWORD, reinterpret_cast<LPBYTE>(&zero), sizeof zero);
  if (r != ERROR_SUCCESS) return Failed(r);
  *zeroed = true;
  return Ok();
}

}  // namespace qvxsetup
