// Internals shared by the simulation's waitable objects (events, threads, and
// the pipes' overlapped events). One lock and one condition variable serve
// every wait: simple, and every signal wakes every waiter to re-test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sim_handles.h"

namespace sim {

std::mutex& WaitMutex();
std::condition_variable& WaitCondition();

struct Waitable : Object {
  using Object::Object;
  // Called with WaitMutex held.
  virtual bool IsSignaledLocked() const = 0;
  // Called with WaitMutex held when a wait is satisfied by this object.
  virtual void ConsumeLocked() {}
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

}  // namespace sim
