// Internals shared by the simulation's waitable objects (events, threads, and
// the pipes' overlapped events). One lock guards every object's state; each
// waiting thread has a condition variable of its own, listed with the objects
// it waits on, so that a signal wakes the waiters of that object only, as on
// the platform.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim_handles.h"

namespace sim {

std::mutex& WaitMutex();

// One waiting thread.
struct WaitBlock {
  std::condition_variable wake;
};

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
