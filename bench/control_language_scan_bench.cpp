// IsMaintenanceJob on 64 KiB buffers, beside the limits over the same buffer:
// a plain read pass (every byte read in the processor's widest lanes) and, for the buffer
// without an ESC, one memchr of the C runtime for it. The Scan row of each
// buffer reports vs_read and vs_memchr, the baseline's best time over the
// scan's (1 is as fast), and vs_reference, the byte-at-a-time reference scan.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/control_language_scan_reference.h"
#include "bench_support.h"
#include "pproc/qvxpd/handshake/control_language_scan.h"

namespace {

constexpr size_t kBufferSize = 65536;
constexpr int kRounds = 15;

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
  bool escapeFree;  // the memchr baseline stands for this one
};

std::vector<BufferCase>& Cases() {
  static std::vector<BufferCase> cases = [] {
    auto bytesOf = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
    std::vector<BufferCase> list;
    list.push_back({"no_escape", std::vector<BYTE>(kBufferSize, 'A'), 0, true});
    list.push_back({"escape_every_32", bytesOf(PrinterData(kBufferSize)), 0, false});
    list.push_back({"header_at_start", bytesOf(kHeader + PrinterData(kBufferSize - kHeader.size())), 1, false});
    list.push_back({"header_at_end", bytesOf(PrinterData(kBufferSize - kHeader.size()) + kHeader), 1, false});
    list.push_back({"every_byte_escape", std::vector<BYTE>(kBufferSize, 0x1B), 0, false});
    return list;
  }();
  return cases;
}

// Reads every byte once, in the widest lanes the processor has, folding them
// in independent chains: what any scan of the buffer must at least do.
__attribute__((target("avx2"))) uint64_t ReadPassAvx2(const BYTE* data, size_t length) {
  __m256i fold[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  size_t i = 0;
  for (; i + 128 <= length; i += 128) {
    const __m256i* lanes = reinterpret_cast<const __m256i*>(data + i);
    fold[0] = _mm256_or_si256(fold[0], _mm256_loadu_si256(lanes));
    fold[1] = _mm256_or_si256(fold[1], _mm256_loadu_si256(lanes + 1));
    fold[2] = _mm256_or_si256(fold[2], _mm256_loadu_si256(lanes + 2));
    fold[3] = _mm256_or_si256(fold[3], _mm256_loadu_si256(lanes + 3));
  }
  __m256i all = _mm256_or_si256(_mm256_or_si256(fold[0], fold[1]), _mm256_or_si256(fold[2], fold[3]));
  uint64_t tail = 0;
  for (; i < length; i++) tail |= data[i];
  return static_cast<uint64_t>(_mm256_movemask_epi8(all)) | tail;
}

uint64_t ReadPassSse2(const BYTE* data, size_t length) {
  __m128i fold[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m128i* lanes = reinterpret_cast<const __m128i*>(data + i);
    fold[0] = _mm_or_si128(fold[0], _mm_loadu_si128(lanes));
    fold[1] = _mm_or_si128(fold[1], _mm_loadu_si128(lanes + 1));
    fold[2] = _mm_or_si128(fold[2], _mm_loadu_si128(lanes + 2));
    fold[3] = _mm_or_si128(fold[3], _mm_loadu_si128(lanes + 3));
  }
  __m128i all = _mm_or_si128(_mm_or_si128(fold[0], fold[1]), _mm_or_si128(fold[2], fold[3]));
  uint64_t tail = 0;
  for (; i < length; i++) tail |= data[i];
  return static_cast<uint64_t>(_mm_movemask_epi8(all)) | tail;
}

uint64_t ReadPass(const BYTE* data, size_t length) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? ReadPassAvx2(data, length) : ReadPassSse2(data, length);
}

// The C runtime's memchr for ESC, over a buffer that has none.
const void* EscapeSearch(const BYTE* data, size_t length) { return std::memchr(data, 0x1B, length); }

void BM_Scan(benchmark::State& state, const BufferCase* c) {
  const BYTE* data = c->bytes.data();
  if (IsMaintenanceJob(data, kBufferSize) != c->expected) state.SkipWithError("wrong answer");
  const LONG length = static_cast<LONG>(kBufferSize);
  for (auto _ : state) benchmark::DoNotOptimize(IsMaintenanceJob(data, length));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));

  std::vector<qvxbench::Pass> passes = {
      [&] { return benchmark::DoNotOptimize(IsMaintenanceJob(data, length)), true; },
      [&] { return benchmark::DoNotOptimize(ReadPass(data, kBufferSize)), true; },
      [&] {
        return benchmark::DoNotOptimize(qvxref::ReferenceIsMaintenanceJob(data, static_cast<int32_t>(kBufferSize))),
               true;
      },
  };
  if (c->escapeFree) passes.push_back([&] { return benchmark::DoNotOptimize(EscapeSearch(data, kBufferSize)), true; });
  std::vector<double> best = qvxbench::BestOfRounds(passes, kRounds);
  if (best.empty()) return;
  qvxbench::ReportSpeedRatio(state, "vs_read", best[1], best[0]);
  qvxbench::ReportSpeedRatio(state, "vs_reference", best[2], best[0]);
  if (c->escapeFree) qvxbench::ReportSpeedRatio(state, "vs_memchr", best[3], best[0]);
  state.counters["GB_per_s"] = static_cast<double>(kBufferSize) / best[0];
  state.counters["read_GB_per_s"] = static_cast<double>(kBufferSize) / best[1];
}

void BM_ReadPass(benchmark::State& state, const BufferCase* c) {
  const BYTE* data = c->bytes.data();
  for (auto _ : state) benchmark::DoNotOptimize(ReadPass(data, kBufferSize));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

void BM_Memchr(benchmark::State& state, const BufferCase* c) {
  const BYTE* data = c->bytes.data();
  for (auto _ : state) benchmark::DoNotOptimize(EscapeSearch(data, kBufferSize));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

// Each buffer's rows stand together: its baselines, then the scan with the ratios.
const bool kRegistered = [] {
  for (const BufferCase& c : Cases()) {
    benchmark::RegisterBenchmark((std::string("ReadPass/") + c.name).c_str(), BM_ReadPass, &c);
    if (c.escapeFree) benchmark::RegisterBenchmark((std::string("Memchr/") + c.name).c_str(), BM_Memchr, &c);
    benchmark::RegisterBenchmark((std::string("Scan/") + c.name).c_str(), BM_Scan, &c);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
