// Internals shared by the simulation's waitable objects (events, threads, and
// the pipes' overlapped events). One lock guards every object's state; each
// waiting thread has a condition variable of its own, listed with the objects
// it waits on, so that a signal wakes the waiters of that object only, as on
// the platform.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim_handles.h"

namespace sim {

std::mutex& WaitMutex();
// Times a waiting thread was woken, for WaitWakeUps.
extern std::atomic<uint64_t> wakeUps;

// One waiting thread.
struct WaitBlock {
  std::condition_variable wake;
  // On the simulated clock: listed with its time-out, and whether the clock
  // has reached it. Guarded by WaitMutex.
  bool listed = false;
  bool timedOut = false;
  // Whether its wake-ups count in WaitWakeUps (a Sleep's do not).
  bool countsWakeUps = true;
};

// Waits with WaitMutex held through `lock` until `satisfied` (tested with the
// lock held) gives true or `milliseconds` have passed (INFINITE: no limit), on
// the simulated clock when it is on, else on the real one. The caller lists
// `block` with the objects whose signal should wake it. True when satisfied.
bool WaitLocked(std::unique_lock<std::mutex>& lock, WaitBlock& block, DWORD milliseconds,
                const std::function<bool()>& satisfied);
// Something happened that may let a thread run (a signal, an end): the
// simulated clock looks again before it moves. With WaitMutex held.
void NoteActivityLocked();

struct Waitable : Object {
  using Object::Object;
  // Called with WaitMutex held.
  virtual bool IsSignaledLocked() const = 0;
  // Called with WaitMutex held when a wait is satisfied by this object.
  virtual void ConsumeLocked() {}
  // Called with WaitMutex held after the object became signalled.
  void WakeWaitersLocked();
  std::vector<WaitBlock*> waiters;  // guarded by WaitMutex
  // Waits made on the object, for the tests.
  std::atomic<uint64_t> waits{0};
};

struct EventObject : Waitable {
  EventObject(bool manual, bool signaled) : Waitable(HandleKind::Event), manualReset(manual), state(signaled) {}
  bool IsSignaledLocked() const override { return state; }
  void ConsumeLocked() override {
    if (!manualReset) state = false;
  }
  const bool manualReset;
  bool state;
};

// Signals an event by handle, as SetEvent does, without the signal hold.
bool SignalEvent(HANDLE event);
// Resets an event by handle, as the platform's I/O does at its start: never
// an injected failure, no reset hook.
bool UnsignalEvent(HANDLE event);

}  // namespace sim
