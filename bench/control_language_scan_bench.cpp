// IsMaintenanceJob on 64 KiB buffers, each beside baselines over the same
// buffer: a memchr loop that visits every ESC byte (for the buffers without a
// header) and the byte-at-a-time reference scan. The Scan row of each buffer
// reports its throughput as ratios to the baselines, timed in the same run
// over the same buffer: vs_memchr and vs_reference (above 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/control_language_scan_reference.h"
#include "pproc/qvxpd/handshake/control_language_scan.h"

namespace {

constexpr size_t kBufferSize = 65536;

const std::string kHeader = std::string("\x1b[K\x02\0\0\x1fQKLSTART\n", 16) +
                            "JobName=Nozzle check\nControlMode=Driver\n$JobType=Mnt\nQKLEND\n";

// Printer-language-like data: a command opened by ESC every 32 bytes, then text.
std::string PrinterData(size_t length) {
  std::string block = "\x1b*p1200x3400Y Hello, printer";
  block.resize(32, ' ');
  std::string bytes;
  while (bytes.size() < length) bytes += block;
  bytes.resize(length);
  return bytes;
}

struct BufferCase {
  const char* name;
  std::vector<BYTE> bytes;
  DWORD expected;
  bool headerFree;  // the memchr baseline stands for these
};

std::vector<BufferCase>& Cases() {
  static std::vector<BufferCase> cases = [] {
    auto bytesOf = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
    std::vector<BufferCase> list;
    list.push_back({"no_escape", std::vector<BYTE>(kBufferSize, 'A'), 0, true});
    list.push_back({"escape_every_32", bytesOf(PrinterData(kBufferSize)), 0, true});
    list.push_back({"header_at_start", bytesOf(kHeader + PrinterData(kBufferSize - kHeader.size())), 1, false});
    list.push_back({"header_at_end", bytesOf(PrinterData(kBufferSize - kHeader.size()) + kHeader), 1, false});
    list.push_back({"every_byte_escape", std::vector<BYTE>(kBufferSize, 0x1B), 0, true});
    return list;
  }();
  return cases;
}

size_t VisitEscapes(const BYTE* data, size_t length) {
  const BYTE* end = data + length;
  const BYTE* p = data;
  size_t visits = 0;
  while ((p = static_cast<const BYTE*>(memchr(p, 0x1B, static_cast<size_t>(end - p)))) != nullptr) {
    visits++;
    p++;
  }
  return visits;
}

template <typename Pass>
void TimeLoop(benchmark::State& state, Pass pass) {
  for (auto _ : state) benchmark::DoNotOptimize(pass());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

// Best time per pass over a number of rounds. The passes whose ratio is wanted
// take their turns round by round, so that a busy moment of the machine falls
// on all of them alike and the best round of each is compared.
template <typename Pass>
double BestNanoseconds(Pass pass, int repeat) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; i++) benchmark::DoNotOptimize(pass());
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / repeat;
}

// How often to repeat a pass so that one timing lasts about 200 µs.
template <typename Pass>
int RepeatFor(Pass pass) {
  double once = BestNanoseconds(pass, 1);
  return once >= 200000.0 ? 1 : static_cast<int>(200000.0 / (once + 1.0)) + 1;
}

void BM_Memchr(benchmark::State& state, const BufferCase* c) {
  const BYTE* data = c->bytes.data();
  TimeLoop(state, [&] { return VisitEscapes(data, kBufferSize); });
}

void BM_Reference(benchmark::State& state, const BufferCase* c) {
  const uint8_t* data = c->bytes.data();
  if (qvxref::ReferenceIsMaintenanceJob(data, kBufferSize) != c->expected) state.SkipWithError("wrong answer");
  TimeLoop(state, [&] { return qvxref::ReferenceIsMaintenanceJob(data, static_cast<int32_t>(kBufferSize)); });
}

void BM_Scan(benchmark::State& state, const BufferCase* c) {
  const BYTE* data = c->bytes.data();
  if (IsMaintenanceJob(data, kBufferSize) != c->expected) state.SkipWithError("wrong answer");
  auto scan = [&] { return IsMaintenanceJob(data, static_cast<LONG>(kBufferSize)); };
  auto memchrLoop = [&] { return VisitEscapes(data, kBufferSize); };
  auto reference = [&] { return qvxref::ReferenceIsMaintenanceJob(data, static_cast<int32_t>(kBufferSize)); };
  TimeLoop(state, scan);

  const int kRounds = 15;
  const int scanRepeat = RepeatFor(scan), memchrRepeat = RepeatFor(memchrLoop), referenceRepeat = RepeatFor(reference);
  double bestScan = 1e300, bestMemchr = 1e300, bestReference = 1e300;
  for (int round = 0; round < kRounds; round++) {
    bestScan = std::min(bestScan, BestNanoseconds(scan, scanRepeat));
    if (c->headerFree) bestMemchr = std::min(bestMemchr, BestNanoseconds(memchrLoop, memchrRepeat));
    bestReference = std::min(bestReference, BestNanoseconds(reference, referenceRepeat));
  }
  if (c->headerFree) state.counters["vs_memchr"] = bestMemchr / bestScan;
  state.counters["vs_reference"] = bestReference / bestScan;
}

// Each buffer's rows stand together: its baselines, then the scan with the
// ratios.
const bool kRegistered = [] {
  for (const BufferCase& c : Cases()) {
    if (c.headerFree) benchmark::RegisterBenchmark((std::string("Memchr/") + c.name).c_str(), BM_Memchr, &c);
    benchmark::RegisterBenchmark((std::string("Reference/") + c.name).c_str(), BM_Reference, &c);
    benchmark::RegisterBenchmark((std::string("Scan/") + c.name).c_str(), BM_Scan, &c);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
