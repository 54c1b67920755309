// Release latency of a held job: from the spooler's resume (its call of
// ControlPrintProcessor with JOB_CONTROL_RESUME) to the return of
// WaitForJobRelease on the job's thread, beside a baseline of the same run: a
// bare event signalled by one thread and waited for by another. The hold
// waits on pausedEvent, so its latency is the event's plus the few calls
// after the wake, and far from the 100 ms slice.
//
// Each iteration is timed by hand (UseManualTime): the hold is set up and has
// settled into its wait before the clock starts. The Release row reports its
// median beside the baseline's median, timed round by round in the same run,
// as vs_event (the hold's latency over the bare event's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fixtures/spooler/test_spooler.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/start_of_job_handshake.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"

namespace {

using Clock = std::chrono::steady_clock;

const WCHAR kPrinter[] = TEXT("QVX Bench Printer");
constexpr DWORD kJobId = 31;
constexpr DWORD kLimit = 10000;
// Time for the waiting thread to settle into its wait before the signal.
constexpr auto kSettle = std::chrono::milliseconds(2);

// One EMF job on the test spooler, whose pauses and resumes reach the module.
class BenchJob {
 public:
  BenchJob() {
    TestSpooler_Reset();
    TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
    TestSpooler_SetSwitch(TestSpoolerDeliveryDelay, 0);
    std::basic_string<WCHAR> name(kPrinter);
    std::basic_string<WCHAR> datatype(TEXT("NT EMF 1.008"));
    PRINTPROCESSOROPENDATA data{};
    data.pDatatype = datatype.data();
    data.JobId = kJobId;
    data.pPrinterName = name.data();
    handle_ = OpenPrintProcessor(name.data(), &data);
    if (handle_ != nullptr) TestSpooler_SetJobControl(kJobId, ControlPrintProcessor, handle_);
  }
  ~BenchJob() {
    TestSpooler_WaitForDeliveries(5000);
    TestSpooler_SetJobControl(kJobId, nullptr, nullptr);
    if (handle_ != nullptr) ClosePrintProcessor(handle_);
    TestSpooler_Reset();
  }
  JobRecord* record() const { return static_cast<JobRecord*>(handle_); }

 private:
  HANDLE handle_ = nullptr;
};

// One hold released by the spooler's resume: nanoseconds from the resume to
// the return of WaitForJobRelease, or a negative value when the hold went
// wrong (no pause, or a resume of its own).
double TimeOneRelease(JobRecord* record) {
  std::atomic<bool> returned{false};
  Clock::time_point end;
  const DWORD setJobBefore = TestSpooler_CallCount(TestSpoolerSetJob);
  std::thread hold([&] {
    WaitForJobRelease(record, kLimit);
    end = Clock::now();
    returned = true;
  });
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while ((JobStatus(record) & StatusPaused) == 0 && Clock::now() < deadline) std::this_thread::yield();
  const bool paused = (JobStatus(record) & StatusPaused) != 0;
  std::this_thread::sleep_for(kSettle);
  const Clock::time_point start = Clock::now();
  ControlPrintProcessor(record, JOB_CONTROL_RESUME);
  hold.join();
  TestSpooler_WaitForDeliveries(5000);
  const bool onlyThePause = TestSpooler_CallCount(TestSpoolerSetJob) - setJobBefore == 1;
  if (!paused || !returned || !onlyThePause || JobStatus(record) != 0) return -1;
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// The baseline: one thread waits on a manual-reset event, another signals it.
double TimeOneEventWake(HANDLE event) {
  std::atomic<bool> waiting{false};
  Clock::time_point end;
  ResetEvent(event);
  std::thread waiter([&] {
    waiting = true;
    WaitForSingleObject(event, kLimit);
    end = Clock::now();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(kSettle);
  const Clock::time_point start = Clock::now();
  SetEvent(event);
  waiter.join();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_EventWake(benchmark::State& state) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<double> wakes;
  for (auto _ : state) {
    double ns = TimeOneEventWake(event);
    wakes.push_back(ns);
    state.SetIterationTime(ns / 1e9);
  }
  state.counters["median_us"] = Median(wakes) / 1000.0;
  CloseHandle(event);
}

void BM_Release(benchmark::State& state) {
  BenchJob job;
  if (job.record() == nullptr) {
    state.SkipWithError("the job could not be opened");
    return;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<double> releases, wakes;
  for (auto _ : state) {
    double ns = TimeOneRelease(job.record());
    if (ns < 0) {
      state.SkipWithError("the hold was not released by the resume alone");
      break;
    }
    releases.push_back(ns);
    state.SetIterationTime(ns / 1e9);
    // The baseline's turn in the same round; manual time leaves it out.
    wakes.push_back(TimeOneEventWake(event));
  }
  CloseHandle(event);
  const double release = Median(releases), wake = Median(wakes);
  state.counters["median_us"] = release / 1000.0;
  state.counters["event_median_us"] = wake / 1000.0;
  state.counters["vs_event"] = wake > 0 ? release / wake : 0;
}

BENCHMARK(BM_EventWake)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Release)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
