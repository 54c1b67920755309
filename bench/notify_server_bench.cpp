// The job notice server: the time from a client's connect to its 60 bytes,
// and the notices one server gives per second to 1 to 16 clients that
// connect, read and close in a loop. Beside them, the baseline of the same
// run: a two-thread ping-pong over a connected pipe, one byte one way and 60
// bytes back, two wakes as a connect and its notice take. ConnectToNotice
// reports x_pingpong, its time over the ping-pong's (1 is as fast).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench_support.h"
#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"

namespace {

using qvxbench::WString;

const WString& PrinterName() {
  static const WString name = qvxbench::UniqueName("QVX Bench Notices");
  return name;
}
const WString& NoticePipe() {
  static const WString name = qvxbench::Widen(QVX_NOTICE_PIPE_PREFIX_A) + PrinterName();
  return name;
}
const WString& PingPongPipe() {
  static const WString name = qvxbench::Widen("\\\\.\\pipe\\") + qvxbench::UniqueName("qvx bench ping-pong");
  return name;
}

// The baseline's two ends, with the answering end on a thread of its own:
// it reads one byte and answers with 60.
class PingPong {
 public:
  PingPong() {
    server_ = CreateNamedPipeW(PingPongPipe().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 4096,
                               4096, 0, nullptr);
    client_ = CreateFileW(PingPongPipe().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!Opened()) return;
    answerer_ = std::thread([this] {
      BYTE ping = 0, pong[60] = {};
      DWORD count = 0;
      while (ReadFile(server_, &ping, 1, &count, nullptr) && count == 1) {
        if (!WriteFile(server_, pong, sizeof(pong), &count, nullptr)) break;
      }
    });
  }
  ~PingPong() {
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    if (answerer_.joinable()) answerer_.join();
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }
  PingPong(const PingPong&) = delete;
  PingPong& operator=(const PingPong&) = delete;

  bool Opened() const { return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE; }
  bool RoundTrip() {
    BYTE ping = 1, pong[64];
    DWORD count = 0, got = 0;
    if (!WriteFile(client_, &ping, 1, &count, nullptr)) return false;
    while (got < 60) {
      if (!ReadFile(client_, pong + got, sizeof(pong) - got, &count, nullptr) || count == 0) return false;
      got += count;
    }
    return true;
  }

 private:
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
  std::thread answerer_;
};

// Connects, reads the notice and closes; retries while every instance is
// being re-armed.
bool FetchNotice() {
  BYTE buffer[64];
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    HANDLE client = CreateFileW(NoticePipe().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_PIPE_BUSY) return false;
      // Every instance is being re-armed: try again at once. (Under Wine,
      // WaitNamedPipeW here wakes a client late, and the rate with 16
      // clients falls to about a third of the rate with one.)
      std::this_thread::yield();
      continue;
    }
    DWORD count = 0;
    BOOL ok = ReadFile(client, buffer, sizeof(buffer), &count, nullptr);
    CloseHandle(client);
    return ok && count == 60;
  }
  return false;
}

void BM_ConnectToNotice(benchmark::State& state) {
  PingPong pingPong;
  if (!pingPong.Opened()) {
    state.SkipWithError("no ping-pong pipe");
    return;
  }
  for (auto _ : state) {
    if (!FetchNotice()) {
      state.SkipWithError("no notice");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  std::vector<double> best =
      qvxbench::BestOfRounds({[] { return FetchNotice(); }, [&] { return pingPong.RoundTrip(); }}, 15, 2e6);
  if (best.empty()) {
    state.SkipWithError("a pass failed");
    return;
  }
  state.counters["notice_us"] = best[0] / 1000.0;
  state.counters["pingpong_us"] = best[1] / 1000.0;
  state.counters["x_pingpong"] = best[0] / best[1];
}
BENCHMARK(BM_ConnectToNotice)->Name("ConnectToNotice")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Several clients at once against the one server: items_per_second is the
// server's notices per second.
void BM_NoticesPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    if (!FetchNotice()) {
      state.SkipWithError("no notice");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoticesPerSecond)
    ->Name("NoticesPerSecond")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qvxbench::QuietSimulation();
  NotifyServer* server = StartNotifyServer(PrinterName().c_str(), 1);
  if (server == nullptr || WaitForSingleObject(server->readyEvent, 5000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the notice server did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  StopNotifyServer(server);
  benchmark::Shutdown();
  return 0;
}
