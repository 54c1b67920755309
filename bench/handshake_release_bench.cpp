// Release latency of a held job: from the spooler's resume (its call of the
// module's ControlPrintProcessor export with JOB_CONTROL_RESUME) to the return
// of WaitForJobRelease on the job's thread, with 1, 4, 16 and 64 jobs held at
// once, each on a printer of its own with its notice server running. Its
// floor, in the same rounds, is the checked wake, what any release must do:
// the resuming thread checks the job handle as every ControlPrintProcessor
// must (a read of the record's signature that cannot fault) and signals an
// event; the held thread, waiting on it in the hold's slices, wakes and
// closes the printer handle it opened for its pause. The Release rows report
// x_checked, the hold's median latency over the checked wake's (1 is as
// fast), and x_event, over a bare event wake's (what the check and the close
// add to a wake).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fixtures/spooler/test_spooler.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"
#include "pproc/qvxpd/handshake/start_of_job_handshake.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "support/module_exports.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvxbench::WString;

constexpr DWORD kFirstJobId = 300;
constexpr DWORD kTimedLimit = 10000;
constexpr DWORD kBackgroundLimit = 600000;
constexpr int kRounds = 101;
// Time for the waiting thread to settle into its wait before the signal.
constexpr auto kSettle = std::chrono::milliseconds(2);

bool WaitUntil(const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// An EMF job on a printer of its own, opened through the module's export,
// whose SetJobW commands the test spooler delivers to the export at once,
// with the job's notice server running.
class HeldJob {
 public:
  explicit HeldJob(int index) : jobId_(kFirstJobId + static_cast<DWORD>(index)) {
    printer_ = qvxbench::UniqueName("QVX Bench Hold " + std::to_string(index));
    TestSpooler_AddPrinter(printer_.c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
    WString datatype = qvxbench::Widen("NT EMF 1.008");
    PRINTPROCESSOROPENDATA data{};
    data.pDatatype = datatype.data();
    data.JobId = jobId_;
    data.pPrinterName = printer_.data();
    handle_ = QVX_EXPORT(OpenPrintProcessor)(printer_.data(), &data);
    if (handle_ == nullptr) return;
    TestSpooler_SetJobControl(jobId_, QVX_EXPORT(ControlPrintProcessor), handle_);
    server_ = StartNotifyServer(printer_.c_str(), jobId_);
  }
  ~HeldJob() {
    EndBackgroundHold();
    TestSpooler_WaitForDeliveries(5000);
    TestSpooler_SetJobControl(jobId_, nullptr, nullptr);
    StopNotifyServer(server_);
    if (handle_ != nullptr) QVX_EXPORT(ClosePrintProcessor)(handle_);
  }
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  bool ready() const { return handle_ != nullptr && server_ != nullptr; }
  JobRecord* record() const { return static_cast<JobRecord*>(handle_); }
  bool Paused() const { return (JobStatus(record()) & StatusPaused) != 0; }
  BOOL Control(DWORD command) const { return QVX_EXPORT(ControlPrintProcessor)(handle_, command); }

  // Held for the whole run, as the other jobs of a busy spooler are.
  bool StartBackgroundHold() {
    background_ = std::thread([this] { WaitForJobRelease(record(), kBackgroundLimit); });
    return WaitUntil([this] { return Paused(); });
  }
  void EndBackgroundHold() {
    if (!background_.joinable()) return;
    Control(JOB_CONTROL_CANCEL);
    background_.join();
  }

  // One hold released by the resume: nanoseconds from the resume to the
  // return of WaitForJobRelease; negative when the hold went wrong.
  double TimeOneRelease() {
    std::atomic<bool> returned{false};
    Clock::time_point end;
    std::thread hold([&] {
      WaitForJobRelease(record(), kTimedLimit);
      end = Clock::now();
      returned = true;
    });
    const bool paused = WaitUntil([this] { return Paused(); });
    std::this_thread::sleep_for(kSettle);
    const Clock::time_point start = Clock::now();
    Control(JOB_CONTROL_RESUME);
    hold.join();
    TestSpooler_WaitForDeliveries(5000);
    if (!paused || !returned || JobStatus(record()) != 0) return -1;
    return std::chrono::duration<double, std::nano>(end - start).count();
  }

 private:
  DWORD jobId_;
  WString printer_;
  HANDLE handle_ = nullptr;
  NotifyServer* server_ = nullptr;
  std::thread background_;
};

// A bare wake: one thread waits on a manual-reset event, another signals it.
double TimeOneEventWake(HANDLE event) {
  std::atomic<bool> waiting{false};
  Clock::time_point end;
  ResetEvent(event);
  std::thread waiter([&] {
    waiting = true;
    WaitForSingleObject(event, kTimedLimit);
    end = Clock::now();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(kSettle);
  const Clock::time_point start = Clock::now();
  SetEvent(event);
  waiter.join();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// The floor: the wake with the handle check before the signal and the
// printer's close after it; negative when a call failed.
double TimeOneCheckedWake(HANDLE event, const JobRecord* record) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(record->printerName, &printer, nullptr)) return -1;
  std::atomic<bool> waiting{false};
  bool woke = false;
  Clock::time_point end;
  ResetEvent(event);
  std::thread waiter([&] {
    waiting = true;
    woke = WaitForSingleObject(event, JobWaitSliceMilliseconds) == WAIT_OBJECT_0;
    woke = ClosePrinter(printer) != FALSE && woke;
    end = Clock::now();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(kSettle);
  const Clock::time_point start = Clock::now();
  DWORD signature = 0;
  SIZE_T read = 0;
  const bool valid = ReadProcessMemory(GetCurrentProcess(), record, &signature, sizeof(signature), &read) != FALSE &&
                     read == sizeof(signature) && signature == JobSignature;
  if (valid) SetEvent(event);
  waiter.join();
  if (!valid || !woke) return -1;
  return std::chrono::duration<double, std::nano>(end - start).count();
}

void BM_Release(benchmark::State& state) {
  qvxbench::QuietSimulation();
  const int held = static_cast<int>(state.range(0));
  TestSpooler_Reset();
  TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 0);
  {
    std::vector<std::unique_ptr<HeldJob>> jobs;
    for (int i = 0; i < held; i++) {
      jobs.push_back(std::make_unique<HeldJob>(i));
      if (!jobs.back()->ready() || (i != 0 && !jobs.back()->StartBackgroundHold())) {
        state.SkipWithError("a job could not be opened and held");
        return;
      }
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HeldJob& timed = *jobs.front();
    std::vector<double> medians;
    for (auto _ : state) {
      medians = qvxbench::MedianOfRounds(
          {[&] { return timed.TimeOneRelease(); }, [&] { return TimeOneCheckedWake(event, timed.record()); },
           [&] { return TimeOneEventWake(event); }},
          kRounds);
      state.SetIterationTime(medians.empty() ? 0 : medians[0] / 1e9);
    }
    CloseHandle(event);
    if (medians.empty()) {
      state.SkipWithError("a hold was not released by the resume alone, or the checked wake failed");
    } else {
      state.counters["release_us"] = medians[0] / 1000.0;
      state.counters["checked_us"] = medians[1] / 1000.0;
      state.counters["event_us"] = medians[2] / 1000.0;
      state.counters["x_checked"] = medians[1] > 0 ? medians[0] / medians[1] : 0;
      state.counters["x_event"] = medians[2] > 0 ? medians[0] / medians[2] : 0;
    }
  }
  TestSpooler_Reset();
}

BENCHMARK(BM_Release)
    ->Name("Release/held")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

#if defined(_WIN32)
// Under Wine the job handle's check, a ReadProcessMemory of the record's
// signature, is a round trip to the wine server. A check that asks
// VirtualQuery whether the signature's bytes lie in committed, readable
// memory stays in the process. This row times both on a job record and
// counts the addresses a handle may name (the record, no-access, guard,
// read-only, decommitted and released pages, a read across into a no-access
// page, code, null) on which their answers differ: under Wine the read
// succeeds on every mapped page whatever its protection, where Windows
// refuses no-access, guard, decommitted and released ones. The module keeps
// ReadProcessMemory, which no unmapping between a query and the read can
// fault.
bool ReadableByQuery(const void* address, SIZE_T bytes) {
  const BYTE* p = static_cast<const BYTE*>(address);
  const BYTE* end = p + bytes;
  while (p < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(p, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT) return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((info.Protect & readable) == 0 || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    p = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

bool ReadableByRead(const void* address, SIZE_T bytes) {
  BYTE copy[16];
  SIZE_T read = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, copy, bytes, &read) != FALSE && read == bytes;
}

void BM_HandleCheck(benchmark::State& state) {
  TestSpooler_Reset();
  HeldJob job(0);
  if (!job.ready()) {
    state.SkipWithError("the job does not open");
    return;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const SIZE_T page = system.dwPageSize;
  BYTE* pages = static_cast<BYTE*>(VirtualAlloc(nullptr, 5 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD old = 0;
  VirtualProtect(pages + page, page, PAGE_NOACCESS, &old);
  VirtualProtect(pages + 2 * page, page, PAGE_READWRITE | PAGE_GUARD, &old);
  VirtualProtect(pages + 3 * page, page, PAGE_READONLY, &old);
  VirtualFree(pages + 4 * page, page, MEM_DECOMMIT);
  void* freed = VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  VirtualFree(freed, 0, MEM_RELEASE);
  const void* addresses[] = {job.record(),
                             pages,
                             pages + page - 2,
                             pages + page,
                             pages + 2 * page,
                             pages + 3 * page,
                             pages + 4 * page,
                             freed,
                             reinterpret_cast<const void*>(&BM_HandleCheck),
                             nullptr,
                             reinterpret_cast<const void*>(static_cast<ULONG_PTR>(0x10))};
  double differ = 0;
  for (const void* a : addresses) {
    if (ReadableByQuery(a, sizeof(DWORD)) != ReadableByRead(a, sizeof(DWORD))) differ++;
  }
  VirtualFree(pages, 0, MEM_RELEASE);
  for (auto _ : state) benchmark::DoNotOptimize(ReadableByRead(job.record(), sizeof(DWORD)));
  std::vector<double> best = qvxbench::BestOfRounds({[&] { return ReadableByRead(job.record(), sizeof(DWORD)); },
                                                     [&] { return ReadableByQuery(job.record(), sizeof(DWORD)); }},
                                                    9, 2e6);
  if (!best.empty()) {
    state.counters["read_us"] = best[0] / 1000.0;
    state.counters["query_us"] = best[1] / 1000.0;
  }
  state.counters["answers_differ"] = differ;
  TestSpooler_Reset();
}
BENCHMARK(BM_HandleCheck)->Name("HandleCheck")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
