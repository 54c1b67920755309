// The job notice server: the time from a client's connect to its 60 bytes,
// and the notices it gives per second to 1 to 16 clients that connect, read
// and close in a loop. Its floor, timed in turns in the same run, is a bare
// server that makes the same pipe calls on as many instances (16 overlapped
// message-mode instances with the same security, one thread waiting on them
// all and on a stop event: the connect's completion, the write, the pending
// read, its broken-pipe completion, the disconnect and the connect that arms
// the instance again) and nothing else. A client waits as a status monitor
// does: when every instance is busy, WaitNamedPipeW until one listens. Both
// servers are started afresh for each round, and natively the program keeps
// to one processor (see main).
//
// Counters: x_bare (the notice's time over the bare server's, medians over
// the rounds of each round's best; 1 is as fast);
// per client count, notices_per_s and bare_per_s, vs_bare (the server's rate
// over the bare server's) and busy_per_notice (the opens that found every
// instance busy). Natively the pipe calls per notice of both are counted and
// must agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"

#if !defined(_WIN32)
#include <sched.h>

#include "platform/sim/sim_control.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using qvxbench::WString;

constexpr DWORD kInstances = 16;
constexpr DWORD kNoticeBytes = 60;
constexpr DWORD kBusyWaitMs = 1000;
constexpr double kRateTurnSeconds = 0.05;
constexpr int kRateRounds = 21;

const WString& PrinterName() {
  static const WString name = qvxbench::UniqueName("QVX Bench Notices");
  return name;
}
const WString& NoticePipe() {
  static const WString name = qvxbench::Widen(QVX_NOTICE_PIPE_PREFIX_A) + PrinterName();
  return name;
}
const WString& BarePipe() {
  static const WString name = qvxbench::Widen("\\\\.\\pipe\\") + qvxbench::UniqueName("qvx bench bare server");
  return name;
}

// Opens that found every instance busy, over all clients.
std::atomic<uint64_t> busyOpens{0};

// Connects, reads the notice and closes. When every instance is busy it
// waits for one to listen, as a real client does, and tries again.
bool FetchNotice(const WString& pipe) {
  BYTE buffer[64];
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) {
      DWORD count = 0;
      BOOL ok = ReadFile(client, buffer, sizeof(buffer), &count, nullptr);
      CloseHandle(client);
      return ok && count == kNoticeBytes;
    }
    if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() > deadline) return false;
    busyOpens++;
    WaitNamedPipeW(pipe.c_str(), kBusyWaitMs);
  }
}

// The floor: a server making the notice server's pipe calls and no others.
class BareServer {
 public:
  BareServer() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { Run(); });
    WaitForSingleObject(ready_, 5000);
  }
  ~BareServer() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
    CloseHandle(ready_);
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  bool ready() const { return ready_ok_; }

 private:
  enum class State { Connecting, Writing, Reading };
  struct Slot {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    State state = State::Connecting;
    bool pending = false;
    BYTE scratch[16] = {};
  };

  // Arms the instance; false when the connect failed.
  static bool Connect(Slot* slot) {
    if (!ConnectNamedPipe(slot->pipe, &slot->overlapped) && GetLastError() == ERROR_PIPE_CONNECTED) {
      SetEvent(slot->overlapped.hEvent);
      slot->pending = false;
      slot->state = State::Writing;
      return true;
    }
    slot->pending = GetLastError() == ERROR_IO_PENDING;
    slot->state = State::Connecting;
    return slot->pending;
  }
  static bool Drop(Slot* slot) { return DisconnectNamedPipe(slot->pipe) && Connect(slot); }

  bool Serve(Slot* slot) {
    if (slot->pending) {
      DWORD count = 0;
      BOOL completed = GetOverlappedResult(slot->pipe, &slot->overlapped, &count, FALSE);
      if (slot->state == State::Connecting) {
        if (!completed) return false;
        slot->state = State::Writing;
      } else if (slot->state == State::Writing) {
        if (!completed || count != kNoticeBytes) return Drop(slot);
        slot->state = State::Reading;
      } else {
        return Drop(slot);
      }
    }
    if (slot->state == State::Writing) {
      DWORD written = 0;
      if (WriteFile(slot->pipe, notice_, kNoticeBytes, &written, &slot->overlapped)) {
        slot->state = State::Reading;
      } else if (GetLastError() == ERROR_IO_PENDING) {
        slot->pending = true;
        return true;
      } else {
        return Drop(slot);
      }
    }
    DWORD read = 0;
    if (!ReadFile(slot->pipe, slot->scratch, sizeof(slot->scratch), &read, &slot->overlapped) &&
        GetLastError() == ERROR_IO_PENDING) {
      slot->pending = true;
      return true;
    }
    return Drop(slot);
  }

  void Run() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;OICI;GR;;;WD)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)"),
                                                         SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    Slot slots[kInstances];
    HANDLE events[kInstances + 1];
    bool armed = descriptor != nullptr;
    for (DWORD i = 0; i < kInstances; i++) {
      events[i] = CreateEventW(nullptr, TRUE, TRUE, nullptr);
      slots[i].overlapped.hEvent = events[i];
      slots[i].pipe = CreateNamedPipeW(
          BarePipe().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, kInstances, 4096, 4096, 0,
          &attributes);
      armed = armed && slots[i].pipe != INVALID_HANDLE_VALUE && Connect(&slots[i]);
    }
    ready_ok_ = armed;
    SetEvent(ready_);
    DWORD next = 0;
    while (armed) {
      HANDLE order[kInstances + 1];
      for (DWORD i = 0; i < kInstances; i++) order[i] = events[(next + i) % kInstances];
      order[kInstances] = stop_;
      DWORD result = WaitForMultipleObjects(kInstances + 1, order, FALSE, 250);
      if (result == WAIT_TIMEOUT) continue;
      if (result >= kInstances) break;
      DWORD slot = (next + result) % kInstances;
      if (!Serve(&slots[slot])) break;
      next = (slot + 1) % kInstances;
    }
    for (DWORD i = 0; i < kInstances; i++) {
      if (slots[i].pipe != INVALID_HANDLE_VALUE) {
        CancelIo(slots[i].pipe);
        DisconnectNamedPipe(slots[i].pipe);
        CloseHandle(slots[i].pipe);
      }
      CloseHandle(events[i]);
    }
    LocalFree(descriptor);
  }

  HANDLE stop_ = nullptr;
  HANDLE ready_ = nullptr;
  bool ready_ok_ = false;
  BYTE notice_[kNoticeBytes] = {};
  std::thread thread_;
};

// Both servers, started afresh for each round: a server's thread lives as
// long as its job's hold, and one started anew lands wherever the scheduler
// puts it, so that no core's load sticks to one side for the whole run.
class Servers {
 public:
  Servers() {
    notice_ = StartNotifyServer(PrinterName().c_str(), 1);
    if (notice_ != nullptr && WaitForSingleObject(notice_->readyEvent, 5000) == WAIT_OBJECT_0) {
      bare_ = std::make_unique<BareServer>();
    }
  }
  ~Servers() {
    bare_.reset();
    StopNotifyServer(notice_);
  }
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;
  bool ready() const { return bare_ != nullptr && bare_->ready(); }

 private:
  NotifyServer* notice_ = nullptr;
  std::unique_ptr<BareServer> bare_;
};

#if !defined(_WIN32)
// The pipe calls of `notices` notices in a row, by kind, servers' and
// client's together. GetOverlappedResult is left out: a client that has read
// and closed before the server's read is issued fails that read at once, and
// the read's completion is then not asked for, as the interleaving falls.
std::vector<uint64_t> PipeCallsOf(const WString& pipe, int notices) {
  const sim::Fault kinds[] = {sim::Fault::ConnectNamedPipe, sim::Fault::DisconnectNamedPipe, sim::Fault::ReadFile,
                              sim::Fault::WriteFile};
  std::vector<uint64_t> before, after;
  for (sim::Fault kind : kinds) before.push_back(sim::CallCount(kind));
  for (int i = 0; i < notices; i++) {
    if (!FetchNotice(pipe)) return {};
  }
  // The servers' last steps of the last notice (the read's completion, the
  // disconnect and the new connect) may still be under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (size_t i = 0; i < before.size(); i++) after.push_back(sim::CallCount(kinds[i]) - before[i]);
  return after;
}
#endif

void BM_ConnectToNotice(benchmark::State& state) {
#if !defined(_WIN32)
  {
    Servers servers;
    std::vector<uint64_t> noticeCalls = PipeCallsOf(NoticePipe(), 100), bareCalls = PipeCallsOf(BarePipe(), 100);
    if (!servers.ready() || noticeCalls.empty() || noticeCalls != bareCalls) {
      state.SkipWithError("the bare server's pipe calls are not the notice server's: mend BareServer");
      return;
    }
  }
#endif
  // The median over the rounds of each round's best turn: a notice is a few
  // wakes, and under Wine now and then a round's wakes all come quick (or all
  // slow) for one server and not the other, which a best over all rounds
  // would take for the server's speed.
  std::vector<double> notice, bareNotice;
  for (int round = 0; round < 31; round++) {
    Servers servers;
    std::vector<double> turn =
        servers.ready()
            ? qvxbench::BestOfRounds({[] { return FetchNotice(NoticePipe()); }, [] { return FetchNotice(BarePipe()); }},
                                     1, 2e6)
            : std::vector<double>{};
    if (turn.empty()) {
      state.SkipWithError("a notice failed");
      return;
    }
    notice.push_back(turn[0]);
    bareNotice.push_back(turn[1]);
  }
  const std::vector<double> best = {qvxbench::Median(notice), qvxbench::Median(bareNotice)};
  for (auto _ : state) state.SetIterationTime(best[0] / 1e9);
  state.counters["notice_us"] = best[0] / 1000.0;
  state.counters["bare_us"] = best[1] / 1000.0;
  state.counters["x_bare"] = best[0] / best[1];
}
BENCHMARK(BM_ConnectToNotice)->Name("ConnectToNotice")->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Notices per second with `clients` threads fetching from `pipe` for one
// turn; negative when a notice failed.
double RateOfClients(const WString& pipe, int clients) {
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::atomic<uint64_t> notices{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; i++) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      while (!stop) {
        if (!FetchNotice(pipe)) {
          failed = true;
          return;
        }
        notices++;
      }
    });
  }
  const Clock::time_point start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(kRateTurnSeconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return failed ? -1 : static_cast<double>(notices) / seconds;
}

// Several clients at once against each server, in turns: the best rate of each.
void BM_NoticeRate(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  double noticeRate = 0, bareRate = 0;
  uint64_t busy = 0, served = 0;
  for (int round = 0; round < kRateRounds; round++) {
    Servers servers;
    if (!servers.ready()) {
      state.SkipWithError("a server did not start");
      return;
    }
    const uint64_t busyBefore = busyOpens;
    const double n = RateOfClients(NoticePipe(), clients);
    busy += busyOpens - busyBefore;
    served += static_cast<uint64_t>(n * kRateTurnSeconds);
    const double b = RateOfClients(BarePipe(), clients);
    if (n < 0 || b < 0) {
      state.SkipWithError("a notice failed");
      return;
    }
    noticeRate = std::max(noticeRate, n);
    bareRate = std::max(bareRate, b);
  }
  for (auto _ : state) state.SetIterationTime(1.0 / noticeRate);
  state.counters["notices_per_s"] = noticeRate;
  state.counters["bare_per_s"] = bareRate;
  state.counters["vs_bare"] = noticeRate / bareRate;
  state.counters["busy_per_notice"] = served == 0 ? 0 : static_cast<double>(busy) / static_cast<double>(served);
}
BENCHMARK(BM_NoticeRate)
    ->Name("NoticeRate/clients")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qvxbench::QuietSimulation();
#if !defined(_WIN32)
  // Natively every thread keeps to the processor the program started on: a
  // notice is a chain of wakes, and across processors each costs what the
  // scheduler's placement of the two threads makes it (3x apart between runs
  // on a shared machine), while on one processor it is a switch, alike for
  // both servers. (Under Wine each wake is a round trip to the wine server,
  // another process, and the rates vary by some 15% between runs.)
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
