#include "spooler_admin.h"

#include <winspool.h>

#include "qvx/companion.h"

namespace qvxsetup {

const wchar_t kEnvironment[] = L"Windows x64";
const wchar_t kProcessorName[] = QVX_PRINT_PROCESSOR_NAME;
const wchar_t kModuleFile[] = QVX_PRINT_PROCESSOR_FILE_NAME;
const wchar_t kCompanionFile[] = QVX_COMPANION_FILE_NAME;
const wchar_t kPreviousValue[] = L"QvxSetupPreviousPrintProcessor";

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

Answer PrinterProcessor(const std::wstring& printer, std::wstring* processor) {
  Printer p(printer, PRINTER_ACCESS_USE);
  if (p.handle() == nullptr) return Failed(p.error());
  std::vector<BYTE> buffer;
  Answer a = PrinterInfo2(p.handle(), &buffer);
  if (!a.ok) return a;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  *processor = info->pPrintProcessor != nullptr ? info->pPrintProcessor : L"";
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

}  // namespace qvxsetup
