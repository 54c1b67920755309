// Named pipes, with the platform's semantics as the module and its tests rely
// on them: instances per name up to the maximum the first instance set; an
// instance listens from its creation and again after each ConnectNamedPipe
// that follows a DisconnectNamedPipe, and clients go to the instances in the
// order they began listening; message and byte modes; overlapped and
// synchronous input and output; writes that stay pending while the reader's
// side holds more than the buffer size; disconnection, closing and
// cancellation; a pipe handle is signalled as a file handle is (set when an
// operation without an event completes, reset when one begins).
//
// Invariants: every piece of pipe state is guarded by one mutex (PipeMutex).
// An operation's outcome goes into its OVERLAPPED, InternalHigh (the count)
// first and Internal (the status) last with release order, then its event is
// set and PipeCondition is woken, all with that mutex held; synchronous calls
// and GetOverlappedResult with bWait wait on PipeCondition.
// Lock order: the pipe mutex first, then the handle table and the wait mutex
// (taken by SignalEvent and ResetEvent); the pipe mutex is never taken while
// those are held, and no pipe end is destroyed with the pipe mutex held.
#include "sim_pipes.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim_control.h"
#include "sim_control_pipes.h"
#include "sim_heap.h"
#include "sim_kernel.h"
#include "sim_pipes_internal.h"
#include "sim_waitable.h"

namespace sim {
namespace {

// Internal holds STATUS_PENDING (as on the platform) while an operation is
// outstanding, 0 on success, and kFailure | the Win32 error otherwise.
constexpr ULONG_PTR kPending = 0x103;
constexpr ULONG_PTR kFailure = 0xE0000000u;
constexpr DWORD kNoData = 0xFFFFFFFFu;  // TakeData: nothing to read yet
// As Wine measures the whole name: up to 259 characters; past that
// ERROR_FILENAME_EXCED_RANGE, and from 32767 on (too long for a counted
// string) ERROR_PATH_NOT_FOUND.
constexpr size_t kMaxPipeNameChars = 259;
constexpr size_t kCountedStringChars = 32767;
const char16_t kPipePrefix[] = u"\\\\.\\pipe\\";
constexpr size_t kPipePrefixChars = 9;

std::mutex& PipeMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& PipeCondition() {
  static std::condition_variable* c = new std::condition_variable;
  return *c;
}

struct PipeEnd;
void SetEndSignalled(PipeEnd* end, bool signalled);

// `end` is the end that issued the operation: without an event, its handle
// is what the completion signals.
void Complete(PipeEnd* end, OVERLAPPED* ov, DWORD error, size_t bytes) {
  std::atomic_ref<ULONG_PTR>(ov->InternalHigh).store(bytes, std::memory_order_relaxed);
  std::atomic_ref<ULONG_PTR>(ov->Internal).store(error == 0 ? 0 : (kFailure | error), std::memory_order_release);
  if (ov->hEvent != nullptr) {
    SignalEvent(ov->hEvent);
  } else {
    SetEndSignalled(end, true);
  }
  PipeCondition().notify_all();
}

// The start of every operation through an OVERLAPPED: the platform resets the
// event and the handle and marks the operation pending before anything else
// happens.
void Begin(PipeEnd* end, OVERLAPPED* ov) {
  std::atomic_ref<ULONG_PTR>(ov->InternalHigh).store(0, std::memory_order_relaxed);
  std::atomic_ref<ULONG_PTR>(ov->Internal).store(kPending, std::memory_order_release);
  if (ov->hEvent != nullptr) UnsignalEvent(ov->hEvent);
  SetEndSignalled(end, false);
}

bool IsPending(OVERLAPPED* ov) {
  return std::atomic_ref<ULONG_PTR>(ov->Internal).load(std::memory_order_acquire) == kPending;
}

struct PendingRead {
  OVERLAPPED* ov;
  PipeEnd* owner;
  BYTE* buffer;
  DWORD size;
  bool message;
  DWORD thread;  // that issued it: CancelIo cancels the calling thread's I/O only
};

// One write: a message of a message-type pipe, or a run of bytes.
struct Chunk {
  std::vector<BYTE> data;
  size_t taken = 0;
  OVERLAPPED* writer = nullptr;  // the write, while it is pending
  PipeEnd* writerOwner = nullptr;
  DWORD writerThread = 0;
};

// Data flowing one way, the reads waiting for it, and the reader's buffer
// size beyond which writes stay pending.
struct Direction {
  std::deque<Chunk> chunks;
  std::deque<PendingRead> readers;
  DWORD quota = 0;
};

struct ServerEnd;

// One connection between an instance and a client.
struct Channel {
  Direction toClient;
  Direction toServer;
  bool serverOpen = true;
  bool clientOpen = true;
  bool disconnected = false;
  ServerEnd* server = nullptr;  // while the instance is connected to this channel
};

struct PipeName;

struct PipeEnd : Waitable {
  PipeEnd(bool server, bool overlapped) : Waitable(HandleKind::Pipe), isServer(server), overlappedIo(overlapped) {}
  bool IsSignaledLocked() const override { return signalled; }
  bool signalled = true;  // guarded by WaitMutex
  const bool isServer;
  const bool overlappedIo;
  bool messageRead = false;
  bool messageType = false;
  bool closed = false;
  std::shared_ptr<Channel> channel;
};

enum class InstanceState { Listening, Connected, Closing, Disconnected };

// A connect waiting for a client; a listening instance may have several, and
// a client's arrival completes them all.
struct PendingConnect {
  OVERLAPPED* ov;
  DWORD thread;
};

struct ServerEnd : PipeEnd {
  ServerEnd(bool overlapped) : PipeEnd(true, overlapped) {}
  ~ServerEnd() override { Shutdown(); }
  void OnClose() override { Shutdown(); }
  void Shutdown();
  std::shared_ptr<PipeName> name;
  DWORD access = 0;  // PIPE_ACCESS_*
  DWORD outQuota = 0;
  DWORD inQuota = 0;
  bool rejectRemote = false;
  InstanceState state = InstanceState::Listening;
  uint64_t listenOrder = 0;
  std::vector<PendingConnect> connects;
};

struct ClientEnd : PipeEnd {
  ClientEnd(bool overlapped, DWORD access) : PipeEnd(false, overlapped), desiredAccess(access) {}
  ~ClientEnd() override { Shutdown(); }
  void OnClose() override { Shutdown(); }
  void Shutdown();
  const DWORD desiredAccess;
};

struct PipeName {
  std::u16string key;
  DWORD maxInstances = 0;
  std::vector<ServerEnd*> instances;
};

struct Registry {
  std::map<std::u16string, std::shared_ptr<PipeName>> names;
  uint64_t nextListenOrder = 1;
};

Registry& Pipes() {
  static Registry* r = new Registry;  // guarded by PipeMutex
  return *r;
}

struct Records {
  std::mutex mutex;
  std::vector<NamedPipeCall> pipeCalls;
  std::vector<SecurityDescriptorCall> descriptorCalls;
  PipeCreatedHook hook;
};

Records& Log() {
  static Records* r = new Records;
  return *r;
}

// The block ConvertStringSecurityDescriptorToSecurityDescriptorW gives: a
// header that CreateNamedPipeW recognises, then the SDDL text.
struct DescriptorBlock {
  char magic[8];
  DWORD revision;
  DWORD chars;
  // followed by chars + 1 WCHARs
};
const char kDescriptorMagic[8] = {'s', 'i', 'm', 'S', 'D', 'D', 'L', 0};

std::u16string DescriptorText(const void* descriptor) {
  if (descriptor == nullptr || !IsReadable(descriptor, sizeof(DescriptorBlock))) return u"";
  const DescriptorBlock* block = static_cast<const DescriptorBlock*>(descriptor);
  if (std::memcmp(block->magic, kDescriptorMagic, sizeof(kDescriptorMagic)) != 0) return u"";
  const WCHAR* text = reinterpret_cast<const WCHAR*>(block + 1);
  if (!IsReadable(text, (block->chars + 1) * sizeof(WCHAR))) return u"";
  return std::u16string(text, block->chars);
}

size_t Length(LPCWSTR s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

locale_t UnicodeLocale() {
  static locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return l;
}

// Names compare as Wine compares them: a character is taken to its capital
// where that capital's small letter is the character again, so the simple
// pairs fold (a/A, ä/Ä, α/Α, д/Д, ａ/Ａ) and one-way mappings (ı, ſ, µ, ς, ǅ)
// do not.
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF) || UnicodeLocale() == nullptr) return c;
  wint_t upper = towupper_l(c, UnicodeLocale());
  if (upper == c || upper > 0xFFFF || towlower_l(upper, UnicodeLocale()) != c) return c;
  return static_cast<char16_t>(upper);
}

// The part of the name after "\\.\pipe\", folded to one case, as the registry key.
std::u16string PipeKey(LPCWSTR name) {
  std::u16string key;
  for (const WCHAR* p = name + kPipePrefixChars; *p != 0; ++p) key.push_back(Fold(*p));
  return key;
}

bool WantsRead(DWORD access) { return (access & (GENERIC_READ | GENERIC_ALL)) != 0; }
bool WantsWrite(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0; }
bool MaySetState(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)) != 0; }

void SetEndSignalled(PipeEnd* end, bool signalled) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  end->signalled = signalled;
  if (signalled) end->WakeWaitersLocked();
}

void CompleteWritersLocked(Direction& d) {
  size_t queued = 0;
  for (Chunk& c : d.chunks) {
    queued += c.data.size() - c.taken;
    if (c.writer != nullptr && queued <= d.quota) {
      Complete(c.writerOwner, c.writer, 0, c.data.size());
      c.writer = nullptr;
    }
  }
}

void PopChunkLocked(Direction& d) {
  Chunk& c = d.chunks.front();
  if (c.writer != nullptr) Complete(c.writerOwner, c.writer, 0, c.data.size());
  d.chunks.pop_front();
}

// Takes what one read gets now; kNoData when it must wait. Message reads
// take one message (ERROR_MORE_DATA when the buffer is shorter, the rest
// staying readable); byte reads run across message boundaries.
DWORD TakeDataLocked(Direction& d, BYTE* buffer, DWORD size, bool message, DWORD* got) {
  *got = 0;
  if (message) {
    if (d.chunks.empty()) return kNoData;
    Chunk& c = d.chunks.front();
    size_t left = c.data.size() - c.taken;
    size_t n = std::min<size_t>(size, left);
    if (n != 0) std::memcpy(buffer, c.data.data() + c.taken, n);
    c.taken += n;
    *got = static_cast<DWORD>(n);
    if (c.taken == c.data.size()) PopChunkLocked(d);
    CompleteWritersLocked(d);
    return n < left ? ERROR_MORE_DATA : 0;
  }
  if (size == 0) return 0;
  while (!d.chunks.empty() && d.chunks.front().taken == d.chunks.front().data.size()) PopChunkLocked(d);
  if (d.chunks.empty()) return kNoData;
  size_t copied = 0;
  while (copied < size && !d.chunks.empty()) {
    Chunk& c = d.chunks.front();
    size_t n = std::min<size_t>(size - copied, c.data.size() - c.taken);
    if (n != 0) std::memcpy(buffer + copied, c.data.data() + c.taken, n);
    c.taken += n;
    copied += n;
    if (c.taken == c.data.size()) PopChunkLocked(d);
  }
  *got = static_cast<DWORD>(copied);
  CompleteWritersLocked(d);
  return 0;
}

void ServeReadersLocked(Direction& d) {
  while (!d.readers.empty()) {
    PendingRead r = d.readers.front();
    DWORD got = 0;
    DWORD error = TakeDataLocked(d, r.buffer, r.size, r.message, &got);
    if (error == kNoData) break;
    d.readers.pop_front();
    Complete(r.owner, r.ov, error, got);
  }
  CompleteWritersLocked(d);
}

// Ends every read and write waiting in the direction with the error.
void FailDirectionLocked(Direction& d, DWORD error) {
  for (PendingRead& r : d.readers) Complete(r.owner, r.ov, error, 0);
  d.readers.clear();
  for (Chunk& c : d.chunks) {
    if (c.writer != nullptr) Complete(c.writerOwner, c.writer, error, 0);
  }
  d.chunks.clear();
}

Direction& Incoming(PipeEnd* end) { return end->isServer ? end->channel->toServer : end->channel->toClient; }
Direction& Outgoing(PipeEnd* end) { return end->isServer ? end->channel->toClient : end->channel->toServer; }

// How an end's pending operations end: CancelIo aborts those of the calling
// thread; the close ends them all, as Wine does, connects with
// ERROR_HANDLES_CLOSED and reads and writes with ERROR_BROKEN_PIPE.
struct Ending {
  DWORD thread;  // 0: every thread's
  DWORD connectError;
  DWORD transferError;
};
constexpr Ending kClosing{0, ERROR_HANDLES_CLOSED, ERROR_BROKEN_PIPE};

// Ends the end's pending operations as `how` says; a pending write of which
// nothing was read yet is taken back.
void CancelOwnLocked(PipeEnd* end, const Ending& how) {
  auto mine = [&how](DWORD issuer) { return how.thread == 0 || issuer == how.thread; };
  if (end->isServer) {
    std::vector<PendingConnect>& connects = static_cast<ServerEnd*>(end)->connects;
    for (auto it = connects.begin(); it != connects.end();) {
      if (mine(it->thread)) {
        Complete(end, it->ov, how.connectError, 0);
        it = connects.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!end->channel) return;
  Direction& in = Incoming(end);
  for (auto it = in.readers.begin(); it != in.readers.end();) {
    if (it->owner == end && mine(it->thread)) {
      Complete(end, it->ov, how.transferError, 0);
      it = in.readers.erase(it);
    } else {
      ++it;
    }
  }
  Direction& out = Outgoing(end);
  for (auto it = out.chunks.begin(); it != out.chunks.end();) {
    if (it->writer != nullptr && it->writerOwner == end && mine(it->writerThread)) {
      Complete(end, it->writer, how.transferError, it->taken);
      it->writer = nullptr;
      if (it->taken == 0) {
        it = out.chunks.erase(it);
        continue;
      }
    }
    ++it;
  }
  CompleteWritersLocked(out);
}

void UnlinkInstanceLocked(ServerEnd* server) {
  if (!server->name) return;
  std::vector<ServerEnd*>& list = server->name->instances;
  list.erase(std::remove(list.begin(), list.end(), server), list.end());
  if (list.empty()) {
    auto it = Pipes().names.find(server->name->key);
    if (it != Pipes().names.end() && it->second == server->name) Pipes().names.erase(it);
  }
  server->name.reset();
}

void ServerEnd::Shutdown() {
  std::shared_ptr<PipeName> keep;
  std::shared_ptr<Channel> gone;
  std::lock_guard<std::mutex> lock(PipeMutex());
  if (closed) return;
  closed = true;
  CancelOwnLocked(this, kClosing);
  if (channel) {
    // What the server wrote stays readable by the client; then it sees a
    // broken pipe.
    channel->serverOpen = false;
    channel->server = nullptr;
    for (PendingRead& r : channel->toClient.readers) Complete(r.owner, r.ov, ERROR_BROKEN_PIPE, 0);
    channel->toClient.readers.clear();
    FailDirectionLocked(channel->toServer, ERROR_BROKEN_PIPE);
    gone = std::move(channel);
  }
  keep = name;
  UnlinkInstanceLocked(this);
}

void ClientEnd::Shutdown() {
  std::shared_ptr<Channel> gone;
  std::lock_guard<std::mutex> lock(PipeMutex());
  if (closed) return;
  closed = true;
  CancelOwnLocked(this, kClosing);
  if (channel && !channel->disconnected) {
    // What the client wrote stays readable by the server; the instance waits
    // for DisconnectNamedPipe.
    channel->clientOpen = false;
    for (PendingRead& r : channel->toServer.readers) Complete(r.owner, r.ov, ERROR_BROKEN_PIPE, 0);
    channel->toServer.readers.clear();
    FailDirectionLocked(channel->toClient, ERROR_BROKEN_PIPE);
    if (channel->server != nullptr && channel->server->state == InstanceState::Connected) {
      channel->server->state = InstanceState::Closing;
    }
  }
  gone = std::move(channel);
}

std::shared_ptr<PipeEnd> LookupPipe(HANDLE handle) { return LookupHandleAs<PipeEnd>(handle, HandleKind::Pipe); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// What a call returns once its operation was started through `ov`: at once
// when it is complete, after a wait on a synchronous handle, or
// ERROR_IO_PENDING.
// A failure through the caller's OVERLAPPED reports its count there only (as
// with ERROR_MORE_DATA), a synchronous one in *count as well.
BOOL FinishLocked(std::unique_lock<std::mutex>& lock, PipeEnd* end, OVERLAPPED* ov, bool callersOverlapped,
                  LPDWORD count) {
  if (IsPending(ov)) {
    if (end->overlappedIo) return Fail(ERROR_IO_PENDING);
    PipeCondition().wait(lock, [ov] { return !IsPending(ov); });
  }
  ULONG_PTR status = std::atomic_ref<ULONG_PTR>(ov->Internal).load(std::memory_order_acquire);
  if (status == 0 || !callersOverlapped) {
    if (count != nullptr) *count = static_cast<DWORD>(ov->InternalHigh);
  }
  if (status == 0) return TRUE;
  return Fail(static_cast<DWORD>(status & ~kFailure));
}

HANDLE OpenClient(LPCWSTR name, DWORD access, DWORD flags, bool remote) {
  if (name == nullptr || !IsPipePath(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  auto client = std::make_shared<ClientEnd>((flags & FILE_FLAG_OVERLAPPED) != 0, access);
  std::lock_guard<std::mutex> lock(PipeMutex());
  auto it = Pipes().names.find(PipeKey(name));
  if (it == Pipes().names.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ServerEnd* chosen = nullptr;
  for (ServerEnd* s : it->second->instances) {
    if (s->state == InstanceState::Listening && (chosen == nullptr || s->listenOrder < chosen->listenOrder)) {
      chosen = s;
    }
  }
  if (chosen == nullptr) {
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
  }
  if ((remote && chosen->rejectRemote) || (WantsRead(access) && (chosen->access & PIPE_ACCESS_OUTBOUND) == 0) ||
      (WantsWrite(access) && (chosen->access & PIPE_ACCESS_INBOUND) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto channel = std::make_shared<Channel>();
  channel->toClient.quota = PendingServerWrites() ? 0 : chosen->outQuota;
  channel->toServer.quota = chosen->inQuota;
  channel->server = chosen;
  chosen->channel = channel;
  chosen->state = InstanceState::Connected;
  client->channel = channel;
  client->messageType = chosen->messageType;
  for (const PendingConnect& c : chosen->connects) Complete(chosen, c.ov, 0, 0);
  chosen->connects.clear();
  return InsertHandle(client);
}

// A syntax check of SDDL text: owner and group SIDs, and DACL/SACL flags
// followed by ACEs of six fields each.
bool IsValidSddl(LPCWSTR text) {
  const WCHAR* p = text;
  if (*p == 0) return false;
  while (*p != 0) {
    WCHAR part = *p;
    if ((part != u'O' && part != u'G' && part != u'D' && part != u'S') || p[1] != u':') return false;
    p += 2;
    if (part == u'O' || part == u'G') {
      const WCHAR* start = p;
      while (*p != 0 && !((*p == u'O' || *p == u'G' || *p == u'D' || *p == u'S') && p[1] == u':')) ++p;
      if (p == start) return false;
      continue;
    }
    while ((*p >= u'A' && *p <= u'Z') || *p == u'_') {
      if (p[1] == u':') break;
      ++p;
    }
    while (*p == u'(') {
      int fields = 1;
      ++p;
      if (*p == u';' || *p == u')') return false;  // the ACE type is required
      while (*p != 0 && *p != u')') {
        if (*p == u';') ++fields;
        if (*p == u'(') return false;
        ++p;
      }
      if (*p != u')' || fields != 6) return false;
      ++p;
    }
  }
  return true;
}

}  // namespace

bool IsPipePath(LPCWSTR name) {
  if (name == nullptr) return false;
  for (size_t i = 0; i < kPipePrefixChars; ++i) {
    if (name[i] == 0 || Fold(name[i]) != Fold(kPipePrefix[i])) return false;
  }
  return true;
}

HANDLE OpenPipeClient(LPCWSTR name, DWORD access, DWORD flags) { return OpenClient(name, access, flags, false); }

HANDLE OpenRemotePipeClient(LPCWSTR name, DWORD access, DWORD flags) { return OpenClient(name, access, flags, true); }

std::vector<NamedPipeCall> NamedPipeCalls() {
  std::lock_guard<std::mutex> lock(Log().mutex);
  return Log().pipeCalls;
}

std::vector<SecurityDescriptorCall> SecurityDescriptorCalls() {
  std::lock_guard<std::mutex> lock(Log().mutex);
  return Log().descriptorCalls;
}

void ResetPipeRecords() {
  PipeCreatedHook old;
  std::lock_guard<std::mutex> lock(Log().mutex);
  Log().pipeCalls.clear();
  Log().descriptorCalls.clear();
  old = std::move(Log().hook);
  Log().hook = nullptr;
}

size_t PipeInstances(LPCWSTR name) {
  if (!IsPipePath(name)) return 0;
  std::lock_guard<std::mutex> lock(PipeMutex());
  auto it = Pipes().names.find(PipeKey(name));
  return it == Pipes().names.end() ? 0 : it->second->instances.size();
}

size_t PendingServerReads(LPCWSTR name) {
  if (!IsPipePath(name)) return 0;
  std::lock_guard<std::mutex> lock(PipeMutex());
  auto it = Pipes().names.find(PipeKey(name));
  if (it == Pipes().names.end()) return 0;
  size_t reads = 0;
  for (const ServerEnd* server : it->second->instances) {
    if (server->channel) reads += server->channel->toServer.readers.size();
  }
  return reads;
}

size_t PipeInstancesTotal() {
  std::lock_guard<std::mutex> lock(PipeMutex());
  size_t total = 0;
  for (const auto& entry : Pipes().names) total += entry.second->instances.size();
  return total;
}

void SetPipeCreatedHook(PipeCreatedHook hook) {
  PipeCreatedHook old;
  std::lock_guard<std::mutex> lock(Log().mutex);
  old = std::move(Log().hook);
  Log().hook = std::move(hook);
}

}  // namespace sim

using sim::ClientEnd;
using sim::InstanceState;
using sim::PipeEnd;
using sim::ServerEnd;

namespace {

HANDLE CreateInstance(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                      DWORD inBufferSize) {
  if (sim::ShouldFail(sim::Fault::CreateNamedPipe)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t length = sim::Length(name);
  if (length >= sim::kCountedStringChars) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (length > sim::kMaxPipeNameChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  if (!sim::IsPipePath(name) || length == sim::kPipePrefixChars) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD knownOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  // PIPE_NOWAIT is not simulated: the module never uses it.
  const DWORD knownMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS;
  DWORD access = openMode & PIPE_ACCESS_DUPLEX;
  if (access == 0 || (openMode & ~knownOpen) != 0 || (pipeMode & ~knownMode) != 0 || maxInstances == 0 ||
      maxInstances > PIPE_UNLIMITED_INSTANCES ||
      ((pipeMode & PIPE_READMODE_MESSAGE) != 0 && (pipeMode & PIPE_TYPE_MESSAGE) == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto server = std::make_shared<ServerEnd>((openMode & FILE_FLAG_OVERLAPPED) != 0);
  server->access = access;
  server->outQuota = outBufferSize;
  server->inQuota = inBufferSize;
  server->messageType = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
  server->messageRead = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
  server->rejectRemote = (pipeMode & PIPE_REJECT_REMOTE_CLIENTS) != 0;

  std::lock_guard<std::mutex> lock(sim::PipeMutex());
  std::u16string key = sim::PipeKey(name);
  auto it = sim::Pipes().names.find(key);
  std::shared_ptr<sim::PipeName> entry;
  if (it != sim::Pipes().names.end()) {
    entry = it->second;
    if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0 || entry->instances.front()->access != access) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (entry->instances.size() >= entry->maxInstances) {
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    entry = std::make_shared<sim::PipeName>();
    entry->key = key;
    entry->maxInstances = maxInstances;
    sim::Pipes().names.emplace(key, entry);
  }
  entry->instances.push_back(server.get());
  server->name = entry;
  server->listenOrder = sim::Pipes().nextListenOrder++;
  sim::PipeCondition().notify_all();  // a listening instance: WaitNamedPipeW
  return sim::InsertHandle(server);
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes) {
  sim::NamedPipeCall call;
  if (name != nullptr) call.name = name;
  call.openMode = openMode;
  call.pipeMode = pipeMode;
  call.maxInstances = maxInstances;
  call.outBufferSize = outBufferSize;
  call.inBufferSize = inBufferSize;
  call.defaultTimeOut = defaultTimeOut;
  if (attributes != nullptr) {
    call.hasAttributes = true;
    call.attributesLength = attributes->nLength;
    call.inheritHandle = attributes->bInheritHandle;
    call.hasSecurityDescriptor = attributes->lpSecurityDescriptor != nullptr;
    call.securityDescriptorText = sim::DescriptorText(attributes->lpSecurityDescriptor);
  }
  HANDLE handle = CreateInstance(name, openMode, pipeMode, maxInstances, outBufferSize, inBufferSize);
  DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  call.error = error;
  sim::PipeCreatedHook hook;
  {
    std::lock_guard<std::mutex> lock(sim::Log().mutex);
    sim::Log().pipeCalls.push_back(call);
    hook = sim::Log().hook;
  }
  if (handle != INVALID_HANDLE_VALUE && hook) hook(handle, call.name);
  SetLastError(error);
  return handle;
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  std::shared_ptr<PipeEnd> end = sim::LookupPipe(pipe);
  if (!end) return sim::Fail(ERROR_INVALID_HANDLE);
  if (!end->isServer) return sim::Fail(ERROR_INVALID_FUNCTION);
  if (end->overlappedIo && overlapped == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  if (sim::ShouldFail(sim::Fault::ConnectNamedPipe)) return sim::Fail(ERROR_NOT_ENOUGH_MEMORY);
  ServerEnd* server = static_cast<ServerEnd*>(end.get());
  OVERLAPPED local{};
  OVERLAPPED* ov = overlapped != nullptr ? overlapped : &local;
  std::unique_lock<std::mutex> lock(sim::PipeMutex());
  sim::Begin(server, ov);
  switch (server->state) {
    case InstanceState::Connected:
      return sim::Fail(ERROR_PIPE_CONNECTED);
    case InstanceState::Closing:
      return sim::Fail(ERROR_NO_DATA);
    case InstanceState::Listening:
      // A connect while another is pending waits beside it, as on Wine.
      break;
    case InstanceState::Disconnected:
      server->state = InstanceState::Listening;
      server->listenOrder = sim::Pipes().nextListenOrder++;
      sim::PipeCondition().notify_all();  // WaitNamedPipeW
      break;
  }
  server->connects.push_back(sim::PendingConnect{ov, GetCurrentThreadId()});
  return sim::FinishLocked(lock, server, ov, overlapped != nullptr, nullptr);
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut) {
  if (name == nullptr || !sim::IsPipePath(name)) return sim::Fail(ERROR_INVALID_NAME);
  const std::u16string key = sim::PipeKey(name);
  auto listening = [&key] {
    auto it = sim::Pipes().names.find(key);
    if (it == sim::Pipes().names.end()) return false;
    for (sim::ServerEnd* s : it->second->instances) {
      if (s->state == InstanceState::Listening) return true;
    }
    return false;
  };
  const auto limit = std::chrono::milliseconds(timeOut == NMPWAIT_USE_DEFAULT_WAIT ? 50 : timeOut);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(sim::PipeMutex());
  for (;;) {
    if (sim::Pipes().names.find(key) == sim::Pipes().names.end()) return sim::Fail(ERROR_FILE_NOT_FOUND);
    if (listening()) return TRUE;
    if (timeOut == NMPWAIT_WAIT_FOREVER) {
      sim::PipeCondition().wait(lock);
    } else if (sim::PipeCondition().wait_until(lock, deadline) == std::cv_status::timeout && !listening()) {
      return sim::Fail(ERROR_SEM_TIMEOUT);
    }
  }
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  if (sim::ShouldFail(sim::Fault::DisconnectNamedPipe)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::shared_ptr<PipeEnd> end = sim::LookupPipe(pipe);
  if (!end) return sim::Fail(ERROR_INVALID_HANDLE);
  if (!end->isServer) return sim::Fail(ERROR_NOT_SUPPORTED);
  ServerEnd* server = static_cast<ServerEnd*>(end.get());
  std::shared_ptr<sim::Channel> gone;
  std::lock_guard<std::mutex> lock(sim::PipeMutex());
  switch (server->state) {
    case InstanceState::Listening:
      // As Wine does: a listening instance stays listening, its connect pending.
      return sim::Fail(ERROR_PIPE_LISTENING);
    case InstanceState::Disconnected:
      return sim::Fail(ERROR_PIPE_NOT_CONNECTED);
    case InstanceState::Connected:
    case InstanceState::Closing:
      break;
  }
  // Unread data of both sides is discarded; whatever waits fails.
  gone = std::move(server->channel);
  gone->disconnected = true;
  gone->server = nullptr;
  sim::FailDirectionLocked(gone->toClient, ERROR_PIPE_NOT_CONNECTED);
  sim::FailDirectionLocked(gone->toServer, ERROR_PIPE_NOT_CONNECTED);
  server->state = InstanceState::Disconnected;
  return TRUE;
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD) {
  std::shared_ptr<PipeEnd> end = sim::LookupPipe(pipe);
  if (!end) return sim::Fail(ERROR_INVALID_HANDLE);
  if (mode == nullptr) return TRUE;
  // Changing the handle's state needs write access (FILE_WRITE_ATTRIBUTES).
  if (!end->isServer && !sim::MaySetState(static_cast<ClientEnd*>(end.get())->desiredAccess)) {
    return sim::Fail(ERROR_ACCESS_DENIED);
  }
  if ((*mode & ~PIPE_READMODE_MESSAGE) != 0) return sim::Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(sim::PipeMutex());
  bool message = (*mode & PIPE_READMODE_MESSAGE) != 0;
  if (message && !end->messageType) return sim::Fail(ERROR_INVALID_PARAMETER);
  end->messageRead = message;
  return TRUE;
}

namespace {

// The state checks common to reads and writes; 0 when the end may go on.
DWORD ConnectionErrorLocked(PipeEnd* end) {
  if (end->isServer) {
    ServerEnd* server = static_cast<ServerEnd*>(end);
    if (server->state == InstanceState::Listening) return ERROR_PIPE_LISTENING;
    if (server->state == InstanceState::Disconnected) return ERROR_PIPE_NOT_CONNECTED;
    return 0;
  }
  if (!end->channel || end->channel->disconnected) return ERROR_PIPE_NOT_CONNECTED;
  return 0;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (sim::ShouldFail(sim::Fault::ReadFile)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (bytesRead != nullptr) *bytesRead = 0;
  std::shared_ptr<PipeEnd> end = sim::LookupPipe(file);
  // Only pipes are readable in the simulation.
  if (!end) return sim::Fail(ERROR_INVALID_HANDLE);
  if (end->overlappedIo && overlapped == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  if (end->isServer ? (static_cast<ServerEnd*>(end.get())->access & PIPE_ACCESS_INBOUND) == 0
                    : !sim::WantsRead(static_cast<ClientEnd*>(end.get())->desiredAccess)) {
    return sim::Fail(ERROR_ACCESS_DENIED);
  }
  if (buffer == nullptr && bytesToRead != 0) return sim::Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED local{};
  OVERLAPPED* ov = overlapped != nullptr ? overlapped : &local;
  std::unique_lock<std::mutex> lock(sim::PipeMutex());
  sim::Begin(end.get(), ov);
  if (DWORD error = ConnectionErrorLocked(end.get())) return sim::Fail(error);
  sim::Direction& in = sim::Incoming(end.get());
  BYTE* bytes = static_cast<BYTE*>(buffer);
  if (in.readers.empty()) {
    DWORD got = 0;
    DWORD error = sim::TakeDataLocked(in, bytes, bytesToRead, end->messageRead, &got);
    if (error != sim::kNoData) {
      sim::Complete(end.get(), ov, error, got);
      return sim::FinishLocked(lock, end.get(), ov, overlapped != nullptr, bytesRead);
    }
  }
  bool peerGone = end->isServer ? !end->channel->clientOpen : !end->channel->serverOpen;
  if (peerGone) return sim::Fail(ERROR_BROKEN_PIPE);
  in.readers.push_back(sim::PendingRead{ov, end.get(), bytes, bytesToRead, end->messageRead, GetCurrentThreadId()});
  return sim::FinishLocked(lock, end.get(), ov, overlapped != nullptr, bytesRead);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (sim::ShouldFail(sim::Fault::WriteFile)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (bytesWritten != nullptr) *bytesWritten = 0;
  std::shared_ptr<PipeEnd> end = sim::LookupPipe(file);
  // Only pipes are writable in the simulation.
  if (!end) return sim::Fail(ERROR_INVALID_HANDLE);
  if (end->overlappedIo && overlapped == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  if (end->isServer ? (static_cast<ServerEnd*>(end.get())->access & PIPE_ACCESS_OUTBOUND) == 0
                    : !sim::WantsWrite(static_cast<ClientEnd*>(end.get())->desiredAccess)) {
    return sim::Fail(ERROR_ACCESS_DENIED);
  }
  if (buffer == nullptr && bytesToWrite != 0) return sim::Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED local{};
  OVERLAPPED* ov = overlapped != nullptr ? overlapped : &local;
  std::unique_lock<std::mutex> lock(sim::PipeMutex());
  sim::Begin(end.get(), ov);
  if (DWORD error = ConnectionErrorLocked(end.get())) return sim::Fail(error);
  bool peerGone = end->isServer ? !end->channel->clientOpen : !end->channel->serverOpen;
  if (peerGone) return sim::Fail(ERROR_NO_DATA);
  if (bytesToWrite == 0 && !end->messageType) {
    sim::Complete(end.get(), ov, 0, 0);
    return sim::FinishLocked(lock, end.get(), ov, overlapped != nullptr, bytesWritten);
  }
  sim::Direction& out = sim::Outgoing(end.get());
  sim::Chunk chunk;
  const BYTE* bytes = static_cast<const BYTE*>(buffer);
  chunk.data.assign(bytes, bytes + sim::LimitedWriteBytes(bytesToWrite));
  chunk.writer = ov;
  chunk.writerOwner = end.get();
  chunk.writerThread = GetCurrentThreadId();
  out.chunks.push_back(std::move(chunk));
  sim::ServeReadersLocked(out);
  return sim::FinishLocked(lock, end.get(), ov, overlapped != nullptr, bytesWritten);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  if (sim::ShouldFail(sim::Fault::GetOverlappedResult)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (overlapped == nullptr) return sim::Fail(ERROR_INVALID_PARAMETER);
  // The handle counts only for a wait without an event, which is a wait on
  // the handle: the outcome of a completed operation stays readable after
  // its handle was closed.
  if (sim::IsPending(overlapped)) {
    if (!wait) return sim::Fail(ERROR_IO_INCOMPLETE);
    if (overlapped->hEvent == nullptr && !sim::LookupPipe(file)) return sim::Fail(ERROR_INVALID_HANDLE);
    std::unique_lock<std::mutex> lock(sim::PipeMutex());
    sim::PipeCondition().wait(lock, [overlapped] { return !sim::IsPending(overlapped); });
  }
  ULONG_PTR status = std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
  if (bytesTransferred != nullptr) {
    *bytesTransferred =
        static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load(std::memory_order_relaxed));
  }
  if (status == 0) return TRUE;
  return sim::Fail(static_cast<DWORD>(status & ~sim::kFailure));
}

BOOL CancelIo(HANDLE file) {
  if (sim::ShouldFail(sim::Fault::CancelIo)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::shared_ptr<PipeEnd> end = sim::LookupPipe(file);
  if (!end) return sim::Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(sim::PipeMutex());
  sim::CancelOwnLocked(end.get(), sim::Ending{GetCurrentThreadId(), ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED});
  return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size) {
  sim::SecurityDescriptorCall call;
  if (text != nullptr) call.text = text;
  call.revision = revision;
  auto finish = [&call](BOOL result, DWORD error) {
    call.succeeded = result != FALSE;
    {
      std::lock_guard<std::mutex> lock(sim::Log().mutex);
      sim::Log().descriptorCalls.push_back(call);
    }
    if (!result) SetLastError(error);
    return result;
  };
  if (sim::ShouldFail(sim::Fault::SecurityDescriptor)) return finish(FALSE, ERROR_NOT_ENOUGH_MEMORY);
  if (text == nullptr || descriptor == nullptr) return finish(FALSE, ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1) return finish(FALSE, ERROR_UNKNOWN_REVISION);
  if (!sim::IsValidSddl(text)) return finish(FALSE, ERROR_INVALID_PARAMETER);
  size_t chars = sim::Length(text);
  SIZE_T bytes = sizeof(sim::DescriptorBlock) + (chars + 1) * sizeof(WCHAR);
  void* block = LocalAlloc(LPTR, bytes);
  if (block == nullptr) return finish(FALSE, ERROR_NOT_ENOUGH_MEMORY);
  sim::DescriptorBlock* header = static_cast<sim::DescriptorBlock*>(block);
  std::memcpy(header->magic, sim::kDescriptorMagic, sizeof(sim::kDescriptorMagic));
  header->revision = revision;
  header->chars = static_cast<DWORD>(chars);
  std::memcpy(header + 1, text, (chars + 1) * sizeof(WCHAR));
  *descriptor = block;
  if (size != nullptr) *size = static_cast<ULONG>(bytes);
  return finish(TRUE, 0);
}
