/*
 * Keeps the system folder path, a count of queries for it and a list of message boxes in one
 * shared record under a mutex. GetSystemDirectoryW and MessageBoxW, the platform calls, read or
 * add to that record. The functions in namespace sim set the path, read back what was recorded and
 * put the record back to its starting state.
 */
#include "sim_system.h"

#include <mutex>

#include "sim_control.h"
#include "sim_control_system.h"
#include "sim_kernel.h"

namespace sim {
namespace {

const char16_t* const kDefaultSystemDirectory = u"C:\\Windows\\system32";

struct SystemState {
  std::mutex mutex;
  std::u16string systemDirectory = kDefaultSystemDirectory;
  unsigned queries = 0;
  std::vector<MessageBoxRecord> boxes;
};

// Allocated on first use and not deleted, so calls made while static objects are being destroyed
// still find it.
SystemState& State() {
  static SystemState* state = new SystemState;
  return *state;
}

}  // namespace

void SetSystemDirectory(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().systemDirectory = path;
}

std::u16string SystemDirectory() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().systemDirectory;
}

unsigned SystemDirectoryQueries() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().queries;
}

std::vector<MessageBoxRecord> MessageBoxes() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().boxes;
}

void ResetSystem() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().systemDirectory = kDefaultSystemDirectory;
  State().queries = 0;
  State().boxes.clear();
}

}  // namespace sim

// As the platform: the length without the terminator when it fits, else the
// size needed with the terminator (and nothing written); 0 on failure.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  std::u16string path;
  {
    std::lock_guard<std::mutex> lock(sim::State().mutex);
    // Counted before the injected failure is tested, so failed calls and size queries count too.
    sim::State().queries++;
    path = sim::State().systemDirectory;
  }
  if (sim::ShouldFail(sim::Fault::GetSystemDirectory)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT length = static_cast<UINT>(path.size());
  // The default path has 19 characters: a size of 19 returns 20, a size of 20 copies the path and
  // returns 19.
  if (buffer == nullptr || size <= length) return length + 1;
  for (UINT i = 0; i < length; ++i) buffer[i] = path[i];
  buffer[length] = 0;
  return length;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // The flag tells a null caption from one that really reads "<null>".
  sim::MessageBoxRecord record{text == nullptr ? u"" : text, caption == nullptr ? u"<null>" : caption, type,
                               caption == nullptr, owner};
  std::lock_guard<std::mutex> lock(sim::State().mutex);
  sim::State().boxes.push_back(std::move(record));
  return IDOK;
}
