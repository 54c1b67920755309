// Documents per second through PrintDocumentOnPrintProcessor for an EMF job
// with no hold and a companion that returns at once: what the module adds to
// every document (the companion's load, the handshake's printer and driver
// look-ups, the driver data module's load). Beside it, a baseline that only
// loads and releases the companion as the dispatch does (LoadLibraryExW and
// FreeLibrary); the Dispatch row reports its rate as a ratio to it,
// vs_load_only (1 would mean the dispatch costs no more than the load).
// Natively, on the simulation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "companion_control.h"
#include "driver_data_control.h"
#include "fixtures/spooler/test_spooler.h"
#include "pproc/qvxpd/document_dispatch.h"
#include "pproc/qvxpd/job_open_close.h"

namespace {

const WCHAR kPrinter[] = TEXT("Bench Printer");
WCHAR kDocument[] = TEXT("Bench Printer, Job 9");
constexpr int kBaselineRounds = 20000;

// The environment of one benchmark: the test spooler's printer with the
// driver data module (no hold time), and the module with its companion.
struct Setup {
  Setup() {
    data = std::make_unique<qvxtest::DriverDataControl>();
    ResetSpooler();
    companion = std::make_unique<qvxtest::CompanionControl>(qvxtest::CompanionVariant::Full);
  }
  // The test spooler keeps every handle it gave for its records, and looks
  // them up one by one: forgetting them now and then keeps its cost flat.
  void ResetSpooler() {
    TestSpooler_Reset();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), data->DataFilePath().c_str());
  }
  ~Setup() {
    companion.reset();
    data.reset();
    TestSpooler_Reset();
  }
  std::unique_ptr<qvxtest::DriverDataControl> data;
  std::unique_ptr<qvxtest::CompanionControl> companion;
};

// Seconds per load-and-release of the companion, measured once per process.
double LoadOnlySeconds(const std::basic_string<WCHAR>& companion) {
  static double seconds = [&companion] {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBaselineRounds; ++i) {
      HMODULE m = LoadLibraryExW(companion.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (m != nullptr) FreeLibrary(m);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kBaselineRounds;
  }();
  return seconds;
}

void BM_LoadOnly(benchmark::State& state) {
  Setup setup;
  const std::basic_string<WCHAR>& path = setup.companion->CompanionPath();
  for (auto _ : state) {
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m == nullptr) {
      state.SkipWithError("the companion does not load");
      break;
    }
    FreeLibrary(m);
  }
  state.counters["documents_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadOnly);

void BM_Dispatch(benchmark::State& state) {
  Setup setup;
  std::basic_string<WCHAR> printer = kPrinter;
  WCHAR datatype[] = TEXT("NT EMF 1.008");
  PRINTPROCESSOROPENDATA open{};
  open.pDatatype = datatype;
  open.pPrinterName = printer.data();
  open.JobId = 9;
  HANDLE job = OpenPrintProcessor(printer.data(), &open);
  if (job == nullptr) {
    state.SkipWithError("the job does not open");
    return;
  }
  const double baseline = LoadOnlySeconds(setup.companion->CompanionPath());
  double timed = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!PrintDocumentOnPrintProcessor(job, kDocument)) {
      state.SkipWithError("a document failed");
      break;
    }
    // The fixture keeps a bounded log; forget it (and the spooler's handles)
    // so that every document is served alike.
    if (Companion_CallCount() == COMPANION_MAX_CALLS) {
      timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
      Companion_Reset();
      setup.ResetSpooler();
      state.ResumeTiming();
      start = std::chrono::steady_clock::now();
    }
  }
  timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ClosePrintProcessor(job);
  state.counters["documents_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The load-only time per document over the dispatch's, both timed here.
  if (state.iterations() != 0 && timed > 0) {
    state.counters["vs_load_only"] = baseline / (timed / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_Dispatch);

}  // namespace

BENCHMARK_MAIN();
