#include "print_client.h"

#include <winspool.h>

#include <cstdio>
#include <new>
#include <ostream>

#include "tool_text.h"

namespace qvxprint {
namespace {

using qvxtool::WText;

const char kUsageText[] =
    "usage: qvx-print [--json] [--datatype NAME] [--document NAME] [--output FILE] [--piece BYTES] PRINTER FILE\n"
    "  Sends FILE to PRINTER through the printing API: OpenPrinterW, StartDocPrinterW with the datatype\n"
    "  (default RAW), WritePrinter in pieces of --piece bytes (default 65536), EndDocPrinter.\n"
    "  --output names the file a printer on the FILE: port writes to. Exit codes: 0 printed,\n"
    "  1 the spooler refused a step, 2 usage or the file could not be read.\n";

class Clock {
 public:
  Clock() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double Now() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER start_{};
};

Step Begin(const char* name, const Clock& clock) {
  Step s;
  s.name = name;
  s.startS = clock.Now();
  return s;
}

struct Job {
  Clock clock;
  const StepObserver& observer;
  Result* result;
};

void Finish(Step* step, bool ok, const Job& job) {
  step->ok = ok;
  step->error = ok ? 0 : GetLastError();
  step->tookS = job.clock.Now() - step->startS;
  job.result->steps.push_back(*step);
  if (job.observer) job.observer(*step, job.result->jobId, job.result->bytes);
}

Result Refused(Result r, const Step& step) {
  r.exitCode = kSpoolerRefused;
  r.message = step.name + " failed: error " + qvxtool::DescribeError(step.error);
  return r;
}

// The document, read piece by piece as it is written: memory stays at one
// piece, however large the file.
class Document {
 public:
  explicit Document(const std::string& file) {
    WText name = qvxtool::Widen(file);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      problem_ = file + " is a folder, not a file";
      return;
    }
    handle_ = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      problem_ = "cannot read " + file + ": error " + qvxtool::DescribeError(error) +
                 (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ": no such file" : "");
    }
  }
  ~Document() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const std::string& problem() const { return problem_; }
  // Up to `size` bytes; 0 at the end. False on a read error (the last error set).
  bool Read(char* buffer, DWORD size, DWORD* got) {
    *got = 0;
    return ReadFile(handle_, buffer, size, got, nullptr) != FALSE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string problem_;
};

std::string Quoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? ", \"" : "\"") + names[i] + "\"";
  return out;
}

// The printers this machine knows, for the hint when a name is not one.
std::string KnownPrinters() {
  DWORD needed = 0;
  DWORD count = 0;
  DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed + sizeof(PRINTER_INFO_4W));
  if (needed == 0 || !EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &count)) return "";
  std::vector<std::string> names;
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (info[i].pPrinterName != nullptr) names.push_back(qvxtool::Narrow(info[i].pPrinterName));
  }
  return Quoted(names);
}

std::string UnknownPrinterHint(const std::string& printer) {
  std::string known = KnownPrinters();
  return ": there is no printer \"" + printer + "\" (" +
         (known.empty() ? std::string("the spooler lists none") : "the printers: " + known) +
         "; give the name as the Printers folder shows it, quoted)";
}

// The print processor of an open printer and the datatypes the spooler says
// it takes; `listed` false when the spooler does not say.
struct ProcessorTypes {
  std::string processor;
  std::vector<std::string> datatypes;
  bool listed = false;
  DWORD error = 0;
};

ProcessorTypes PrinterProcessorTypes(HANDLE printer) {
  ProcessorTypes t;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed + sizeof(PRINTER_INFO_2W));
  if (needed == 0 || !GetPrinterW(printer, 2, info.data(), needed, &needed)) return t;
  const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
  if (p->pPrintProcessor == nullptr) return t;
  t.processor = qvxtool::Narrow(p->pPrintProcessor);
  WText name = qvxtool::Widen(t.processor);
  DWORD count = 0;
  needed = 0;
  SetLastError(ERROR_SUCCESS);
  EnumPrintProcessorDatatypesW(nullptr, name.data(), 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> types(needed + sizeof(DATATYPES_INFO_1W));
  if (needed == 0 || !EnumPrintProcessorDatatypesW(nullptr, name.data(), 1, types.data(), needed, &needed, &count)) {
    t.error = GetLastError();
    return t;
  }
  const auto* d = reinterpret_cast<const DATATYPES_INFO_1W*>(types.data());
  for (DWORD i = 0; i < count; ++i) {
    if (d[i].pName != nullptr) t.datatypes.push_back(qvxtool::Narrow(d[i].pName));
  }
  t.listed = true;
  return t;
}

// What a failed start or end of the document says about the job's datatype:
// whether the printer's print processor takes it, and which ones it does.
std::string DatatypeHint(HANDLE printer, const std::string& datatype) {
  ProcessorTypes t = PrinterProcessorTypes(printer);
  if (t.processor.empty()) return "";
  if (!t.listed) {
    return "; the printer prints through " + t.processor +
           ", and the spooler does not say which datatypes that takes (EnumPrintProcessorDatatypesW failed" +
           (t.error != 0 ? ": error " + qvxtool::DescribeError(t.error) : std::string(" without an error code")) +
           "): a datatype it does not take, here \"" + datatype + "\", ends this way";
  }
  for (const std::string& d : t.datatypes) {
    if (d == datatype) return "; datatype \"" + datatype + "\" is one that " + t.processor + " takes";
  }
  return ": the spooler refused datatype \"" + datatype + "\": the printer's print processor " + t.processor +
         " takes " + Quoted(t.datatypes) + " (choose one with --datatype)";
}

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads and writes the document in pieces; one step for all of them, which
// also counts the time the reads took.
bool WriteDocument(HANDLE printer, Document* document, DWORD pieceBytes, const Clock& clock, Step* step,
                   Result* result) {
  std::vector<char> piece;
  try {
    piece.resize(pieceBytes);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  step->calls = 0;
  for (;;) {
    double readStart = clock.Now();
    DWORD got = 0;
    bool read = document->Read(piece.data(), pieceBytes, &got);
    step->readS += clock.Now() - readStart;
    if (!read) {
      step->readFailed = true;
      return false;
    }
    if (got == 0) return true;
    for (DWORD at = 0; at < got;) {
      DWORD written = 0;
      ++step->calls;
      if (!WritePrinter(printer, piece.data() + at, got - at, &written)) return false;
      if (written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      at += written;
      result->bytes += written;
    }
  }
}

}  // namespace

Result PrintFile(const Request& request, const StepObserver& observer) {
  Result r;
  Document document(request.file);
  if (!document.problem().empty()) {
    r.exitCode = kUsage;
    r.message = document.problem();
    return r;
  }
  Job job{Clock(), observer, &r};
  const Clock& clock = job.clock;
  WText printerName = qvxtool::Widen(request.printer);
  WText datatype = qvxtool::Widen(request.datatype);
  WText documentName = qvxtool::Widen(request.documentName.empty() ? FileName(request.file) : request.documentName);
  WText output = qvxtool::Widen(request.outputFile);

  PRINTER_DEFAULTSW defaults{};
  defaults.pDatatype = datatype.data();
  defaults.DesiredAccess = PRINTER_ACCESS_USE;
  HANDLE printer = nullptr;
  Step open = Begin("OpenPrinterW", clock);
  Finish(&open, OpenPrinterW(printerName.data(), &printer, &defaults) != FALSE, job);
  if (!open.ok) {
    Result refused = Refused(r, open);
    if (open.error == ERROR_INVALID_PRINTER_NAME) refused.message += UnknownPrinterHint(request.printer);
    return refused;
  }

  DOC_INFO_1W info{};
  info.pDocName = documentName.data();
  info.pOutputFile = output.empty() ? nullptr : output.data();
  info.pDatatype = datatype.data();
  Step start = Begin("StartDocPrinterW", clock);
  r.jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  Finish(&start, r.jobId != 0, job);
  Result failed = r;
  bool ok = start.ok;
  if (!ok) {
    failed = Refused(r, start);
    failed.message += DatatypeHint(printer, request.datatype);
  }
  if (start.ok) {
    if (ok) {
      Step write = Begin("WritePrinter", clock);
      bool written = WriteDocument(printer, &document, request.pieceBytes, clock, &write, &r);
      Finish(&write, written, job);
      if (!written) {
        ok = false;
        failed = Refused(r, write);
        if (write.readFailed) {
          failed.exitCode = kUsage;
          failed.message = "reading " + request.file + " failed: error " + qvxtool::DescribeError(write.error);
        }
      }
    }
    // The spooler runs or queues the job here; after a failed step it ends
    // the document that was started with what it holds.
    Step end = Begin("EndDocPrinter", clock);
    Finish(&end, EndDocPrinter(printer) != FALSE, job);
    if (ok && !end.ok) {
      ok = false;
      failed = Refused(r, end);
      failed.message += DatatypeHint(printer, request.datatype);
    }
  }
  Step close = Begin("ClosePrinter", clock);
  Finish(&close, ClosePrinter(printer) != FALSE, job);
  if (!ok) {
    failed.steps = r.steps;
    failed.bytes = r.bytes;
    return failed;
  }
  if (!close.ok) return Refused(r, close);
  return r;
}

namespace {

std::string Seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", s);
  return buffer;
}

void PrintStep(const Request& q, const Step& s, DWORD jobId, unsigned long long bytes, std::ostream& out) {
  out << "[" << Seconds(s.startS) << " s] " << s.name;
  if (s.name == "StartDocPrinterW" && s.ok) out << ": job " << jobId << ", datatype " << q.datatype;
  if (s.name == "WritePrinter") {
    out << ": " << bytes << " bytes in " << s.calls << " calls (reading the file: " << Seconds(s.readS) << " s)";
  }
  // A failure's error comes once, in the closing message.
  out << (s.ok ? " ok" : " FAILED") << " (" << Seconds(s.tookS) << " s)" << std::endl;
}

void PrintSummary(const Request& q, const Result& r, std::ostream& out, std::ostream& err) {
  if (r.exitCode == kPrinted) {
    out << "printed: job " << r.jobId << ", " << r.bytes << " bytes to \"" << q.printer << "\"" << std::endl;
  } else {
    err << "qvx-print: " << r.message << std::endl;
  }
}

void PrintJson(const Request& q, const Result& r, std::ostream& out) {
  out << "{\"printer\":" << qvxtool::JsonString(q.printer) << ",\"jobId\":" << r.jobId << ",\"bytes\":" << r.bytes
      << ",\"printed\":" << (r.exitCode == kPrinted ? "true" : "false") << ",\"steps\":[";
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const Step& s = r.steps[i];
    out << (i ? "," : "") << "{\"step\":" << qvxtool::JsonString(s.name) << ",\"ok\":" << (s.ok ? "true" : "false")
        << ",\"error\":" << s.error << ",\"start\":" << Seconds(s.startS) << ",\"seconds\":" << Seconds(s.tookS);
    if (s.name == "WritePrinter") out << ",\"readSeconds\":" << Seconds(s.readS);
    out << "}";
  }
  out << "]";
  if (!r.message.empty()) out << ",\"message\":" << qvxtool::JsonString(r.message);
  out << "}\n";
}

}  // namespace

int RunPrintClient(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Request q;
  bool json = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesValue = a == "--datatype" || a == "--document" || a == "--output" || a == "--piece";
    if (a == "--help" || a == "-h") {
      out << kUsageText;
      return kPrinted;
    } else if (a == "--json") {
      json = true;
    } else if (takesValue) {
      if (i + 1 >= args.size()) {
        err << "qvx-print: " << a << " needs a value\n" << kUsageText;
        return kUsage;
      }
      const std::string& v = args[++i];
      if (a == "--datatype") q.datatype = v;
      if (a == "--document") q.documentName = v;
      if (a == "--output") q.outputFile = v;
      if (a == "--piece" && (!qvxtool::ParseUnsigned(v, &q.pieceBytes) || q.pieceBytes == 0)) {
        err << "qvx-print: --piece takes a number of bytes above 0, not \"" << v << "\"\n";
        return kUsage;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      err << "qvx-print: unknown option " << a << "\n" << kUsageText;
      return kUsage;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    err << "qvx-print: give a printer and a file (quote names with spaces)\n" << kUsageText;
    return kUsage;
  }
  q.printer = positional[0];
  q.file = positional[1];
  StepObserver live = nullptr;
  if (!json) {
    live = [&q, &out](const Step& s, DWORD jobId, unsigned long long bytes) { PrintStep(q, s, jobId, bytes, out); };
  }
  Result r = PrintFile(q, live);
  if (r.exitCode == kUsage) {
    err << "qvx-print: " << r.message << "\n";
    return kUsage;
  }
  if (json) {
    PrintJson(q, r, out);
  } else {
    PrintSummary(q, r, out, err);
  }
  return r.exitCode;
}

}  // namespace qvxprint
