// OpenPrintProcessor, ControlPrintProcessor and ClosePrintProcessor over
// fuzzed open data: the datatype, the printer, every string of the open data
// (null, empty or fuzzed, each an exact heap block), a DEVMODEW of fuzzed
// sizes within its block, and sometimes one injected platform failure. The
// test spooler is linked in with four printers: plain, printing directly,
// with information too large for the first buffer, and one whose
// information cannot be read.
//
// Every input must give the documented result (a record whose fields are
// exact copies and whose copies and tab width follow the reference lookup,
// or null with the documented error) and must leave nothing behind: no heap
// block, no handle, no printer handle.
//
// Input: datatype and printer selectors, presence flags, a failure point, two
// DEVMODEW sizes, then the strings separated by 0x00 bytes (parameters,
// document name, output file, queue name, datatype, printer), in the text of
// parameter_text.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/spooler/test_spooler.h"
#include "job_parameters_reference.h"
#include "parameter_text.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_gdi.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"

namespace {

using Text = std::u16string;

const char16_t kPlain[] = u"QVX Plain";
const char16_t kDirect[] = u"QVX Direct";
const char16_t kLarge[] = u"QVX Large";
const char16_t kBroken[] = u"QVX Broken";
const char16_t* const kNames[] = {u"RAW", u"NT EMF 1.006", u"NT EMF 1.007", u"NT EMF 1.008", u"TEXT"};

[[noreturn]] void Fail(const char* what, unsigned long long got = 0, unsigned long long expected = 0) {
  fprintf(stderr, "open data: %s (got %llu, expected %llu)\n", what, got, expected);
  abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameNoCase(const Text& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; i++) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

DWORD ReferenceIndex(const Text& name) {
  for (DWORD i = 0; i < 5; i++) {
    if (SameNoCase(name, kNames[i])) return i;
  }
  return 5;
}

// An exact heap block, freed at the end of the input.
struct ExactText {
  std::optional<Text> text;
  char16_t* block = nullptr;
  explicit ExactText(std::optional<Text> t) : text(std::move(t)) {
    if (!text) return;
    block = static_cast<char16_t*>(malloc((text->size() + 1) * sizeof(char16_t)));
    memcpy(block, text->data(), text->size() * sizeof(char16_t));
    block[text->size()] = 0;
  }
  ~ExactText() { free(block); }
  ExactText(const ExactText&) = delete;
  ExactText& operator=(const ExactText&) = delete;
};

struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    size--;
    return *data++;
  }
  // The next string: up to the next 0x00 byte.
  Text String() {
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t n = end == nullptr ? size : static_cast<size_t>(end - data);
    Text t = qvxref::ExpandParameterText(data, n);
    data += n;
    size -= n;
    if (size != 0) {
      data++;
      size--;
    }
    return t.substr(0, t.find(u'\0'));
  }
};

void SetUpSpooler() {
  TestSpooler_Reset();
  TestSpooler_AddPrinter(kPlain, PRINTER_ATTRIBUTE_LOCAL, u"LPT1:", nullptr);
  TestSpooler_AddPrinter(kDirect, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DIRECT, u"LPT2:", nullptr);
  TestSpooler_AddPrinter(kLarge, PRINTER_ATTRIBUTE_LOCAL, u"LPT3:", nullptr);
  TestSpooler_SetPrinterSwitch(kLarge, TestSpoolerInfoExtraBytes, 4000);
  TestSpooler_AddPrinter(kBroken, PRINTER_ATTRIBUTE_LOCAL, u"LPT4:", nullptr);
  TestSpooler_SetPrinterSwitch(kBroken, TestSpoolerGetPrinterFails, ERROR_ACCESS_DENIED);
}

// What the copies become once a number above 1 was found: the printer decides.
bool PrinterKeepsCopies(const std::optional<Text>& printer) {
  if (!printer) return false;
  return SameNoCase(*printer, kPlain) || SameNoCase(*printer, kLarge);
}

bool IsDefinedPrinter(const std::optional<Text>& printer) {
  return printer && (SameNoCase(*printer, kPlain) || SameNoCase(*printer, kDirect) || SameNoCase(*printer, kLarge) ||
                     SameNoCase(*printer, kBroken));
}

std::optional<uint32_t> Lookup(const std::optional<Text>& params, const char16_t* key) {
  if (!params) return std::nullopt;
  qvxref::ParamResult r = qvxref::ReferenceFindParameterValue(params->c_str(), key, true, 4, true);
  if (r.status != 0) return std::nullopt;
  return r.value;
}

void CheckString(const JobRecord* record, LPWSTR field, const std::optional<Text>& given, bool faulted,
                 const char* name) {
  if (!given) {
    if (field != nullptr) Fail(name);
    return;
  }
  if (field == nullptr) {
    if (!faulted) Fail(name);
    return;
  }
  if (Text(field) != *given) Fail(name);
  (void)record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t selectors = in.Byte();
  const uint8_t presence = in.Byte();
  const uint8_t faultByte = in.Byte();
  const WORD dmSize = static_cast<WORD>(in.Byte() * 4);
  const WORD dmDriverExtra = static_cast<WORD>(in.Byte() * 4);
  std::optional<Text> params = in.String(), document = in.String(), output = in.String(), queue = in.String();
  Text fuzzedDatatype = in.String(), fuzzedPrinter = in.String();
  if (presence & 0x01) params.reset();
  if (presence & 0x02) document.reset();
  if (presence & 0x04) output.reset();
  if (presence & 0x08) queue.reset();

  std::optional<Text> datatype;
  switch (selectors & 0x0F) {
    case 0:
      datatype = u"RAW";
      break;
    case 1:
      datatype = u"raw";
      break;
    case 2:
      datatype = u"NT EMF 1.006";
      break;
    case 3:
      datatype = u"NT EMF 1.007";
      break;
    case 4:
      datatype = u"nt emf 1.008";
      break;
    case 5:
      datatype = u"TEXT";
      break;
    case 6:
      datatype = u"Text";
      break;
    case 7:
      break;
    case 8:
      datatype = u"";
      break;
    case 9:
      datatype = u"NT EMF 1.009";
      break;
    default:
      datatype = fuzzedDatatype;
      break;
  }
  std::optional<Text> printer;
  switch (selectors >> 4) {
    case 0:
    case 1:
    case 2:
      printer = kPlain;
      break;
    case 3:
      printer = kDirect;
      break;
    case 4:
      printer = kLarge;
      break;
    case 5:
      printer = kBroken;
      break;
    case 6:
      break;
    case 7:
      printer = u"";
      break;
    case 8:
      printer = u"No Such Printer";
      break;
    default:
      printer = fuzzedPrinter;
      break;
  }

  SetUpSpooler();
  sim::ResetFaults();
  sim::ResetGdiRecord();
  const sim::HeapStats heapBefore = sim::GetHeapStats();
  const uint64_t handlesBefore = sim::OutstandingHandlesTotal();

  ExactText printerArg(printer), datatypeText(datatype), paramsText(params), documentText(document), outputText(output),
      queueText(queue);
  std::vector<BYTE> devMode;
  if (presence & 0x10) {
    size_t bytes = static_cast<size_t>(dmSize) + dmDriverExtra;
    devMode.resize(bytes < sizeof(DEVMODEW) ? sizeof(DEVMODEW) : bytes);
    for (size_t i = 0; i < devMode.size(); i++) devMode[i] = static_cast<BYTE>(i * 7 + 1);
    DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(devMode.data());
    dm->dmSize = dmSize;
    dm->dmDriverExtra = dmDriverExtra;
    devMode.shrink_to_fit();
  }
  PRINTPROCESSOROPENDATA open{};
  open.pDevMode = devMode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devMode.data());
  open.pDatatype = datatypeText.block;
  open.pParameters = paramsText.block;
  open.pDocumentName = documentText.block;
  open.JobId = 7;
  open.pOutputFile = outputText.block;
  open.pPrinterName = queueText.block;

  // One in four inputs fails one of the first 64 injectable calls.
  if (faultByte >= 0xC0) sim::FailNthAny(faultByte - 0xBFu);
  SetLastError(0xBEEF);
  HANDLE job = OpenPrintProcessor(printerArg.block, (presence & 0x80) ? nullptr : &open);
  const DWORD error = GetLastError();
  const bool faulted = sim::FaultFired();
  sim::ResetFaults();

  const DWORD index = datatype ? ReferenceIndex(*datatype) : 5;
  const bool noOpenData = (presence & 0x80) != 0;
  if (noOpenData || !datatype || datatype->empty()) {
    Check(job == nullptr, "opened without open data or datatype");
    if (error != ERROR_INVALID_PARAMETER) Fail("the error without open data or datatype", error, 87);
  } else if (index == 5) {
    Check(job == nullptr, "opened an unknown datatype");
    if (!faulted && error != ERROR_INVALID_DATATYPE) Fail("the error for an unknown datatype", error, 1804);
  } else if (job == nullptr) {
    // Only a missing printer (RAW), device context (TEXT) or injected failure fails a known datatype.
    bool mayFail =
        faulted || (index == 0 && !IsDefinedPrinter(printer)) || (index == 4 && (!printer || printer->empty()));
    Check(mayFail, "a known datatype failed to open");
  } else {
    Check(index != 5 && !noOpenData, "a record for an open that must fail");
  }

  if (job != nullptr) {
    JobRecord* record = static_cast<JobRecord*>(job);
    Check(record->signature == JobSignature && record->cb == JobRecordSize, "the record's tag");
    if (record->datatype != index) Fail("the datatype", record->datatype, index);
    Check((record->printer != nullptr) == (index == 0), "the printer handle");
    Check((record->dc != nullptr) == (index == 4), "the device context");
    Check(record->status == 0 && record->jobId == 7, "status and job id");
    CheckString(record, record->datatypeName, datatype, faulted, "datatypeName");
    CheckString(record, record->parameters, params, faulted, "parameters");
    CheckString(record, record->documentName, document, faulted, "documentName");
    CheckString(record, record->outputFile, output, faulted, "outputFile");
    CheckString(record, record->printerName, queue, faulted, "printerName");
    CheckString(record, record->openPrinterName, printer, faulted, "openPrinterName");
    bool emf = index >= 1 && index <= 3;
    if (emf && !devMode.empty()) {
      size_t bytes = static_cast<size_t>(dmSize) + dmDriverExtra;
      Check(record->devMode != nullptr, "the DEVMODEW copy");
      Check(bytes == 0 || memcmp(record->devMode, devMode.data(), bytes) == 0, "the DEVMODEW bytes");
    } else {
      Check(record->devMode == nullptr, "a DEVMODEW copy that no one asked for");
    }

    std::optional<uint32_t> copies = Lookup(record->parameters == nullptr ? std::nullopt : params, u"COPIES");
    uint32_t expectCopies = copies.value_or(1);
    if (expectCopies > 1 && !PrinterKeepsCopies(printer)) expectCopies = 1;
    if (record->copies != expectCopies && !(faulted && record->copies == 1)) {
      Fail("the copies", record->copies, expectCopies);
    }
    uint32_t expectTabs = 8;
    if (index == 4) {
      std::optional<uint32_t> tabs = Lookup(record->parameters == nullptr ? std::nullopt : params, u"TABS");
      if (tabs && *tabs != 0) expectTabs = *tabs;
    }
    if (record->tabSize != expectTabs) Fail("the tab width", record->tabSize, expectTabs);

    const DWORD command = (presence >> 5) & 0x03;  // 0 to 3, with 0 not a command
    BOOL controlled = ControlPrintProcessor(job, command);
    if (command == 0) {
      Check(!controlled && GetLastError() == ERROR_INVALID_DATA, "command 0");
    } else {
      Check(controlled != FALSE, "a job-control command");
    }
    Check(ClosePrintProcessor(job) != FALSE, "the close");
    Check(ClosePrintProcessor(job) == FALSE && GetLastError() == ERROR_INVALID_HANDLE, "a second close");
  }

  const sim::HeapStats heapAfter = sim::GetHeapStats();
  if (heapAfter.blocks != heapBefore.blocks) Fail("heap blocks left", heapAfter.blocks, heapBefore.blocks);
  if (heapAfter.errors != heapBefore.errors) Fail("bad frees", heapAfter.errors, heapBefore.errors);
  if (sim::OutstandingHandlesTotal() != handlesBefore) {
    Fail("handles left", sim::OutstandingHandlesTotal(), handlesBefore);
  }
  if (TestSpooler_OpenHandleCount() != 0) Fail("printer handles left", TestSpooler_OpenHandleCount(), 0);
  return 0;
}
