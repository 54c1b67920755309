// The print client: sends a file to a printer through the standard printing
// API (OpenPrinterW, StartDocPrinterW, WritePrinter in pieces,
// EndDocPrinter), timing each step. A library, so that another program can
// print the same way, with a command-line front in main.cpp.
#pragma once

#include <windows.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace qvxprint {

enum ExitCode {
  kPrinted = 0,
  kSpoolerRefused = 1,  // a step of the printing API failed
  kUsage = 2,           // bad options, or the file could not be read
};

struct Request {
  std::string printer;
  std::string file;
  std::string datatype = "RAW";
  std::string documentName;  // "" names the job after the file
  std::string outputFile;    // DOC_INFO_1.pOutputFile, for a printer on FILE:
  DWORD pieceBytes = 65536;  // bytes per WritePrinter call
};

struct Step;
// Called as each step ends, for a timeline while the job runs.
using StepObserver = std::function<void(const Step&, DWORD jobId, unsigned long long bytes)>;

// One step of the job, as the client saw it.
struct Step {
  std::string name;  // "OpenPrinterW", "StartDocPrinterW", "WritePrinter", "EndDocPrinter", "ClosePrinter"
  bool ok = false;
  DWORD error = 0;    // last error when it failed
  double startS = 0;  // seconds since the job began
  double tookS = 0;
  DWORD calls = 1;          // WritePrinter: the calls the step made
  double readS = 0;         // WritePrinter: the time spent reading the document, within tookS
  bool readFailed = false;  // WritePrinter: the document's read failed, not the spooler
};

struct Result {
  int exitCode = kPrinted;
  DWORD jobId = 0;
  unsigned long long bytes = 0;  // bytes WritePrinter took
  std::vector<Step> steps;
  std::string message;  // what went wrong, in a sentence
};

// Prints the file; never throws. A step that fails ends the job (the printer
// is still closed, and a started document aborted with EndDocPrinter).
Result PrintFile(const Request& request, const StepObserver& observer = nullptr);

// The command line: qvx-print [--json] [--datatype NAME] [--document NAME]
// [--output FILE] [--piece BYTES] PRINTER FILE.
int RunPrintClient(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvxprint
