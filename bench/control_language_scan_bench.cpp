// IsMaintenanceJob at an L2 size (64 KiB: the copy's first buffer, above the
// L1 data cache) and a DRAM size (256 MiB, beyond the L3), against its floor
// in the same rounds: a read pass over the same buffer (every byte read once
// in the processor's widest lanes), what any scan must at least do. For the
// buffer without an ESC also the C runtime's memchr for it (glibc natively;
// msvcrt under Wine, a byte loop and no floor), and at the L2 size the
// byte-at-a-time reference scan. The Scan rows report vs_read, vs_memchr and
// vs_reference, each the other pass's best time over the scan's (1 is as
// fast), and the rates in GB/s. Memicmp times the C runtime's _memicmp on an
// 11-byte word, which the header cases call for the keys they meet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../fuzz/control_language_scan_reference.h"
#include "bench_support.h"
#include "pproc/qvxpd/handshake/control_language_scan.h"

namespace {

constexpr size_t kL2Size = 64 * 1024;
constexpr size_t kDramSize = 256 * 1024 * 1024;

const std::string kHeader = std::string("\x1b[K\x02\0\0\x1fQKLSTART\n", 16) +
                            "JobName=Nozzle check\nControlMode=Driver\n$JobType=Mnt\nQKLEND\n";

// Printer-language-like data: a command opened by ESC every 32 bytes, then text.
std::string PrinterData(size_t length) {
  std::string block = "\x1b*p1200x3400Y Hello, printer";
  block.resize(32, ' ');
  std::string bytes;
  bytes.reserve(length + block.size());
  while (bytes.size() < length) bytes += block;
  bytes.resize(length);
  return bytes;
}

struct BufferCase {
  std::string name;
  std::vector<BYTE> bytes;
  DWORD expected;
  bool escapeFree;  // the memchr pass stands for this one
};

std::vector<BufferCase>& Cases() {
  static std::vector<BufferCase> cases = [] {
    auto bytesOf = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
    std::vector<BufferCase> list;
    for (size_t size : {kL2Size, kDramSize}) {
      const std::string tag = size == kL2Size ? "64KiB/" : "256MiB/";
      list.push_back({tag + "no_escape", std::vector<BYTE>(size, 'A'), 0, true});
      list.push_back({tag + "escape_every_32", bytesOf(PrinterData(size)), 0, false});
      if (size != kL2Size) continue;
      list.push_back({tag + "header_at_start", bytesOf(kHeader + PrinterData(size - kHeader.size())), 1, false});
      list.push_back({tag + "header_at_end", bytesOf(PrinterData(size - kHeader.size()) + kHeader), 1, false});
      list.push_back({tag + "every_byte_escape", std::vector<BYTE>(size, 0x1B), 0, false});
    }
    return list;
  }();
  return cases;
}

// The C runtime's memchr for ESC, over a buffer that has none.
const void* EscapeSearch(const BYTE* data, size_t length) { return std::memchr(data, 0x1B, length); }

// The passes of one buffer: the scan, the read pass, at the L2 size the
// reference (byte at a time: at the DRAM size its pass would take longer than
// all the others together), and for the ESC-free buffer memchr.
std::vector<qvxbench::Pass> PassesOf(const BufferCase& c) {
  const BYTE* data = c.bytes.data();
  const size_t size = c.bytes.size();
  std::vector<qvxbench::Pass> passes = {
      [=] { return benchmark::DoNotOptimize(IsMaintenanceJob(data, static_cast<LONG>(size))), true; },
      [=] { return benchmark::DoNotOptimize(qvxbench::ReadPass(data, size)), true; },
  };
  if (size == kL2Size) {
    passes.push_back([=] {
      return benchmark::DoNotOptimize(qvxref::ReferenceIsMaintenanceJob(data, static_cast<int32_t>(size))), true;
    });
  }
  if (c.escapeFree) passes.push_back([=] { return benchmark::DoNotOptimize(EscapeSearch(data, size)), true; });
  return passes;
}

// The best time of every pass of every buffer of one size, measured together
// on first use: each round runs every buffer's passes, so that the rounds of
// a buffer are spread over the whole measurement, and a spell of the shared
// machine that slows one kind of code (once, under Wine, the scan ran at a
// quarter of its speed for a whole benchmark while the read pass beside it
// did not) cannot cover all of them. Turns of tens of milliseconds at the
// DRAM size, where one pass takes several.
const std::vector<double>& BestTimes(const BufferCase* c) {
  static std::map<const BufferCase*, std::vector<double>> best;
  if (best.count(c) == 0) {
    const size_t size = c->bytes.size();
    std::vector<qvxbench::Pass> passes;
    std::vector<std::pair<const BufferCase*, size_t>> owners;
    for (const BufferCase& other : Cases()) {
      if (other.bytes.size() != size) continue;
      std::vector<qvxbench::Pass> own = PassesOf(other);
      owners.emplace_back(&other, own.size());
      passes.insert(passes.end(), own.begin(), own.end());
    }
    const bool dram = size > kL2Size;
    std::vector<double> all = qvxbench::BestOfRounds(passes, dram ? 7 : 15, dram ? 40e6 : 2e6);
    size_t at = 0;
    for (const auto& [owner, count] : owners) {
      best[owner] = all.empty() ? std::vector<double>{}
                                : std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                                      all.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
    }
  }
  return best[c];
}

void BM_Scan(benchmark::State& state, const BufferCase* c) {
  const size_t size = c->bytes.size();
  if (IsMaintenanceJob(c->bytes.data(), static_cast<LONG>(size)) != c->expected) {
    state.SkipWithError("wrong answer");
    return;
  }
  const std::vector<double>& best = BestTimes(c);
  if (best.empty()) return;
  for (auto _ : state) state.SetIterationTime(best[0] / 1e9);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  qvxbench::ReportSpeedRatio(state, "vs_read", best[1], best[0]);
  if (size == kL2Size) qvxbench::ReportSpeedRatio(state, "vs_reference", best[2], best[0]);
  state.counters["GB_per_s"] = static_cast<double>(size) / best[0];
  state.counters["read_GB_per_s"] = static_cast<double>(size) / best[1];
  if (c->escapeFree) {
    qvxbench::ReportSpeedRatio(state, "vs_memchr", best.back(), best[0]);
    state.counters["memchr_GB_per_s"] = static_cast<double>(size) / best.back();
  }
}

// The C runtime's case-blind comparison of one header key.
void BM_Memicmp(benchmark::State& state) {
  static const char key[] = "controlmode";
  std::vector<double> best = qvxbench::BestOfRounds(
      {[] { return benchmark::DoNotOptimize(_memicmp(key, "ControlMode", 11)), true; }}, 15, 2e6);
  if (best.empty()) return;
  for (auto _ : state) state.SetIterationTime(best[0] / 1e9);
  state.counters["ns_per_call"] = best[0];
}
BENCHMARK(BM_Memicmp)->Name("Memicmp")->Iterations(1)->UseManualTime();

const bool kRegistered = [] {
  for (const BufferCase& c : Cases()) {
    benchmark::RegisterBenchmark(("Scan/" + c.name).c_str(), BM_Scan, &c)->Iterations(1)->UseManualTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
