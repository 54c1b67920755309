#include "bench_support.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include "platform/sim/sim_control.h"
#endif

namespace qvxbench {

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per pass over `repeat` passes; negative when one failed.
double TimeRepeated(const Pass& pass, int repeat) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < repeat; i++) {
    if (!pass()) return -1;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / repeat;
}

}  // namespace

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

WString Widen(const std::string& text) { return WString(text.begin(), text.end()); }

WString UniqueName(const std::string& base) {
#if defined(_WIN32)
  const unsigned long id = GetCurrentProcessId();
#else
  const unsigned long id = static_cast<unsigned long>(getpid());
#endif
  return Widen(base + " " + std::to_string(id));
}

std::vector<double> BestOfRounds(const std::vector<Pass>& passes, int rounds, double turnNanoseconds) {
  std::vector<int> repeats;
  for (const Pass& pass : passes) {
    double once = TimeRepeated(pass, 1);
    if (once < 0) return {};
    repeats.push_back(once >= turnNanoseconds ? 1 : static_cast<int>(turnNanoseconds / (once + 1.0)) + 1);
  }
  std::vector<double> best(passes.size(), 1e300);
  for (int round = 0; round < rounds; round++) {
    // Every other round in the reverse order, so that no pass always follows
    // the same one (and meets the caches as that one left them).
    for (size_t k = 0; k < passes.size(); k++) {
      const size_t i = round % 2 == 0 ? k : passes.size() - 1 - k;
      double ns = TimeRepeated(passes[i], repeats[i]);
      if (ns < 0) return {};
      best[i] = std::min(best[i], ns);
    }
  }
  return best;
}

std::vector<double> MedianOfRounds(const std::vector<TimedPass>& passes, int rounds) {
  std::vector<std::vector<double>> times(passes.size());
  for (int round = 0; round < rounds; round++) {
    for (size_t i = 0; i < passes.size(); i++) {
      double ns = passes[i]();
      if (ns < 0) return {};
      times[i].push_back(ns);
    }
  }
  std::vector<double> medians;
  for (const std::vector<double>& t : times) medians.push_back(Median(t));
  return medians;
}

void ReportSpeedRatio(benchmark::State& state, const char* name, double baselineNs, double caseNs) {
  if (baselineNs > 0 && caseNs > 0) state.counters[name] = baselineNs / caseNs;
}

void QuietSimulation() {
#if !defined(_WIN32)
  sim::SetFreedBlockFill(false);
  sim::SetFreedBlockQuarantine(false);
#endif
}

SpoolerCalls SpoolerCallsNow() {
  SpoolerCalls calls{};
  for (DWORD call = 0; call < TestSpoolerCallCount; call++) calls[call] = TestSpooler_CallCount(call);
  return calls;
}

SpoolerCalls SpoolerCallsOf(const std::function<bool()>& work) {
  SpoolerCalls before = SpoolerCallsNow();
  if (!work()) return SpoolerCalls{};
  SpoolerCalls after = SpoolerCallsNow();
  for (size_t i = 0; i < after.size(); i++) after[i] -= before[i];
  return after;
}

DWORD Total(const SpoolerCalls& calls) { return std::accumulate(calls.begin(), calls.end(), DWORD{0}); }

namespace {

// Bytes up to the next 64-byte boundary, so that no load of the pass splits
// a cache line.
size_t HeadLength(const BYTE* data, size_t length) {
  size_t head = (64 - (reinterpret_cast<uintptr_t>(data) & 63)) & 63;
  return head < length ? head : length;
}

__attribute__((target("avx2"))) uint64_t ReadPassAvx2(const BYTE* data, size_t length) {
  __m256i fold[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  uint64_t head = 0;
  size_t i = 0;
  for (const size_t start = HeadLength(data, length); i < start; i++) head |= data[i];
  for (; i + 128 <= length; i += 128) {
    const __m256i* lanes = reinterpret_cast<const __m256i*>(data + i);
    fold[0] = _mm256_or_si256(fold[0], _mm256_load_si256(lanes));
    fold[1] = _mm256_or_si256(fold[1], _mm256_load_si256(lanes + 1));
    fold[2] = _mm256_or_si256(fold[2], _mm256_load_si256(lanes + 2));
    fold[3] = _mm256_or_si256(fold[3], _mm256_load_si256(lanes + 3));
  }
  __m256i all = _mm256_or_si256(_mm256_or_si256(fold[0], fold[1]), _mm256_or_si256(fold[2], fold[3]));
  uint64_t tail = head;
  for (; i < length; i++) tail |= data[i];
  return static_cast<uint64_t>(_mm256_movemask_epi8(all)) | tail;
}

uint64_t ReadPassSse2(const BYTE* data, size_t length) {
  __m128i fold[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  uint64_t head = 0;
  size_t i = 0;
  for (const size_t start = HeadLength(data, length); i < start; i++) head |= data[i];
  for (; i + 64 <= length; i += 64) {
    const __m128i* lanes = reinterpret_cast<const __m128i*>(data + i);
    fold[0] = _mm_or_si128(fold[0], _mm_load_si128(lanes));
    fold[1] = _mm_or_si128(fold[1], _mm_load_si128(lanes + 1));
    fold[2] = _mm_or_si128(fold[2], _mm_load_si128(lanes + 2));
    fold[3] = _mm_or_si128(fold[3], _mm_load_si128(lanes + 3));
  }
  __m128i all = _mm_or_si128(_mm_or_si128(fold[0], fold[1]), _mm_or_si128(fold[2], fold[3]));
  uint64_t tail = head;
  for (; i < length; i++) tail |= data[i];
  return static_cast<uint64_t>(_mm_movemask_epi8(all)) | tail;
}

}  // namespace

uint64_t ReadPass(const BYTE* data, size_t length) {
  return __builtin_cpu_supports("avx2") ? ReadPassAvx2(data, length) : ReadPassSse2(data, length);
}

}  // namespace qvxbench
