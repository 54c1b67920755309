// Shared by the benchmarks: passes timed in turns, round by round, so that a
// busy moment of the machine falls on a case and its baselines alike, and
// names that no other program on the machine uses.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace qvxbench {

using WString = std::basic_string<WCHAR>;

WString Widen(const std::string& text);
// `base` with the process id: pipe names are machine-wide under Wine.
WString UniqueName(const std::string& base);

// A pass returns false when it went wrong (the timing is then worthless).
using Pass = std::function<bool()>;

// The best nanoseconds per pass of each, over `rounds` rounds in which every
// pass takes its turn, each turn repeated to last about `turnNanoseconds`.
// Empty when a pass failed.
std::vector<double> BestOfRounds(const std::vector<Pass>& passes, int rounds, double turnNanoseconds = 200000.0);

// The median of each over `rounds` rounds of single passes whose own time is
// returned (in nanoseconds; negative when it went wrong). Empty on a failure.
using TimedPass = std::function<double()>;
std::vector<double> MedianOfRounds(const std::vector<TimedPass>& passes, int rounds);

// Sets counters[name] to baseline / measured (above 1: the case is faster).
void ReportSpeedRatio(benchmark::State& state, const char* name, double baselineNs, double caseNs);

// Natively: the simulation's heap stops filling freed blocks, which would
// cost a copy of each block. Nothing under Wine.
void QuietSimulation();

}  // namespace qvxbench
