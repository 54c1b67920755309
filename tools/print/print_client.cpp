#include "print_client.h"

#include <winspool.h>

#include <cstdio>
#include <fstream>
#include <iterator>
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

bool ReadAll(const std::string& file, std::vector<char>* data) {
  std::ifstream in(qvxtool::PathFromUtf8(file), std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the document in pieces; one step for all of them.
bool WriteDocument(HANDLE printer, const std::vector<char>& data, DWORD pieceBytes, Step* step, Result* result) {
  size_t at = 0;
  step->calls = 0;
  while (at < data.size()) {
    size_t left = data.size() - at;
    DWORD piece = left < pieceBytes ? static_cast<DWORD>(left) : pieceBytes;
    DWORD written = 0;
    ++step->calls;
    // WritePrinter takes a non-const buffer but does not change it.
    if (!WritePrinter(printer, const_cast<char*>(data.data() + at), piece, &written)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    at += written;
    result->bytes += written;
  }
  return true;
}

}  // namespace

Result PrintFile(const Request& request, const StepObserver& observer) {
  Result r;
  std::vector<char> data;
  if (!ReadAll(request.file, &data)) {
    r.exitCode = kUsage;
    r.message = "cannot read " + request.file;
    return r;
  }
  Job job{Clock(), observer, &r};
  const Clock& clock = job.clock;
  WText printerName = qvxtool::Widen(request.printer);
  WText datatype = qvxtool::Widen(request.datatype);
  WText document = qvxtool::Widen(request.documentName.empty() ? FileName(request.file) : request.documentName);
  WText output = qvxtool::Widen(request.outputFile);

  PRINTER_DEFAULTSW defaults{};
  defaults.pDatatype = datatype.data();
  defaults.DesiredAccess = PRINTER_ACCESS_USE;
  HANDLE printer = nullptr;
  Step open = Begin("OpenPrinterW", clock);
  Finish(&open, OpenPrinterW(printerName.data(), &printer, &defaults) != FALSE, job);
  if (!open.ok) return Refused(r, open);

  DOC_INFO_1W info{};
  info.pDocName = document.data();
  info.pOutputFile = output.empty() ? nullptr : output.data();
  info.pDatatype = datatype.data();
  Step start = Begin("StartDocPrinterW", clock);
  r.jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  Finish(&start, r.jobId != 0, job);
  Result failed = r;
  bool ok = start.ok;
  if (!ok) failed = Refused(r, start);
  if (start.ok) {
    if (ok) {
      Step write = Begin("WritePrinter", clock);
      bool written = WriteDocument(printer, data, request.pieceBytes, &write, &r);
      Finish(&write, written, job);
      if (!written) {
        ok = false;
        failed = Refused(r, write);
      }
    }
    // The spooler runs or queues the job here; after a failed step it ends
    // the document that was started with what it holds.
    Step end = Begin("EndDocPrinter", clock);
    Finish(&end, EndDocPrinter(printer) != FALSE, job);
    if (ok && !end.ok) {
      ok = false;
      failed = Refused(r, end);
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
  if (s.name == "WritePrinter") out << ": " << bytes << " bytes in " << s.calls << " calls";
  out << (s.ok ? " ok" : " FAILED, error " + qvxtool::DescribeError(s.error)) << " (" << Seconds(s.tookS) << " s)"
      << std::endl;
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
        << ",\"error\":" << s.error << ",\"start\":" << Seconds(s.startS) << ",\"seconds\":" << Seconds(s.tookS) << "}";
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
