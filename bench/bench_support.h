// Shared by the benchmarks: passes timed in turns, round by round, so that a
// busy moment of the machine falls on a case and its baselines alike, and
// names that no other program on the machine uses.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/spooler/test_spooler.h"
#include "platform/win32.h"

namespace qvxbench {

using WString = std::basic_string<WCHAR>;

WString Widen(const std::string& text);
// `base` with the process id: pipe names are machine-wide under Wine.
WString UniqueName(const std::string& base);

// A pass returns false when it went wrong (the timing is then worthless).
using Pass = std::function<bool()>;

// The best nanoseconds per pass of each, over `rounds` rounds in which every
// pass takes its turn (every other round in the reverse order), each turn
// repeated to last about `turnNanoseconds`.
// Empty when a pass failed.
std::vector<double> BestOfRounds(const std::vector<Pass>& passes, int rounds, double turnNanoseconds = 200000.0);

// The median of each over `rounds` rounds of single passes whose own time is
// returned (in nanoseconds; negative when it went wrong). Empty on a failure.
using TimedPass = std::function<double()>;
std::vector<double> MedianOfRounds(const std::vector<TimedPass>& passes, int rounds);

double Median(std::vector<double> values);

// Sets counters[name] to baseline / measured (above 1: the case is faster).
void ReportSpeedRatio(benchmark::State& state, const char* name, double baselineNs, double caseNs);

// Natively: the simulation's heap stops filling freed blocks (a copy of each
// block) and keeping them in quarantine (so that a block's cost does not
// depend on how full the quarantine is). Nothing under Wine.
void QuietSimulation();

// The test spooler's calls since its last reset, by kind (TestSpoolerCall).
using SpoolerCalls = std::array<DWORD, TestSpoolerCallCount>;
SpoolerCalls SpoolerCallsNow();
// The calls made by `work`, by kind.
SpoolerCalls SpoolerCallsOf(const std::function<bool()>& work);
DWORD Total(const SpoolerCalls& calls);

// Reads every byte once in the widest lanes the processor has (AVX2, else
// SSE2), folding them in independent chains: what any pass over the bytes
// must at least do.
uint64_t ReadPass(const BYTE* data, size_t length);

}  // namespace qvxbench
