// The clock behind GetTickCount, Sleep and the time-outs of waits: real, or
// simulated.
//
// The simulated clock moves only while no thread of the process can run: a
// ticker thread reads each thread's scheduling state and time on a processor
// from /proc and, once none but itself is runnable or has run (every one
// waits, on the simulation or on anything else), moves the clock to the
// earliest time-out still to come and ends the waits that it reaches, in the
// order of their time-outs. So a wait
// times out exactly when its time has passed on this clock, and a thread that
// has work to do does it before any time passes: a machine under load runs
// the same sequence as an idle one, only slower.
//
// Invariants: `timers` lists every wait of the simulated clock that has not
// timed out, by time-out; the clock moves and a listed wait is marked timed
// out only with WaitMutex held; `activity` counts, under WaitMutex, every
// start and end of a wait and every signal, so that the ticker moves the
// clock only when nothing happened between its look at the threads and its
// move.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sim_control_kernel.h"
#include "sim_waitable.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point ProcessStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}

uint64_t RealMilliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ProcessStart()).count());
}

// All guarded by WaitMutex, the atomics read without it too.
std::atomic<bool> simulated{false};
std::atomic<uint64_t> simulatedNow{0};
// Added to the real clock once the simulated one has run ahead of it and
// was switched off, so that the tick count never goes back.
std::atomic<uint64_t> realShift{0};
std::multimap<uint64_t, WaitBlock*>& Timers() {
  static auto* timers = new std::multimap<uint64_t, WaitBlock*>;
  return *timers;
}
uint64_t activity = 0;

std::condition_variable& TickerWake() {
  static auto* c = new std::condition_variable;
  return *c;
}

// Reads a small file of /proc whole; false when it is gone (its thread ended).
bool ReadProcFile(const char* path, char* text, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  return true;
}

// One look at the process's threads other than `self`: whether any is
// runnable, and each one's time on a processor so far.
struct Look {
  bool runnable = false;
  bool complete = true;                        // every thread could be read
  std::vector<std::pair<long, uint64_t>> ran;  // by thread id, nanoseconds
};

Look LookAtThreads(long self) {
  Look look;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    look.complete = false;
    return look;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid == self) continue;
    char path[64];
    char text[512];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", tid);
    if (!ReadProcFile(path, text, sizeof(text))) {
      look.complete = false;  // it has ended: something ran
      continue;
    }
    // "tid (name) S ...": the name may hold anything, the state follows the last ')'.
    // Only S, a sleep the thread leaves when woken, counts as waiting: a thread
    // in D (a page fault, a read from disk) or stopped by a debugger will go on
    // without anyone waking it, so no time may pass for it.
    const char* paren = nullptr;
    for (const char* c = text; *c != 0; ++c) {
      if (*c == ')') paren = c;
    }
    if (paren == nullptr || paren[1] != ' ' || paren[2] != 'S') look.runnable = true;
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/schedstat", tid);
    if (!ReadProcFile(path, text, sizeof(text))) {
      look.complete = false;
      continue;
    }
    look.ran.emplace_back(tid, std::strtoull(text, nullptr, 10));
  }
  closedir(dir);
  std::sort(look.ran.begin(), look.ran.end());
  return look;
}

// Whether every thread but `self` waits. A look reads one thread after the
// other, so a thread can run between the reads and be missed (threads that
// hand a lock on to each other in turn may each be seen waiting); two looks
// that find no thread runnable, the same threads, and none of them with more
// time on a processor, show that none ran between them.
bool AllOtherThreadsWait(long self) {
  Look first = LookAtThreads(self);
  if (first.runnable || !first.complete) return false;
  Look second = LookAtThreads(self);
  return !second.runnable && second.complete && first.ran == second.ran;
}

// Moves the clock to `to` and ends the waits whose time-out it reaches.
void AdvanceLocked(uint64_t to) {
  simulatedNow.store(std::max(simulatedNow.load(), to));
  auto& timers = Timers();
  while (!timers.empty() && timers.begin()->first <= simulatedNow.load()) {
    WaitBlock* block = timers.begin()->second;
    timers.erase(timers.begin());
    block->listed = false;
    block->timedOut = true;
    block->wake.notify_one();
  }
  activity++;
}

// Runs while waits are listed, and ends once none has been for a while, so
// that no thread of the simulation's own outlives the waits (ThreadSanitizer,
// for one, waits a second at exit for every thread still there).
bool tickerRunning = false;  // guarded by WaitMutex
bool tickerStopped = false;  // at exit; guarded by WaitMutex
std::thread* ticker = nullptr;

void TickerLoop() {
  const long self = syscall(SYS_gettid);
  auto pause = std::chrono::microseconds(20);
  std::unique_lock<std::mutex> lock(WaitMutex());
  for (;;) {
    if (!TickerWake().wait_for(lock, std::chrono::milliseconds(20),
                               [] { return tickerStopped || (simulated.load() && !Timers().empty()); }) ||
        tickerStopped) {
      tickerRunning = false;
      return;
    }
    const uint64_t seen = activity;
    lock.unlock();
    const bool idle = AllOtherThreadsWait(self);
    lock.lock();
    if (idle && seen == activity && simulated.load() && !Timers().empty()) {
      AdvanceLocked(Timers().begin()->first);
      pause = std::chrono::microseconds(20);
      continue;
    }
    TickerWake().wait_for(lock, pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
  }
}

// At exit the ticker is ended and joined, so that no thread of the
// simulation's own is left for the sanitizers to wait for.
void StopTicker() {
  std::thread* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    tickerStopped = true;
    TickerWake().notify_all();
    last = ticker;
    ticker = nullptr;
  }
  if (last != nullptr && last->joinable()) last->join();
  delete last;
}

// With WaitMutex held: a wait was listed. A ticker that has ended let go of
// the mutex before it did, so joining it here cannot wait for this thread.
void WakeTickerLocked() {
  if (!tickerRunning && !tickerStopped) {
    static const bool stopAtExit = [] { return std::atexit(StopTicker) == 0; }();
    (void)stopAtExit;
    if (ticker != nullptr) {
      ticker->join();
      delete ticker;
    }
    tickerRunning = true;
    ticker = new std::thread(TickerLoop);
  }
  TickerWake().notify_one();
}

bool WaitReal(std::unique_lock<std::mutex>& lock, WaitBlock& block, DWORD milliseconds,
              const std::function<bool()>& satisfied) {
  auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!satisfied()) {
    bool timedOut = block.wake.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline;
    if (block.countsWakeUps) wakeUps.fetch_add(1);
    // One last test: a signal may have come with the time-out.
    if (timedOut) return satisfied();
  }
  return true;
}

// `satisfied` has just given false.
bool WaitSimulated(std::unique_lock<std::mutex>& lock, WaitBlock& block, uint64_t due,
                   const std::function<bool()>& satisfied) {
  std::multimap<uint64_t, WaitBlock*>::iterator entry;
  auto unlist = [&] {
    if (block.listed) Timers().erase(entry);
    block.listed = false;
    block.timedOut = false;
  };
  for (;;) {
    if (!simulated.load()) {
      // Switched off meanwhile: what is left passes on the real clock.
      unlist();
      const uint64_t now = simulatedNow.load();
      return WaitReal(lock, block, static_cast<DWORD>(due > now ? due - now : 0), satisfied);
    }
    if (block.timedOut || simulatedNow.load() >= due) {
      unlist();
      // One last test: a signal may have come with the time-out.
      return satisfied();
    }
    if (!block.listed) {
      entry = Timers().emplace(due, &block);
      block.listed = true;
      WakeTickerLocked();
    }
    block.wake.wait(lock);
    if (block.countsWakeUps) wakeUps.fetch_add(1);
    if (satisfied()) {
      unlist();
      return true;
    }
  }
}

}  // namespace

uint64_t ClockNow() {
  if (simulated.load()) return simulatedNow.load();
  return RealMilliseconds() + realShift.load();
}

void NoteActivityLocked() { activity++; }

bool WaitLocked(std::unique_lock<std::mutex>& lock, WaitBlock& block, DWORD milliseconds,
                const std::function<bool()>& satisfied) {
  if (satisfied()) return true;
  if (milliseconds == 0) return false;
  activity++;
  bool result = true;
  if (milliseconds == INFINITE) {
    while (!satisfied()) {
      block.wake.wait(lock);
      if (block.countsWakeUps) wakeUps.fetch_add(1);
    }
  } else if (!simulated.load()) {
    result = WaitReal(lock, block, milliseconds, satisfied);
  } else {
    result = WaitSimulated(lock, block, simulatedNow.load() + milliseconds, satisfied);
  }
  activity++;
  return result;
}

void SetSimulatedClock(bool on) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  if (on == simulated.load()) return;
  if (on) {
    simulatedNow.store(std::max(simulatedNow.load(), RealMilliseconds() + realShift.load()));
    simulated.store(true);
    return;
  }
  const uint64_t real = RealMilliseconds();
  if (simulatedNow.load() > real) realShift.store(simulatedNow.load() - real);
  simulated.store(false);
  // Listed waits go on on the real clock.
  for (auto& [due, block] : Timers()) {
    block->listed = false;
    block->wake.notify_one();
  }
  Timers().clear();
  activity++;
}

bool SimulatedClock() { return simulated.load(); }

}  // namespace sim
