// Blocks are malloc'd and tracked by address. Freed blocks stay allocated in a
// quarantine for a while, so that a test can hand a freed record back: by
// default filled and refused by the readability probe; in the readable mode
// kept as they were and readable, as the platform's heap leaves most of a
// freed block, so that only what the code itself cleared is gone.
#include "sim_heap.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "sim_control.h"
#include "sim_kernel.h"

namespace {

constexpr size_t kQuarantineBlocks = 4096;

struct Block {
  size_t size;
  bool freed;
};

struct Heap {
  std::mutex mutex;
  std::map<uintptr_t, Block> blocks;  // live and quarantined
  std::deque<uintptr_t> quarantine;
  sim::HeapStats stats{};
  bool freedReadable = false;
  bool fillFreed = true;
  bool quarantined = true;
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // never destroyed: threads may free during exit
  return *heap;
}

void* Allocate(SIZE_T bytes) {
  if (sim::ShouldFail(sim::Fault::Alloc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The platform hands out a distinct block for 0 bytes as well.
  void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.blocks[reinterpret_cast<uintptr_t>(p)] = Block{bytes, false};
  h.stats.blocks++;
  h.stats.bytes += bytes;
  if (h.stats.blocks > h.stats.peakBlocks) h.stats.peakBlocks = h.stats.blocks;
  if (h.stats.bytes > h.stats.peakBytes) h.stats.peakBytes = h.stats.bytes;
  return p;
}

// Returns true when the block was live.
bool Release(void* p) {
  Heap& h = TheHeap();
  void* evicted = nullptr;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.blocks.find(reinterpret_cast<uintptr_t>(p));
    if (it == h.blocks.end() || it->second.freed) {
      h.stats.errors++;
      return false;
    }
    it->second.freed = true;
    h.stats.blocks--;
    h.stats.bytes -= it->second.size;
    if (!h.quarantined) {
      h.blocks.erase(it);
      evicted = p;
    } else {
      if (h.fillFreed && !h.freedReadable) std::memset(p, 0xDD, it->second.size);
      h.quarantine.push_back(it->first);
    }
    if (h.quarantine.size() > kQuarantineBlocks) {
      uintptr_t old = h.quarantine.front();
      h.quarantine.pop_front();
      h.blocks.erase(old);
      evicted = reinterpret_cast<void*>(old);
    }
  }
  std::free(evicted);
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*flags*/, SIZE_T bytes) { return Allocate(bytes); }

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  if (!Release(block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) {
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.blocks.find(reinterpret_cast<uintptr_t>(block));
  return (it == h.blocks.end() || it->second.freed) ? 0 : it->second.size;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalFree(HLOCAL block) { return GlobalFree(block); }

namespace sim {

HeapStats GetHeapStats() {
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.stats;
}

void ResetHeapPeak() {
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.stats.peakBlocks = h.stats.blocks;
  h.stats.peakBytes = h.stats.bytes;
}

void SetFreedBlocksReadable(bool on) {
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.freedReadable = on;
}

void SetFreedBlockQuarantine(bool on) {
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.quarantined = on;
}

void SetFreedBlockFill(bool on) {
  Heap& h = TheHeap();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.fillFreed = on;
}

bool IsReadable(const void* address, size_t bytes) {
  if (address == nullptr) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.blocks.upper_bound(a);
    if (it != h.blocks.begin()) {
      --it;
      size_t extent = it->second.size == 0 ? 1 : it->second.size;
      if (a >= it->first && a < it->first + extent) {
        return (!it->second.freed || h.freedReadable) && a + bytes <= it->first + extent;
      }
    }
  }
  // Not a heap block: ask the kernel whether the bytes are mapped.
  char scratch[64];
  size_t done = 0;
  while (done < bytes) {
    size_t chunk = bytes - done < sizeof(scratch) ? bytes - done : sizeof(scratch);
    iovec local{scratch, chunk};
    iovec remote{reinterpret_cast<void*>(a + done), chunk};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk)) return false;
    done += chunk;
  }
  return true;
}

}  // namespace sim
