// The status-monitor client: reads the job notice that the print processor
// serves on \\.\pipe\QvxSM_<printer name> while it holds a job, checks it and
// gives the job's identifier. A library, so that the development spooler host
// can run the client on a thread of its own (natively the simulation's pipes
// live inside one process), with a command-line front in main.cpp.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "qvx/job_notice.h"
#include "tool_text.h"

namespace qvxsm {

constexpr DWORD kNoticeBytes = QVX_NOTICE_BYTES;
constexpr DWORD kNoticePayloadBytes = QVX_NOTICE_PAYLOAD_BYTES;
constexpr DWORD kDefaultTimeoutMs = 10000;
constexpr DWORD kDefaultReadTimeoutMs = 5000;

// How a reading ended; each has its own exit code.
enum class Outcome {
  Read,            // a well-formed notice (exit 0)
  BadPrinterName,  // nothing was opened (exit 2, as a usage error)
  NoServer,        // no pipe of that name appeared within the time-out (exit 3)
  PipeError,       // the pipe could not be opened or read (exit 4)
  Malformed,       // something was read, but not a notice (exit 5)
};

int ExitCodeOf(Outcome outcome);
// "read", "bad_printer_name", "no_server", "pipe_error", "malformed_notice".
const char* OutcomeName(Outcome outcome);

struct Notice {
  DWORD jobId = 0;
  DWORD checksum = 0;
};

struct Result {
  Outcome outcome = Outcome::PipeError;
  DWORD error = 0;  // the platform's error, when one is the cause
  Notice notice;
  std::string pipeName;        // UTF-8
  std::string message;         // what went wrong, in a sentence
  std::vector<BYTE> bytes;     // what the server sent
  bool waitedForPipe = false;  // the pipe did not exist at the first attempt
};

// "" for a usable printer name, otherwise why it is not one.
std::string CheckPrinterName(const std::string& printer);
// "\\.\pipe\QvxSM_" and the printer name, unchanged.
qvxtool::WText NoticePipeName(const std::string& printer);

// "" and the notice's fields for the 60 bytes of a well-formed notice (magic
// "01KQ", both payload lengths 28, the checksum of the payload); otherwise
// what is wrong with them.
std::string CheckNotice(const BYTE* bytes, size_t count, Notice* notice);

// Waits up to timeoutMs for the pipe to appear, opens it with read access
// only (what everyone is granted), reads one notice in byte mode, at most
// readTimeoutMs after the open, and checks it. A set `giveUp` ends the wait
// for the pipe early (NoServer), or the read (PipeError).
Result ReadJobNotice(const std::string& printer, DWORD timeoutMs, DWORD readTimeoutMs = kDefaultReadTimeoutMs,
                     const std::atomic<bool>* giveUp = nullptr);

struct SpoolerCalls;

// The command line (status_monitor_cli.cpp): qvx-status-monitor [options] PRINTER.
// The result on `out`, errors on `err`; gives the exit code. A set
// `interrupted` ends a watch (or a wait) cleanly; `spooler` stands in for the
// platform's spooler calls of a release.
int RunStatusMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* interrupted = nullptr, const SpoolerCalls* spooler = nullptr);

}  // namespace qvxsm
