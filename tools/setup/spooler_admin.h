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

struct Answer {
  bool ok = false;
  DWORD error = 0;
};

Answer ProcessorDirectory(std::wstring* folder);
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
Answer SetPrinterProcessor(const std::wstring& printer, const std::wstring& processor);
// "" when the value is not there or empty. (Emptied rather than deleted:
// Wine 8 lacks DeletePrinterDataW.)
Answer ReadPrinterValue(const std::wstring& printer, const wchar_t* value, std::wstring* text);
Answer WritePrinterValue(const std::wstring& printer, const wchar_t* value, const std::wstring& text);

bool SameName(const std::wstring& a, const std::wstring& b);

}  // namespace qvxsetup
