#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "sim_control.h"
#include "sim_handles.h"
#include "sim_kernel.h"

namespace {

thread_local DWORD lastError = 0;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<sim::Object>> objects;
  uintptr_t next = 0x1000;
  uint64_t counts[static_cast<size_t>(sim::HandleKind::Count)] = {};
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed
  return *table;
}

// A value no handle ever takes: the pseudo handle of the current process.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return 4242; }

BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read) {
  if (read != nullptr) *read = 0;
  if (process != kCurrentProcess || buffer == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!sim::IsReadable(address, size)) {
    SetLastError(299);  // ERROR_PARTIAL_COPY
    return FALSE;
  }
  std::memcpy(buffer, address, size);
  if (read != nullptr) *read = size;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<sim::Object> object = sim::LookupHandle(handle);
  if (!object || !sim::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object.use_count() == 1) object->OnClose();
  return TRUE;
}

namespace sim {

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.counts[static_cast<size_t>(object->kind)]++;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<Object> doomed;  // destroyed outside the lock
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  t.counts[static_cast<size_t>(it->second->kind)]--;
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

const char* HandleKindName(HandleKind kind) {
  static const char* const names[] = {"Event", "Thread", "Pipe", "File", "Find", "Printer", "Module", "Dc", "Token"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(HandleKind::Count), "one name per kind");
  return names[static_cast<size_t>(kind)];
}

uint64_t OutstandingHandles(HandleKind kind) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.counts[static_cast<size_t>(kind)];
}

uint64_t OutstandingHandlesTotal() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uint64_t total = 0;
  for (uint64_t c : t.counts) total += c;
  return total;
}

std::string DescribeOutstanding() {
  std::ostringstream out;
  HeapStats h = GetHeapStats();
  out << "heap blocks " << h.blocks << " (" << h.bytes << " bytes), heap errors " << h.errors;
  for (unsigned k = 0; k < static_cast<unsigned>(HandleKind::Count); ++k) {
    uint64_t n = OutstandingHandles(static_cast<HandleKind>(k));
    if (n != 0) out << ", " << HandleKindName(static_cast<HandleKind>(k)) << " handles " << n;
  }
  return out.str();
}

}  // namespace sim
