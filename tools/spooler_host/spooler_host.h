// The development spooler host: plays the print spooler for one job through
// the QVXPDAB print processor. It defines one printer on the test spooler,
// opens the job, hands the module one document, controls the job the way the
// spooler's users do (resume, cancel), closes it, and writes what reached the
// printer to a file, printing a timeline of what it sees on the way.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "host_platform.h"
#include "job_release.h"
#include "platform/win32.h"

namespace qvxhost {

// Exit codes.
enum ExitCode {
  kPrinted = 0,
  kJobFailed = 1,      // OpenPrintProcessor, PrintDocumentOnPrintProcessor or ClosePrintProcessor failed
  kUsage = 2,          // bad options, the document or the module could not be had
  kCancelled = 3,      // the job was cancelled
  kMonitorFailed = 4,  // --monitor: the status monitor read no notice
  kLeftOver = 5,       // natively: the job left heap blocks or handles behind
};

struct Options {
  std::string document;
  std::string output;  // "" writes no file
  std::string printer = "QVX Demo";
  std::string port = "USB001";
  DWORD attributes = 0x41;  // PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL
  bool bidi = false;
  bool driverData = true;
  DWORD holdSeconds = 3;
  std::string datatype = "RAW";
  DWORD copies = 1;
  DWORD jobId = 7;
  double resumeAfter = -1;  // seconds after the document is handed over; < 0 never
  double cancelAfter = -1;
  bool monitor = false;
  bool resumeOnNotice = false;
  DWORD jobs = 1;           // jobs in a row on the printer, ids from jobId on
  bool watch = false;       // the status monitor's watch on a thread, over the whole run
  bool release = false;     // the watch releases each job
  double releaseAfter = 0;  // seconds the watch waits before each release
  ModuleRequest module;
  // Called before each job is opened, once the printer is defined and the
  // watch runs: a test arranges what the job is to meet.
  std::function<void(DWORD jobId)> beforeJob;
};

// false with a message for bad options; *help when the usage was asked for.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error, bool* help);
const char* Usage();

// Runs the job; the timeline on `out`, errors on `err`. Gives the exit code.
int RunJob(const Options& options, std::ostream& out, std::ostream& err);

// The test spooler's calls, for a status monitor's release in this process.
qvxsm::SpoolerCalls TestSpoolerCalls();

// The command line.
int RunSpoolerHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvxhost
