// The job notice server: the time from a client's connect to its 60 bytes,
// and the notices one server gives per second to clients that connect, read
// and close in a loop. Beside them, the baseline of the same run: one 60-byte
// write and read on a pipe that is already connected. x_round_trip is the
// connect-to-notice time over that baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using WString = std::basic_string<WCHAR>;

WString Widen(const char* text) {
  WString out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<WCHAR>(*p));
  return out;
}

const WString kPrinter = Widen("Bench Printer");
const WString kNoticePipe = Widen("\\\\.\\pipe\\QvxSM_Bench Printer");
const WString kBarePipe = Widen("\\\\.\\pipe\\qvx bench bare");

NotifyServer* server = nullptr;

// A connected pair of the notice pipe's kind: overlapped message server end,
// byte-mode client.
struct BarePair {
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  bool Open() {
    server = CreateNamedPipeW(kBarePipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
    client = CreateFileW(kBarePipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE && event != nullptr;
  }
  void Close() {
    CloseHandle(client);
    CloseHandle(server);
    CloseHandle(event);
  }
  bool RoundTrip(const BYTE* message, BYTE* buffer) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    if (!WriteFile(server, message, 60, &count, &ov) &&
        (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(server, &ov, &count, TRUE))) {
      return false;
    }
    return ReadFile(client, buffer, 64, &count, nullptr) && count == 60;
  }
};

// Set by BM_BarePipeRoundTrip, which runs first, so that the baseline is taken
// in the same conditions (the notice server waiting beside it).
double baselineNs = 0;

// Connects, reads the notice and closes; retries while every instance is
// being re-armed.
bool FetchNotice(BYTE* buffer) {
  for (int attempt = 0; attempt < 100000; ++attempt) {
    HANDLE client = CreateFileW(kNoticePipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_PIPE_BUSY) return false;
      std::this_thread::yield();
      continue;
    }
    DWORD count = 0;
    BOOL ok = ReadFile(client, buffer, 64, &count, nullptr);
    CloseHandle(client);
    return ok && count == 60;
  }
  return false;
}

double NanosecondsPerIteration(const benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

void BM_BarePipeRoundTrip(benchmark::State& state) {
  BarePair pair;
  if (!pair.Open()) {
    state.SkipWithError("no pipe");
    return;
  }
  BYTE message[60] = {};
  BYTE buffer[64];
  auto start = Clock::now();
  for (auto _ : state) {
    if (!pair.RoundTrip(message, buffer)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  baselineNs = NanosecondsPerIteration(state, start);
  pair.Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePipeRoundTrip);

void BM_ConnectToNotice(benchmark::State& state) {
  BYTE buffer[64];
  auto start = Clock::now();
  for (auto _ : state) {
    if (!FetchNotice(buffer)) {
      state.SkipWithError("no notice");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  if (baselineNs > 0) state.counters["x_round_trip"] = NanosecondsPerIteration(state, start) / baselineNs;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectToNotice)->UseRealTime();

// Several clients at once against the one server: items_per_second is the
// server's notices per second, beside the baseline's round trips per second.
void BM_NoticesPerSecond(benchmark::State& state) {
  BYTE buffer[64];
  for (auto _ : state) {
    if (!FetchNotice(buffer)) {
      state.SkipWithError("no notice");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoticesPerSecond)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  server = StartNotifyServer(kPrinter.c_str(), 1);
  if (server == nullptr || WaitForSingleObject(server->readyEvent, 5000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the notice server did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  StopNotifyServer(server);
  benchmark::Shutdown();
  return 0;
}
