#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "sim_control.h"
#include "sim_handles.h"
#include "sim_kernel.h"

namespace {

thread_local DWORD lastError = 0;

// Kernel handles take the lowest free value, as Wine's handle table does (the
// platform's comes back with the value closed last: after one close and one
// open both give the same value). The other kinds are pointers or handles of
// other tables on the platform, so they come from a range of their own that
// no kernel handle reaches.
constexpr uintptr_t kFirstKernelValue = 0x1000;
constexpr uintptr_t kFirstOtherValue = 0x40000000;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<sim::Object>> objects;
  std::set<uintptr_t> freeKernelValues;  // below nextKernel
  uintptr_t nextKernel = kFirstKernelValue;
  uintptr_t nextOther = kFirstOtherValue;
  uint64_t counts[static_cast<size_t>(sim::HandleKind::Count)] = {};
  uint64_t closeErrors = 0;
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

namespace {

// Whether the value was once given to a kernel object and names none now.
bool IsClosedKernelValue(HandleTable& t, uintptr_t value) {
  return value >= kFirstKernelValue && value < t.nextKernel && value % 4 == 0 && t.objects.count(value) == 0;
}

// A close that the platform refuses: a handle closed before (a double close),
// or one of a kind CloseHandle does not close. Either is a defect of the
// caller, which the leak check reports.
BOOL RefuseClose(bool defect) {
  if (defect) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.closeErrors++;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace

BOOL CloseHandle(HANDLE handle) {
  if (handle == kCurrentProcess) return TRUE;
  std::shared_ptr<sim::Object> object = sim::LookupHandle(handle);
  if (!object) {
    HandleTable& t = Table();
    bool closedBefore = false;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      closedBefore = IsClosedKernelValue(t, reinterpret_cast<uintptr_t>(handle));
    }
    return RefuseClose(closedBefore);
  }
  if (!sim::IsKernelKind(object->kind)) return RefuseClose(true);
  if (!sim::RemoveHandle(handle)) return RefuseClose(true);
  if (object.use_count() == 1) object->OnClose();
  return TRUE;
}

namespace sim {

bool IsKernelKind(HandleKind kind) {
  return kind == HandleKind::Event || kind == HandleKind::Thread || kind == HandleKind::Pipe ||
         kind == HandleKind::File;
}

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = 0;
  if (!IsKernelKind(object->kind)) {
    value = t.nextOther;
    t.nextOther += 16;
  } else if (!t.freeKernelValues.empty()) {
    value = *t.freeKernelValues.begin();
    t.freeKernelValues.erase(t.freeKernelValues.begin());
  } else {
    value = t.nextKernel;
    t.nextKernel += 4;
  }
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
  if (IsKernelKind(it->second->kind)) t.freeKernelValues.insert(it->first);
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

uint64_t HandleCloseErrors() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.closeErrors;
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
  out << "heap blocks " << h.blocks << " (" << h.bytes << " bytes), heap errors " << h.errors << ", refused closes "
      << HandleCloseErrors();
  for (unsigned k = 0; k < static_cast<unsigned>(HandleKind::Count); ++k) {
    uint64_t n = OutstandingHandles(static_cast<HandleKind>(k));
    if (n != 0) out << ", " << HandleKindName(static_cast<HandleKind>(k)) << " handles " << n;
  }
  return out.str();
}

}  // namespace sim
