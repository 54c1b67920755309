// Events, waits, threads, critical sections, the clock and the version.
//
// Invariants: an EventObject's state and a ThreadObject's `ended` change only
// with WaitMutex held, and a change to signalled wakes the threads listed as
// waiting on that object; a wait lists itself with each of its objects for
// its whole length and tests them with the lock held, in handle order, so
// WaitForMultipleObjects reports the lowest signalled index as the platform
// does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_control_kernel.h"
#include "sim_kernel.h"
#include "sim_waitable.h"

namespace sim {
namespace {

struct ThreadObject : Waitable {
  ThreadObject() : Waitable(HandleKind::Thread) {}
  bool IsSignaledLocked() const override { return ended; }
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
};

std::atomic<DWORD> tickOffset{0};
std::atomic<uint64_t> criticalSections{0};
std::atomic<uint64_t> runningThreads{0};
std::atomic<DWORD> nextThreadId{100};
// The id CreateThread gave the thread, or one taken on first use by threads
// that CreateThread did not make.
thread_local DWORD currentThreadId = 0;

struct VersionSetting {
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 10;
  DWORD minor = 0;
  bool fail = false;
};
std::mutex versionMutex;
VersionSetting version;

std::mutex holdMutex;
std::map<HANDLE, DWORD> signalHolds;
std::map<HANDLE, std::function<void()>> signalHooks;
std::map<HANDLE, std::function<void()>> resetHooks;
thread_local bool inResetHook = false;
thread_local bool inSignalHook = false;

std::atomic<bool> tickHookSet{false};
std::mutex tickHookMutex;
std::function<void()> tickHook;

void RunTickHook() {
  if (!tickHookSet.load()) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(tickHookMutex);
    hook = tickHook;
  }
  if (hook) hook();
}

// Satisfies the wait if it can: consumes what it takes and gives the result.
bool TrySatisfyLocked(const std::vector<std::shared_ptr<Waitable>>& objects, BOOL waitAll, DWORD* result) {
  if (waitAll) {
    for (const auto& o : objects) {
      if (!o->IsSignaledLocked()) return false;
    }
    for (const auto& o : objects) o->ConsumeLocked();
    *result = WAIT_OBJECT_0;
    return true;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignaledLocked()) {
      objects[i]->ConsumeLocked();
      *result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
      return true;
    }
  }
  return false;
}

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
  std::shared_ptr<Object> o = LookupHandle(handle);
  if (!o || (o->kind != HandleKind::Event && o->kind != HandleKind::Thread && o->kind != HandleKind::Pipe)) {
    return nullptr;
  }
  return std::static_pointer_cast<Waitable>(o);
}

}  // namespace

std::mutex& WaitMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::atomic<uint64_t> wakeUps{0};

void Waitable::WakeWaitersLocked() {
  NoteActivityLocked();
  for (WaitBlock* w : waiters) w->wake.notify_one();
}

bool SignalEvent(HANDLE event) {
  std::shared_ptr<EventObject> e = LookupHandleAs<EventObject>(event, HandleKind::Event);
  if (!e) return false;
  std::lock_guard<std::mutex> lock(WaitMutex());
  e->state = true;
  e->WakeWaitersLocked();
  return true;
}

bool UnsignalEvent(HANDLE event) {
  std::shared_ptr<EventObject> e = LookupHandleAs<EventObject>(event, HandleKind::Event);
  if (!e) return false;
  std::lock_guard<std::mutex> lock(WaitMutex());
  e->state = false;
  return true;
}

uint64_t WaitingThreads(HANDLE handle) {
  std::shared_ptr<Waitable> w = LookupWaitable(handle);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(WaitMutex());
  return w->waiters.size();
}

uint64_t WaitWakeUps() { return wakeUps.load(); }

void SetTickOffset(DWORD offset) { tickOffset.store(offset); }
DWORD GetTickOffset() { return tickOffset.load(); }
void AdvanceTickCount(DWORD milliseconds) { tickOffset.fetch_add(milliseconds); }

void SetTickHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(tickHookMutex);
  tickHookSet.store(static_cast<bool>(hook));
  tickHook = std::move(hook);
}

void SetVersion(DWORD platformId, DWORD major, DWORD minor, bool fail) {
  std::lock_guard<std::mutex> lock(versionMutex);
  version = VersionSetting{platformId, major, minor, fail};
}

void ResetVersion() {
  std::lock_guard<std::mutex> lock(versionMutex);
  version = VersionSetting{};
}

void SetSignalHold(HANDLE event, DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(holdMutex);
  if (milliseconds == 0) {
    signalHolds.erase(event);
  } else {
    signalHolds[event] = milliseconds;
  }
}

namespace {
// Sets the event's hook in `hooks`, or takes it away when `hook` is empty.
void SetHook(std::map<HANDLE, std::function<void()>>& hooks, HANDLE event, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(holdMutex);
  if (hook) {
    hooks[event] = std::move(hook);
  } else {
    hooks.erase(event);
  }
}
}  // namespace

void SetSignalHook(HANDLE event, std::function<void()> hook) { SetHook(signalHooks, event, std::move(hook)); }

void SetResetHook(HANDLE event, std::function<void()> hook) { SetHook(resetHooks, event, std::move(hook)); }

void ClearSignalHolds() {
  std::lock_guard<std::mutex> lock(holdMutex);
  signalHolds.clear();
  signalHooks.clear();
  resetHooks.clear();
}

uint64_t WaitCount(HANDLE object) {
  std::shared_ptr<Waitable> w = LookupWaitable(object);
  return w ? w->waits.load() : 0;
}

bool IsEventSignaled(HANDLE event) {
  std::shared_ptr<EventObject> e = LookupHandleAs<EventObject>(event, HandleKind::Event);
  if (!e) return false;
  std::lock_guard<std::mutex> lock(WaitMutex());
  return e->state;
}

uint64_t OutstandingCriticalSections() { return criticalSections.load(); }
uint64_t RunningThreads() { return runningThreads.load(); }

}  // namespace sim

using sim::EventObject;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  if (sim::ShouldFail(sim::Fault::CreateEvent)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE event = sim::InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
  SetLastError(ERROR_SUCCESS);  // an unnamed event: the platform leaves 0
  return event;
}

BOOL SetEvent(HANDLE event) {
  if (sim::ShouldFail(sim::Fault::SetEvent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!sim::SignalEvent(event)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD hold = 0;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(sim::holdMutex);
    auto it = sim::signalHolds.find(event);
    if (it != sim::signalHolds.end()) hold = it->second;
    auto h = sim::signalHooks.find(event);
    if (h != sim::signalHooks.end()) hook = h->second;
  }
  if (hold != 0) Sleep(hold);
  if (hook && !sim::inSignalHook) {
    sim::inSignalHook = true;
    hook();
    sim::inSignalHook = false;
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (sim::ShouldFail(sim::Fault::ResetEvent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::shared_ptr<EventObject> e = sim::LookupHandleAs<EventObject>(event, sim::HandleKind::Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(sim::WaitMutex());
    e->state = false;
  }
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(sim::holdMutex);
    auto it = sim::resetHooks.find(event);
    if (it != sim::resetHooks.end()) hook = it->second;
  }
  if (hook && !sim::inResetHook) {
    sim::inResetHook = true;
    hook();
    sim::inResetHook = false;
  }
  return TRUE;
}

namespace {

DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<sim::Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<sim::Waitable> w = sim::LookupWaitable(handles[i]);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    w->waits.fetch_add(1);
    objects.push_back(std::move(w));
  }
  std::unique_lock<std::mutex> lock(sim::WaitMutex());
  sim::WaitBlock block;
  for (const auto& o : objects) o->waiters.push_back(&block);
  DWORD result = WAIT_TIMEOUT;
  sim::WaitLocked(lock, block, milliseconds, [&] { return sim::TrySatisfyLocked(objects, waitAll, &result); });
  for (const auto& o : objects) {
    auto it = std::find(o->waiters.begin(), o->waiters.end(), &block);
    if (it != o->waiters.end()) o->waiters.erase(it);
  }
  return result;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (sim::ShouldFail(sim::Fault::WaitForMultipleObjects)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return WaitForObjects(count, handles, waitAll, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (sim::ShouldFail(sim::Fault::WaitForSingleObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return WaitForObjects(1, &handle, FALSE, milliseconds);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (sim::ShouldFail(sim::Fault::CreateThread)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto object = std::make_shared<sim::ThreadObject>();
  DWORD id = sim::nextThreadId.fetch_add(4);
  if (threadId != nullptr) *threadId = id;
  HANDLE handle = sim::InsertHandle(object);
  sim::runningThreads.fetch_add(1);
  std::thread([object, start, parameter, id]() {
    sim::currentThreadId = id;
    DWORD code = start(parameter);
    // No longer running by the time anyone can see it ended.
    std::lock_guard<std::mutex> lock(sim::WaitMutex());
    sim::runningThreads.fetch_sub(1);
    object->exitCode = code;
    object->ended = true;
    object->WakeWaitersLocked();
  }).detach();
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  std::shared_ptr<sim::ThreadObject> t = sim::LookupHandleAs<sim::ThreadObject>(thread, sim::HandleKind::Thread);
  if (!t || exitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(sim::WaitMutex());
  *exitCode = t->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (sim::currentThreadId == 0) sim::currentThreadId = sim::nextThreadId.fetch_add(4);
  return sim::currentThreadId;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock<std::mutex> lock(sim::WaitMutex());
  sim::WaitBlock block;
  block.countsWakeUps = false;
  sim::WaitLocked(lock, block, milliseconds, [] { return false; });
}

DWORD GetTickCount() {
  sim::RunTickHook();
  return static_cast<DWORD>(sim::ClockNow() + sim::tickOffset.load());
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  *section = CRITICAL_SECTION{};
  section->LockSemaphore = new std::recursive_mutex;
  section->SpinCount = spinCount;
  sim::criticalSections.fetch_add(1);
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionAndSpinCount(section, 0); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section->LockSemaphore == nullptr) return;
  delete static_cast<std::recursive_mutex*>(section->LockSemaphore);
  section->LockSemaphore = nullptr;
  sim::criticalSections.fetch_sub(1);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->LockSemaphore)->lock();
  section->RecursionCount++;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  section->RecursionCount--;
  static_cast<std::recursive_mutex*>(section->LockSemaphore)->unlock();
}

namespace sim {
namespace {

// Every slim lock's word is read and written under one mutex; waiters sleep
// on one condition until a release.
std::mutex& SlimLockMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& SlimLockReleased() {
  static std::condition_variable* c = new std::condition_variable;
  return *c;
}

// Threads in AcquireSRWLockExclusive that found their lock taken.
uint64_t slimLockWaiters = 0;

}  // namespace
}  // namespace sim

void AcquireSRWLockExclusive(PSRWLOCK lock) {
  std::unique_lock<std::mutex> guard(sim::SlimLockMutex());
  if (lock->Ptr != nullptr) {
    sim::slimLockWaiters++;
    sim::SlimLockReleased().wait(guard, [lock] { return lock->Ptr == nullptr; });
    sim::slimLockWaiters--;
  }
  lock->Ptr = reinterpret_cast<PVOID>(static_cast<uintptr_t>(1));
}

uint64_t sim::SlimLockWaiters() {
  std::lock_guard<std::mutex> guard(SlimLockMutex());
  return slimLockWaiters;
}

void ReleaseSRWLockExclusive(PSRWLOCK lock) {
  {
    std::lock_guard<std::mutex> guard(sim::SlimLockMutex());
    lock->Ptr = nullptr;
  }
  sim::SlimLockReleased().notify_all();
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && info->dwOSVersionInfoSize != 284)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(sim::versionMutex);
  if (sim::version.fail) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = sim::version.major;
  info->dwMinorVersion = sim::version.minor;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = sim::version.platformId;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

LONG InterlockedOr(LONG volatile* target, LONG value) {
  return __atomic_fetch_or(const_cast<LONG*>(target), value, __ATOMIC_SEQ_CST);
}
LONG InterlockedAnd(LONG volatile* target, LONG value) {
  return __atomic_fetch_and(const_cast<LONG*>(target), value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(const_cast<LONG*>(target), value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(const_cast<LONG*>(target), &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
LONG InterlockedIncrement(LONG volatile* target) {
  return __atomic_add_fetch(const_cast<LONG*>(target), 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile* target) {
  return __atomic_sub_fetch(const_cast<LONG*>(target), 1, __ATOMIC_SEQ_CST);
}
