// PrintRawPassThrough on a 256 MiB document through the test spooler of the
// simulation, beside a baseline of the same run that moves the same bytes
// through the same ReadPrinter and WritePrinter calls with a buffer of the
// same size and does nothing else. The PassThrough row reports vs_baseline,
// the baseline's best time over the pass-through's (1 is as fast; the target
// is at least 0.9). The Peak rows report the heap's peak during one call over
// its size before it, for documents of several sizes: one copy buffer
// (peak_buffers near 1) whatever the size. The printer discards what it is
// given, counting it, so that the spooler holds the document only once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/spooler/test_spooler.h"
#include "platform/sim/sim_control.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "pproc/qvxpd/raw_pass_through.h"

namespace {

using WString = std::basic_string<WCHAR>;

const WCHAR kPrinter[] = TEXT("Bench Printer");
const WCHAR kDocument[] = TEXT("Bench Printer, Job 9");
constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kDocumentBytes = 256 * kMiB;
constexpr int kRounds = 5;

void SetDocument(size_t bytes) {
  std::vector<BYTE> data(bytes);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes; i += 4) {
    x = x * 1103515245u + 12345u;
    for (size_t k = 0; k < 4 && i + k < bytes; ++k) data[i + k] = static_cast<BYTE>(x >> (8 * k));
  }
  TestSpooler_SetJobData(kDocument, data.data(), static_cast<DWORD>(bytes));
}

// A RAW job on a printer that discards its output, in a spooler of its own.
struct BenchJob {
  HANDLE handle = nullptr;
  JobRecord* record = nullptr;
  BenchJob() {
    TestSpooler_Reset();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
    TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerDiscardOutput, 1);
    WString printer = kPrinter, datatype = TEXT("RAW"), document = kDocument;
    PRINTPROCESSOROPENDATA data{};
    data.pDatatype = datatype.data();
    data.pDocumentName = document.data();
    data.JobId = 9;
    data.pPrinterName = printer.data();
    handle = OpenPrintProcessor(printer.data(), &data);
    record = static_cast<JobRecord*>(handle);
  }
  ~BenchJob() { ClosePrintProcessor(handle); }
  BenchJob(const BenchJob&) = delete;
  BenchJob& operator=(const BenchJob&) = delete;
  size_t Output() const { return TestSpooler_GetHandleOutput(record->printer, nullptr, 0); }
};

// The pass-through's calls with nothing else: one document, one buffer, the
// data opened, read and written buffer by buffer, closed.
bool Baseline(JobRecord* record, DWORD bufferSize) {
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

bool PassThrough(JobRecord* record) {
  WString document = kDocument;
  return PrintRawPassThrough(record, document.data(), 0) != FALSE;
}

template <typename Pass>
double Nanoseconds(Pass pass) {
  auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(pass());
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

void BM_Baseline(benchmark::State& state) {
  BenchJob job;
  SetDocument(kDocumentBytes);
  const DWORD bufferSize = RawCopyBufferSize();
  for (auto _ : state) {
    size_t before = job.Output();
    if (!Baseline(job.record, bufferSize) || job.Output() - before != kDocumentBytes) {
      state.SkipWithError("the baseline did not move the document");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocumentBytes));
}

void BM_PassThrough(benchmark::State& state) {
  BenchJob job;
  SetDocument(kDocumentBytes);
  const DWORD bufferSize = RawCopyBufferSize();
  for (auto _ : state) {
    size_t before = job.Output();
    if (!PassThrough(job.record) || job.Output() - before != kDocumentBytes) {
      state.SkipWithError("the pass-through did not copy the document");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocumentBytes));

  // The two take turns round by round, so that a busy moment of the machine
  // falls on both alike, and the best round of each is compared.
  double bestBaseline = 1e300, bestPassThrough = 1e300;
  for (int round = 0; round < kRounds; round++) {
    bestBaseline = std::min(bestBaseline, Nanoseconds([&] { return Baseline(job.record, bufferSize); }));
    bestPassThrough = std::min(bestPassThrough, Nanoseconds([&] { return PassThrough(job.record); }));
  }
  state.counters["vs_baseline"] = bestBaseline / bestPassThrough;
  state.counters["MiB_per_s"] = static_cast<double>(kDocumentBytes) / kMiB / (bestPassThrough / 1e9);
}

void BM_Peak(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * kMiB;
  BenchJob job;
  SetDocument(bytes);
  uint64_t peak = 0;
  for (auto _ : state) {
    sim::ResetHeapPeak();
    uint64_t before = sim::GetHeapStats().bytes;
    if (!PassThrough(job.record)) {
      state.SkipWithError("the pass-through failed");
      break;
    }
    peak = std::max(peak, sim::GetHeapStats().peakBytes - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_buffers"] = static_cast<double>(peak) / RawCopyBufferSize();
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peak)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(16)->Arg(256)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
