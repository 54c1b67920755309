#include "bench_support.h"

#include <algorithm>
#include <chrono>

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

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
    for (size_t i = 0; i < passes.size(); i++) {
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
#endif
}

}  // namespace qvxbench
