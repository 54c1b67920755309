// Test control of the simulation's kernel objects, clock and version.
#pragma once

#include <cstdint>
#include <functional>

#include "sim_types.h"

namespace sim {

// The simulated clock. On, GetTickCount, Sleep and the time-outs of waits run
// on simulated milliseconds, which pass only while no thread of the process
// can run: the clock then moves at once to the earliest time-out to come. A
// wait still times out when its time has passed, in the order of the
// time-outs, but no test waits for a clock; what a thread does between two
// waits takes no time on it. Off (the default), they run on the real clock.
// Waits under way when it is switched off go on on the real clock with what is
// left of them; the tick count never goes back.
void SetSimulatedClock(bool on);
bool SimulatedClock();
// The milliseconds of that clock (simulated or real) since the process
// started, without the tick offset and the tick hook: for a tool's own
// timeline on the simulation.
uint64_t ClockNow();

// GetTickCount gives the milliseconds since the process started plus this
// offset, modulo 2^32: a test sets it just below the wrap, or jumps the clock.
void SetTickOffset(DWORD offset);
DWORD GetTickOffset();
// Moves the simulated tick count forward by `milliseconds` at once.
void AdvanceTickCount(DWORD milliseconds);
// Called on the calling thread at every GetTickCount, before the clock is
// read: a test acts at a chosen point of a loop that reads the clock, or
// moves the clock there. Null removes it.
void SetTickHook(std::function<void()> hook);

// What GetVersionExW reports; `fail` makes the call fail. ResetVersion gives
// the default, platform 2, version 10.0.
void SetVersion(DWORD platformId, DWORD major, DWORD minor, bool fail = false);
void ResetVersion();

// A thread that signals this event with SetEvent is held for `milliseconds`
// right after it, which opens the window between a signal and what its
// caller does next. 0 removes the hold.
void SetSignalHold(HANDLE event, DWORD milliseconds);
// Runs `hook` on the thread that signals this event with SetEvent, right
// after the signal and before SetEvent returns: the window between a signal
// and what its caller does next stays open until the hook has seen the state
// it waits for. The hook may signal the event itself (it is not called again
// then). Null removes it.
void SetSignalHook(HANDLE event, std::function<void()> hook);
// Runs `hook` on the thread that resets this event with ResetEvent, right
// after the reset and before ResetEvent returns, which opens the window
// between a reset and what its caller does next without a wait on the clock.
// The hook may reset the event itself (it is not called again then). Null
// removes it.
void SetResetHook(HANDLE event, std::function<void()> hook);
// Removes every signal hold, signal hook and reset hook.
void ClearSignalHolds();

// The waits (WaitForSingleObject and WaitForMultipleObjects calls) made on
// this event or thread so far, whatever their outcome.
uint64_t WaitCount(HANDLE object);

// Whether an event handle is signalled now (without consuming it).
bool IsEventSignaled(HANDLE event);

// Threads waiting on the object now (WaitForSingleObject or
// WaitForMultipleObjects): a test learns that a thread has reached its wait.
uint64_t WaitingThreads(HANDLE handle);
// Times a waiting thread was woken (by a signal of one of its objects, or by
// its time-out) since the process started. A signal wakes the waiters of its
// object, no other thread.
uint64_t WaitWakeUps();

// Threads waiting in AcquireSRWLockExclusive now, on any slim lock: a test
// learns that a thread has reached a lock another one holds.
uint64_t SlimLockWaiters();

// Critical sections initialised and not yet deleted.
uint64_t OutstandingCriticalSections();

// Threads created by CreateThread that have not ended yet.
uint64_t RunningThreads();

}  // namespace sim
