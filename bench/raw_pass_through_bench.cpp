// PrintRawPassThrough by document size (1 byte to 256 MiB) through the test
// spooler, on a job opened through the module's export, beside two baselines
// of the same run over the same bytes: a chunked memcpy (what the copy must
// at least do: the spooler's read moves each byte once, the printer here
// counts what it is given and keeps none) and the bare calls (the same
// StartDocPrinterW, OpenPrinterW, ReadPrinter/WritePrinter loop, ClosePrinter
// and EndDocPrinter with a buffer of the same size, and nothing else). The
// RawCopy rows report vs_memcpy and vs_calls, each baseline's best time over
// the copy's (1 is as fast), and the spooler calls one document makes.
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

DWORD SpoolerCalls() {
  DWORD total = 0;
  for (DWORD call = 0; call < TestSpoolerCallCount; call++) total += TestSpooler_CallCount(call);
  return total;
}

// A RAW job, opened through the module's export, on a printer that discards
// its output, with the document set as the job's data.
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

// The pass-through's spooler calls with nothing else.
bool BareCalls(JobRecord* record, DWORD bufferSize) {
  WString document = kDocument;
  DOC_INFO_1W info{};
  info.pDocName = record->documentName;
  info.pDatatype = record->datatypeName;
  if (!StartDocPrinterW(record->printer, 1, reinterpret_cast<LPBYTE>(&info))) return false;
  BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, bufferSize));
  HANDLE data = nullptr;
  bool ok = buffer != nullptr && OpenPrinterW(document.data(), &data, nullptr);
  if (ok) {
    DWORD read = 0;
    while (ReadPrinter(data, buffer, bufferSize, &read) && read != 0) {
      DWORD written = 0;
      WritePrinter(record->printer, buffer, read, &written);
    }
    ClosePrinter(data);
  }
  GlobalFree(buffer);
  EndDocPrinter(record->printer);
  return ok;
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
  auto copy = [&] {
    DWORD before = job.Output();
    return PrintRawPassThrough(job.record(), name.data(), 0) != FALSE &&
           job.Output() - before == static_cast<DWORD>(bytes);
  };
  // Natively the simulation's heap keeps the last few thousand freed blocks
  // in quarantine, so until that is full every copy buffer is fresh memory;
  // small documents are copied until it is, so that no row pays for it.
  const int warmUp = bytes <= kMiB ? 5000 : 1;
  for (int i = 0; i < warmUp; i++) {
    if (!copy()) {
      state.SkipWithError("the pass-through did not copy the document");
      return;
    }
  }
  const DWORD callsBefore = SpoolerCalls();
  if (!copy()) {
    state.SkipWithError("the pass-through did not copy the document");
    return;
  }
  const DWORD callsPerDocument = SpoolerCalls() - callsBefore;
  for (auto _ : state) {
    if (!copy()) {
      state.SkipWithError("the pass-through did not copy the document");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));

  const int rounds = bytes >= 16 * kMiB ? 3 : 15;
  std::vector<double> best = qvxbench::BestOfRounds(
      {copy, [&] { return ChunkedMemcpy(document, buffer.data(), bufferSize); },
       [&] {
         DWORD before = job.Output();
         return BareCalls(job.record(), bufferSize) && job.Output() - before == static_cast<DWORD>(bytes);
       }},
      rounds, 2e6);
  if (best.empty()) {
    state.SkipWithError("a pass failed");
    return;
  }
  qvxbench::ReportSpeedRatio(state, "vs_memcpy", best[1], best[0]);
  qvxbench::ReportSpeedRatio(state, "vs_calls", best[2], best[0]);
  state.counters["copy_us"] = best[0] / 1000.0;
  state.counters["spooler_calls"] = callsPerDocument;
}

BENCHMARK(BM_RawCopy)
    ->Name("RawCopy")
    ->Arg(1)
    ->Arg(64 * kKiB)
    ->Arg(kMiB)
    ->Arg(16 * kMiB)
    ->Arg(256 * kMiB)
    ->Iterations(2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
