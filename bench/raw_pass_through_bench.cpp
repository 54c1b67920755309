// PrintRawPassThrough by document size (1 byte to 256 MiB) through the test
// spooler, on a job opened through the module's export, against its floor:
// the copy's own spooler calls made directly, in its order, with nothing
// else (the printer's bidi attribute, the document's start, its data opened,
// read and written buffer by buffer with the hold's look-up of the driver
// data module after the first read, closed, the document's end). Before the
// rounds both are counted by kind on the test spooler and must agree, so the
// floor cannot drift from what the copy does. Beside them, two physical
// limits that are no goals: a chunked memcpy of the same bytes and a read
// pass over them. The printer counts what it is given and keeps none.
//
// Counters: x_calls (the copy's time over its calls'; 1 is nothing added),
// vs_memcpy and vs_read (the limit's time over the copy's), the copy's and
// the floor's microseconds, the spooler calls of one document, and check_ns,
// what the copy does for each buffer besides its calls (the pause and cancel
// checks before the write, with the tick count its wait would start from).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fixtures/spooler/test_spooler.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "pproc/qvxpd/raw_pass_through.h"
#include "support/module_exports.h"

namespace {

using qvxbench::WString;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

const WString& PrinterName() {
  static const WString name = qvxbench::UniqueName("Bench Raw Printer");
  return name;
}
const WString kDocument = qvxbench::Widen("Bench Raw Printer, Job 9");

std::vector<BYTE> Document(size_t bytes) {
  std::vector<BYTE> data(bytes);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes; i++) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<BYTE>(x >> 16);
  }
  return data;
}

// A RAW job, opened through the module's export, on a printer without bidi
// support or driver data module that discards its output, with the document
// set as the job's data.
class BenchJob {
 public:
  explicit BenchJob(const std::vector<BYTE>& document) {
    TestSpooler_Reset();
    TestSpooler_AddPrinter(PrinterName().c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
    TestSpooler_SetPrinterSwitch(PrinterName().c_str(), TestSpoolerDiscardOutput, 1);
    TestSpooler_SetJobData(kDocument.c_str(), document.data(), static_cast<DWORD>(document.size()));
    WString printer = PrinterName(), datatype = qvxbench::Widen("RAW"), name = kDocument;
    PRINTPROCESSOROPENDATA data{};
    data.pDatatype = datatype.data();
    data.pDocumentName = name.data();
    data.JobId = 9;
    data.pPrinterName = printer.data();
    handle_ = QVX_EXPORT(OpenPrintProcessor)(printer.data(), &data);
  }
  ~BenchJob() {
    if (handle_ != nullptr) QVX_EXPORT(ClosePrintProcessor)(handle_);
    TestSpooler_Reset();
  }
  BenchJob(const BenchJob&) = delete;
  BenchJob& operator=(const BenchJob&) = delete;

  JobRecord* record() const { return static_cast<JobRecord*>(handle_); }
  // What reached the printer, counted modulo 2^32: differences of it are exact
  // for any document under 4 GiB, however many were copied.
  DWORD Output() const { return TestSpooler_GetHandleOutput(record()->printer, nullptr, 0); }

 private:
  HANDLE handle_ = nullptr;
};

// The printer's bidi attribute, as the copy reads it before it starts.
bool ReadBidiAttribute(LPWSTR printerName) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName, &printer, nullptr)) return false;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalAlloc(GPTR, needed));
  bool ok = info != nullptr && GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
            (info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) == 0;
  ClosePrinter(printer);
  GlobalFree(info);
  return ok;
}

// The hold's look-up of the printer's driver data module: the driver's
// information, which here names no data file, so the look-up ends there.
bool LookUpDriverData(LPWSTR printerName) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName, &printer, nullptr)) return false;
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  auto* driver = static_cast<DRIVER_INFO_2W*>(GlobalAlloc(GPTR, needed));
  bool ok = driver != nullptr &&
            GetPrinterDriverW(printer, nullptr, 2, reinterpret_cast<LPBYTE>(driver), needed, &needed) &&
            driver->pDataFile == nullptr;
  GlobalFree(driver);
  ClosePrinter(printer);
  return ok;
}

// The floor: the copy's spooler calls, in its order, with nothing else.
bool OwnCalls(JobRecord* record, LPWSTR documentName, DWORD bufferSize) {
  bool ok = ReadBidiAttribute(record->printerName);
  DOC_INFO_1W info{};
  info.pDocName = record->documentName;
  info.pOutputFile = record->outputFile;
  info.pDatatype = record->datatypeName;
  if (!StartDocPrinterW(record->printer, 1, reinterpret_cast<LPBYTE>(&info))) return false;
  BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, bufferSize));
  HANDLE data = nullptr;
  ok = ok && buffer != nullptr && OpenPrinterW(documentName, &data, nullptr);
  if (ok) {
    bool first = true;
    DWORD read = 0;
    while (ok && ReadPrinter(data, buffer, bufferSize, &read) && read != 0) {
      if (first) ok = LookUpDriverData(record->printerName);
      first = false;
      DWORD written = 0;
      ok = ok && WritePrinter(record->printer, buffer, read, &written) && written == read;
    }
    ClosePrinter(data);
  }
  GlobalFree(buffer);
  EndDocPrinter(record->printer);
  return ok;
}

// The copy's own work for one buffer of a job that is neither paused nor
// cancelled, made by its own functions.
bool CheckBeforeWrite(JobRecord* record) {
  WaitWhileJobPaused(record, GetTickCount(), INFINITE);
  return (JobStatus(record) & StatusAborted) == 0;
}

bool ChunkedMemcpy(const std::vector<BYTE>& document, BYTE* buffer, size_t bufferSize) {
  for (size_t offset = 0; offset < document.size(); offset += bufferSize) {
    std::memcpy(buffer, document.data() + offset, std::min(bufferSize, document.size() - offset));
    benchmark::ClobberMemory();
  }
  return true;
}

void BM_RawCopy(benchmark::State& state) {
  qvxbench::QuietSimulation();
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::vector<BYTE> document = Document(bytes);
  BenchJob job(document);
  if (job.record() == nullptr) {
    state.SkipWithError("the job does not open");
    return;
  }
  WString name = kDocument;
  const DWORD bufferSize = RawCopyBufferSize();
  std::vector<BYTE> buffer(bufferSize);
  auto delivered = [&](bool ok, DWORD before) { return ok && job.Output() - before == static_cast<DWORD>(bytes); };
  auto copy = [&] {
    DWORD before = job.Output();
    return delivered(PrintRawPassThrough(job.record(), name.data(), 0) != FALSE, before);
  };
  auto ownCalls = [&] {
    DWORD before = job.Output();
    return delivered(OwnCalls(job.record(), name.data(), bufferSize), before);
  };
  const qvxbench::SpoolerCalls copyCalls = qvxbench::SpoolerCallsOf(copy);
  if (qvxbench::Total(copyCalls) == 0) {
    state.SkipWithError("the pass-through did not copy the document");
    return;
  }
  if (qvxbench::SpoolerCallsOf(ownCalls) != copyCalls) {
    state.SkipWithError("the floor's spooler calls are not the copy's: mend OwnCalls");
    return;
  }

  // From 16 MiB up, where one copy takes from a quarter of a millisecond to
  // eight, 31 rounds of 10 ms turns: the caches and the memory are shared
  // with the machine's other work, and many short turns give both sides
  // quiet ones to be best in.
  const bool large = bytes >= 16 * kMiB;
  std::vector<double> best = qvxbench::BestOfRounds(
      {copy, ownCalls, [&] { return ChunkedMemcpy(document, buffer.data(), bufferSize); },
       [&] { return benchmark::DoNotOptimize(qvxbench::ReadPass(document.data(), bytes)), true; },
       [&] { return CheckBeforeWrite(job.record()); }},
      large ? 31 : 15, large ? 10e6 : 2e6);
  if (best.empty()) {
    state.SkipWithError("a pass failed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(best[0] / 1e9);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["x_calls"] = best[0] / best[1];
  qvxbench::ReportSpeedRatio(state, "vs_memcpy", best[2], best[0]);
  qvxbench::ReportSpeedRatio(state, "vs_read", best[3], best[0]);
  state.counters["copy_us"] = best[0] / 1000.0;
  state.counters["calls_us"] = best[1] / 1000.0;
  state.counters["spooler_calls"] = qvxbench::Total(copyCalls);
  state.counters["check_ns"] = best[4];
}

BENCHMARK(BM_RawCopy)
    ->Name("RawCopy")
    ->Arg(1)
    ->Arg(64 * kKiB)
    ->Arg(kMiB)
    ->Arg(16 * kMiB)
    ->Arg(256 * kMiB)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
