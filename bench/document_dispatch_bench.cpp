// Documents per second through the module's PrintDocumentOnPrintProcessor
// export for an EMF job on a printer whose driver data module sets no hold,
// with a companion that returns at once: what the module adds to every
// document. Beside it, the baseline of the same run: the same platform calls
// in the same order, made directly (the job handle's check, the module's
// path, the companion's load, the printer's attributes, the driver data
// module's load and query with the client print library, the companion's
// entry and its release). Dispatch reports vs_direct, the baseline's best
// time over the dispatch's (1 is as fast), and the calls one document makes.
// DispatchKeptLoaded does the same while the bench holds a reference of its
// own to the companion, the driver data module and winspool.drv, so that the
// loads and frees of each document only count references: what loading costs.
// DispatchThreads gives documents per second with 1 to 8 printing threads
// (natively the simulation's locks; under Wine, threads keep each other's
// modules loaded).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "companion_control.h"
#include "driver_data_control.h"
#include "fixtures/spooler/test_spooler.h"
#include "pproc/qvxpd/document_dispatch.h"
#include "pproc/qvxpd/handshake/driver_database.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "pproc/qvxpd/module_lifetime.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_loader.h"
#endif

namespace {

using qvxbench::WString;

const WString& PrinterName() {
  static const WString name = qvxbench::UniqueName("QVX Bench Dispatch");
  return name;
}
WString DocumentName() { return PrinterName() + qvxbench::Widen(", Job 9"); }
// Long runs forget the loader's log and the companion's call records now and
// then, so that every document is served alike.
constexpr unsigned kTidyEvery = 64;

// The printer with the driver data module (no hold time), and the module
// with its companion beside it.
struct Setup {
  Setup() {
    TestSpooler_Reset();
    data = std::make_unique<qvxtest::DriverDataControl>();
    TestSpooler_AddPrinter(PrinterName().c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"),
                           data->DataFilePath().c_str());
    companion = std::make_unique<qvxtest::CompanionControl>(qvxtest::CompanionVariant::Full);
  }
  ~Setup() {
    companion.reset();
    data.reset();
    TestSpooler_Reset();
  }
  std::unique_ptr<qvxtest::DriverDataControl> data;
  std::unique_ptr<qvxtest::CompanionControl> companion;
};
Setup* setup = nullptr;

void Tidy(unsigned* documents) {
  if (++*documents % kTidyEvery != 0) return;
  setup->companion->Reset();
#if !defined(_WIN32)
  sim::ClearLoaderEvents();
#endif
}

// An EMF job opened through the export of the module beside the companion.
class BenchJob {
 public:
  BenchJob() {
    WString printer = PrinterName(), datatype = qvxbench::Widen("NT EMF 1.008");
    PRINTPROCESSOROPENDATA open{};
    open.pDatatype = datatype.data();
    open.pPrinterName = printer.data();
    open.JobId = 9;
    handle_ = setup->companion->Export("OpenPrintProcessor", &OpenPrintProcessor)(printer.data(), &open);
    print_ = setup->companion->Export("PrintDocumentOnPrintProcessor", &PrintDocumentOnPrintProcessor);
  }
  ~BenchJob() {
    if (handle_ != nullptr) setup->companion->Export("ClosePrintProcessor", &ClosePrintProcessor)(handle_);
  }
  BenchJob(const BenchJob&) = delete;
  BenchJob& operator=(const BenchJob&) = delete;

  HANDLE handle() const { return handle_; }
  bool Print() {
    Tidy(&documents_);
    WString document = DocumentName();
    return print_(handle_, document.data()) != FALSE;
  }

 private:
  HANDLE handle_ = nullptr;
  decltype(&PrintDocumentOnPrintProcessor) print_ = nullptr;
  unsigned documents_ = 0;
};

typedef BOOL(WINAPI* PrintJobProc)(JobRecord* record, LPWSTR documentName);

// The platform calls of one such document, in the module's order, with
// nothing else; `calls` counts them.
class DirectCalls {
 public:
  explicit DirectCalls(HANDLE job) : job_(job) {}
  bool Run();
  unsigned calls() const { return calls_; }

 private:
  bool BidiAttribute();
  bool DriverItem();
  template <typename R>
  R Count(R result) {
    calls_++;
    return result;
  }

  HANDLE job_;
  unsigned calls_ = 0;
  unsigned documents_ = 0;
};

bool DirectCalls::BidiAttribute() {
  HANDLE printer = nullptr;
  WString name = PrinterName();
  if (!Count(OpenPrinterW(name.data(), &printer, nullptr))) return false;
  DWORD needed = 0;
  Count(GetPrinterW(printer, 2, nullptr, 0, &needed));
  auto* info = static_cast<PRINTER_INFO_2W*>(Count(GlobalAlloc(GPTR, needed)));
  bool ok = Count(GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) != FALSE;
  Count(ClosePrinter(printer));
  Count(GlobalFree(info));
  return ok;
}

bool DirectCalls::DriverItem() {
  HANDLE printer = nullptr;
  WString name = PrinterName();
  if (!Count(OpenPrinterW(name.data(), &printer, nullptr))) return false;
  DWORD needed = 0;
  Count(GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed));
  auto* driver = static_cast<DRIVER_INFO_2W*>(Count(GlobalAlloc(GPTR, needed)));
  Count(GetPrinterDriverW(printer, nullptr, 2, reinterpret_cast<LPBYTE>(driver), needed, &needed));
  HMODULE data = Count(LoadLibraryExW(driver->pDataFile, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  auto access =
      reinterpret_cast<DatabaseAccessProc>(reinterpret_cast<void*>(Count(GetProcAddress(data, QVX_DATA_MODULE_ENTRY))));
  auto* printerName = static_cast<LPWSTR>(Count(GlobalAlloc(GPTR, (name.size() + 1) * sizeof(WCHAR))));
  std::copy(name.begin(), name.end(), printerName);
  auto* table = static_cast<SpoolerClientTable*>(Count(GlobalAlloc(GPTR, sizeof(SpoolerClientTable))));
  WCHAR path[MAX_PATH];
  UINT length = Count(GetSystemDirectoryW(path, MAX_PATH));
  const WString file = qvxbench::Widen("\\winspool.drv");
  std::copy(file.begin(), file.end(), path + length);
  path[length + file.size()] = 0;
  HMODULE client = Count(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  const char* entries[] = {"OpenPrinterW",
                           "ClosePrinter",
                           "GetJobW",
                           "FindFirstPrinterChangeNotification",
                           "FindNextPrinterChangeNotification",
                           "FindClosePrinterChangeNotification",
                           "FreePrinterNotifyInfo",
                           "DocumentPropertiesW"};
  FARPROC found[8];
  for (int i = 0; i < 8; i++) found[i] = Count(GetProcAddress(client, entries[i]));
  auto clientOpen = reinterpret_cast<ClientOpenPrinterProc>(reinterpret_cast<void*>(found[0]));
  auto clientClose = reinterpret_cast<ClientClosePrinterProc>(reinterpret_cast<void*>(found[1]));
  HANDLE clientPrinter = nullptr;
  Count(clientOpen(printerName, &clientPrinter, nullptr));
  auto* database = static_cast<DriverDatabase*>(Count(GlobalAlloc(GPTR, sizeof(DriverDatabase))));
  Count(GlobalFree(driver));
  Count(ClosePrinter(printer));

  DWORD status = 0, sizeNeeded = 0;
  DatabaseRequest request;
  QvxInitDatabaseRequest(&request, clientPrinter, printerName, &status);
  LPVOID item = nullptr;
  if (Count(access(HoldTimeItem, &request, 0, nullptr, &sizeNeeded)) == DATABASE_ITEM_PRESENT && sizeNeeded >= 4) {
    item = Count(GlobalAlloc(GPTR, sizeNeeded));
    Count(access(HoldTimeItem, &request, sizeNeeded, item, &sizeNeeded));
  }

  Count(GlobalFree(printerName));
  Count(FreeLibrary(data));
  Count(clientClose(clientPrinter));
  Count(FreeLibrary(client));
  Count(GlobalFree(table));
  Count(GlobalFree(database));
  if (item != nullptr) Count(GlobalFree(item));
  return true;
}

bool DirectCalls::Run() {
  Tidy(&documents_);
  DWORD signature = 0;
  SIZE_T read = 0;
  Count(ReadProcessMemory(GetCurrentProcess(), job_, &signature, sizeof(signature), &read));
  auto* work = static_cast<WCHAR*>(Count(GlobalAlloc(GPTR, MODULE_WORK_CHARS * sizeof(WCHAR))));
  Count(GetModuleFileNameW(setup->companion->Module(), work, MODULE_PATH_CHARS));
  Count(GlobalFree(work));
  HMODULE companion =
      Count(LoadLibraryExW(setup->companion->CompanionPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  bool ok = companion != nullptr && BidiAttribute() && DriverItem();
  auto entry = reinterpret_cast<PrintJobProc>(reinterpret_cast<void*>(Count(GetProcAddress(companion, "PrintEMFJob"))));
  WString document = DocumentName();
  ok = ok && entry != nullptr && entry(static_cast<JobRecord*>(job_), document.data()) != FALSE;
  Count(FreeLibrary(companion));
  return ok;
}

// Holds a reference to each module a document loads, for as long as it lives.
class KeptLoaded {
 public:
  KeptLoaded() {
    WCHAR path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const WString file = qvxbench::Widen("\\winspool.drv");
    std::copy(file.begin(), file.end(), path + length);
    path[length + file.size()] = 0;
    for (LPCWSTR module :
         {setup->companion->CompanionPath().c_str(), setup->data->DataFilePath().c_str(), static_cast<LPCWSTR>(path)}) {
      modules_.push_back(LoadLibraryExW(module, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
  }
  ~KeptLoaded() {
    for (HMODULE module : modules_) {
      if (module != nullptr) FreeLibrary(module);
    }
  }
  KeptLoaded(const KeptLoaded&) = delete;
  KeptLoaded& operator=(const KeptLoaded&) = delete;
  bool loaded() const { return std::find(modules_.begin(), modules_.end(), nullptr) == modules_.end(); }

 private:
  std::vector<HMODULE> modules_;
};

void BM_Dispatch(benchmark::State& state, bool keepLoaded) {
  std::unique_ptr<KeptLoaded> kept;
  if (keepLoaded) {
    kept = std::make_unique<KeptLoaded>();
    if (!kept->loaded()) {
      state.SkipWithError("a module could not be loaded");
      return;
    }
  }
  BenchJob job;
  if (job.handle() == nullptr || !job.Print()) {
    state.SkipWithError("the job does not open or print");
    return;
  }
  DirectCalls direct(job.handle());
  if (!direct.Run()) {
    state.SkipWithError("the direct calls fail");
    return;
  }
  const unsigned platformCalls = direct.calls();
  const DWORD spoolerCalls = qvxbench::Total(qvxbench::SpoolerCallsOf([&] { return job.Print(); }));
  // 41 rounds: under Wine a document that loads its modules takes 6 to 14 ms
  // of loader and wine server work, one pass a turn, and few rounds leave one
  // side without a quiet one.
  std::vector<double> best =
      qvxbench::BestOfRounds({[&] { return job.Print(); }, [&] { return direct.Run(); }}, 41, 2e6);
  if (best.empty()) {
    state.SkipWithError("a pass failed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(best[0] / 1e9);
  qvxbench::ReportSpeedRatio(state, "vs_direct", best[1], best[0]);
  state.counters["documents_per_s"] = 1e9 / best[0];
  state.counters["document_us"] = best[0] / 1000.0;
  state.counters["platform_calls"] = platformCalls;
  state.counters["spooler_calls"] = spoolerCalls;
}
BENCHMARK_CAPTURE(BM_Dispatch, loaded_per_document, false)
    ->Name("Dispatch")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dispatch, kept_loaded, true)
    ->Name("DispatchKeptLoaded")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Documents per second with several printing threads, a job each.
void BM_DispatchThreads(benchmark::State& state) {
  BenchJob job;
  for (auto _ : state) {
    if (job.handle() == nullptr || !job.Print()) {
      state.SkipWithError("a document failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchThreads)
    ->Name("DispatchThreads")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qvxbench::QuietSimulation();
  setup = new Setup;
  benchmark::RunSpecifiedBenchmarks();
  delete setup;
  benchmark::Shutdown();
  return 0;
}
