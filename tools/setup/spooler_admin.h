// The spooler calls the installer makes, each wrapped to give text and the
// platform's error.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qvxsetup {

extern const wchar_t kEnvironment[];    // "Windows x64"
extern const wchar_t kProcessorName[];  // "QVXPDAB"
extern const wchar_t kModuleFile[];     // "QVXPDAB.DLL"
extern const wchar_t kCompanionFile[];  // "QVXPPAB.DLL"
// The printer's data value that keeps the print processor `use` replaced.
extern const wchar_t kPreviousValue[];
// The printer's hold time in seconds (REG_DWORD; absent or 0: no hold), which
// the driver's data module answers the hold-time item with.
extern const wchar_t kHoldValue[];

struct Answer {
  bool ok = false;
  DWORD error = 0;
};

Answer ProcessorDirectory(std::wstring* folder);
// What the spooler's client library answers when the spooler is not running.
bool SpoolerNotRunning(DWORD error);
// Without the spooler: the platform's print processor directory for the
// environment, %SystemRoot%\System32\spool\prtprocs\<the environment's
// directory> (the Directory value of its key, "x64" when there is none).
Answer KnownProcessorDirectory(std::wstring* folder);
// Without the spooler: the file of QVXPDAB's registration as the spooler
// stored it in the registry ("" when it is not registered).
Answer StoredRegistration(std::wstring* driverFile);
Answer RegisteredProcessors(std::vector<std::wstring>* names);
// The datatypes the spooler reports for QVXPDAB (EnumPrintProcessorDatatypesW).
Answer ProcessorDatatypes(std::vector<std::wstring>* names);
Answer AddProcessor();
Answer DeleteProcessor();

struct PrinterUse {
  std::wstring printer;
  std::wstring processor;
};
// Every local printer with its print processor.
Answer LocalPrinters(std::vector<PrinterUse>* printers);

Answer PrinterProcessor(const std::wstring& printer, std::wstring* processor);

// What decides whether the module can hold a printer's jobs.
struct PrinterFacts {
  std::wstring processor;
  std::wstring port;
  DWORD attributes = 0;
  std::wstring driver;
  std::wstring dataFile;  // the driver's data file, "" when it has none
};
Answer ReadPrinterFacts(const std::wstring& printer, PrinterFacts* facts);
Answer SetPrinterProcessor(const std::wstring& printer, const std::wstring& processor);
// "" when the value is not there or empty. (Emptied rather than deleted:
// Wine 8 lacks DeletePrinterDataW.)
Answer ReadPrinterValue(const std::wstring& printer, const wchar_t* value, std::wstring* text);
Answer WritePrinterValue(const std::wstring& printer, const wchar_t* value, const std::wstring& text);
Answer WritePrinterNumber(const std::wstring& printer, const wchar_t* value, DWORD number);
// Deletes the value; where the spooler cannot delete printer data (Wine 8)
// it writes 0 instead, which means the same, and says so in `zeroed`.
Answer RemovePrinterNumber(const std::wstring& printer, const wchar_t* value, bool* zeroed);

bool SameName(const std::wstring& a, const std::wstring& b);

}  // namespace qvxsetup
