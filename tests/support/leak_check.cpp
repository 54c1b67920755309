#include "support/leak_check.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "support/import_books.h"
#endif

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_gdi.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_system.h"
#endif

namespace qvxtest {

#if defined(_WIN32)
namespace {

// The platform hands out the lowest free handle value, so open handles lie
// close together at the bottom: the count stops after this many free values
// in a row.
constexpr ULONG_PTR kFreeValuesToEnd = 256;

struct ProcessHeapBooks {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

// The process heap, where GlobalAlloc's blocks live (the C runtime's malloc
// has a heap of its own), block by block.
ProcessHeapBooks WalkProcessHeap() {
  ProcessHeapBooks books;
  HANDLE heap = GetProcessHeap();
  if (!HeapLock(heap)) return books;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
      books.blocks++;
      books.bytes += entry.cbData;
    }
  }
  HeapUnlock(heap);
  return books;
}

// The kind of object a handle names ("Event", "File", ...), as the system
// tells it; "" when it does not.
std::string HandleTypeName(HANDLE handle) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const Query query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return "";
  alignas(8) BYTE buffer[512] = {};
  ULONG length = 0;
  if (query(handle, 2 /* ObjectTypeInformation */, buffer, sizeof(buffer) - sizeof(WCHAR), &length) < 0) return "";
  const USHORT bytes = *reinterpret_cast<const USHORT*>(buffer);
  const WCHAR* name = *reinterpret_cast<WCHAR* const*>(buffer + sizeof(void*));
  std::string out;
  for (USHORT i = 0; name != nullptr && i < bytes / sizeof(WCHAR); ++i) out.push_back(static_cast<char>(name[i]));
  return out;
}

// Events and threads are left out: the C++ runtime keeps a pool of its own
// of both, one of each for every thread that ever ran at once with others,
// whose size follows the test's timing. (The simulation counts them exactly.)
bool IsCounted(HANDLE handle) {
  std::string type = HandleTypeName(handle);
  return type != "Event" && type != "Thread";
}

// GetProcessHandleCount answers 0 under Wine: the open handles are counted by
// asking after every value in turn.
uint64_t CountOpenHandles() {
  uint64_t open = 0;
  ULONG_PTR freeInARow = 0;
  for (ULONG_PTR value = 4; freeInARow < kFreeValuesToEnd; value += 4) {
    DWORD flags = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (GetHandleInformation(handle, &flags)) {
      if (IsCounted(handle)) open++;
      freeInARow = 0;
    } else {
      freeInARow++;
    }
  }
  return open;
}

// TlsAlloc hands out the lowest free index: one that a module's runtime takes
// and never gives back (its release does not) moves it up for good. The
// spooler may load and release a print processor for every job, and a
// process has 1088 indexes.
uint64_t LowestFreeTlsIndex() {
  DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  return index;
}

// The first pass over a program's tests makes what is made once and kept (the
// module loaded for the process, a fixture's first load, what the platform
// caches): only on a repeat (GTEST_REPEAT=2, as ctest runs the Wine tests) is
// every test held to leave the books as it found them.
std::atomic<int> iteration{0};
// Where the books stood at the start of the running test.
std::atomic<uint64_t> testMark{0};

class IterationWatch : public ::testing::EmptyTestEventListener {
  void OnTestIterationStart(const ::testing::UnitTest&, int number) override {
    iteration = number;
    books::Install();
    books::Rescan();
  }
};

const bool watching = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new IterationWatch);
  return true;
}();

std::string DescribeProcess() {
  ProcessHeapBooks heap = WalkProcessHeap();
  std::string text = "process heap blocks ";
  text.append(std::to_string(heap.blocks)).append(" (").append(std::to_string(heap.bytes));
  text.append(" bytes), open handles ").append(std::to_string(CountOpenHandles())).append(":");
  ULONG_PTR freeInARow = 0;
  for (ULONG_PTR value = 4; freeInARow < kFreeValuesToEnd; value += 4) {
    DWORD flags = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (!GetHandleInformation(handle, &flags)) {
      freeInARow++;
      continue;
    }
    freeInARow = 0;
    char number[32];
    std::snprintf(number, sizeof(number), " %#llx", static_cast<unsigned long long>(value));
    text.append(number).append("=").append(HandleTypeName(handle));
  }
  return text;
}

}  // namespace

// Under Windows the books of what our code took through its imports (see
// import_books.h), and the lowest free thread-local storage index, on the
// repeated pass.
static void MarkTestStart() { testMark = books::Mark(); }
Outstanding CurrentOutstanding() {
  books::Install();
  if (iteration.load() == 0) return Outstanding{};
  books::Held held = books::Current();
  return Outstanding{held.blocks, 0, held.Total(), 0, LowestFreeTlsIndex()};
}
std::string DescribeOutstanding() {
  std::string text = books::Describe(testMark.load());
  text.append("; lowest free thread-local storage index ").append(std::to_string(LowestFreeTlsIndex()));
  return text;
}
// The whole process: its heap's blocks and its open handles but events and
// threads, which the C++ runtime pools. Anything in the process moves them, the
// runtime and Wine on their own too: only for a test in which nothing else runs,
// and on the repeated pass.
Outstanding ProcessWideOutstanding() {
  if (iteration.load() == 0) return Outstanding{};
  return Outstanding{WalkProcessHeap().blocks, 0, CountOpenHandles(), 0, LowestFreeTlsIndex()};
}
std::string DescribeProcessWide() { return DescribeProcess(); }
void ResetSimulation() {}
bool IsNative() { return false; }
#else
Outstanding CurrentOutstanding() {
  sim::HeapStats heap = sim::GetHeapStats();
  return Outstanding{heap.blocks, heap.errors, sim::OutstandingHandlesTotal(), sim::HandleCloseErrors()};
}
std::string DescribeOutstanding() { return sim::DescribeOutstanding(); }
Outstanding ProcessWideOutstanding() { return CurrentOutstanding(); }
std::string DescribeProcessWide() { return DescribeOutstanding(); }
void ResetSimulation() {
  // No native test waits for a clock: time passes only while every thread waits.
  sim::SetSimulatedClock(true);
  sim::ResetFaults();
  sim::ClearSignalHolds();
  sim::ResetVersion();
  sim::SetTickOffset(0);
  sim::SetTickHook(nullptr);
  sim::ResetGdiRecord();
  sim::ResetSystem();
  sim::SetFreedBlocksReadable(false);
}
bool IsNative() { return true; }
#endif

void LeakCheckedTest::SetUp() {
  ResetSimulation();
#if defined(_WIN32)
  MarkTestStart();
#endif
  before_ = CurrentOutstanding();
}

// Under Windows a thread of ours may still be giving back what it took a
// moment after the test saw it done (a delivery of the test spooler that
// returns): the books are given a while to settle. What a test leaked stays.
static Outstanding SettledOutstanding(const Outstanding& expected) {
  Outstanding now = CurrentOutstanding();
#if defined(_WIN32)
  for (int tries = 0; tries < 200 && !(now == expected); ++tries) {
    Sleep(10);
    now = CurrentOutstanding();
  }
#else
  (void)expected;
#endif
  return now;
}

void LeakCheckedTest::TearDown() {
  ResetSimulation();
  Outstanding after = SettledOutstanding(before_);
  EXPECT_EQ(after.heapBlocks, before_.heapBlocks) << "heap blocks leaked: " << DescribeOutstanding();
  EXPECT_EQ(after.heapErrors, before_.heapErrors) << "bad frees: " << DescribeOutstanding();
  EXPECT_EQ(after.handles, before_.handles) << "handles leaked: " << DescribeOutstanding();
  EXPECT_EQ(after.refusedCloses, before_.refusedCloses)
      << "handles closed twice or with CloseHandle: " << DescribeOutstanding();
  EXPECT_EQ(after.tlsIndex, before_.tlsIndex)
      << "thread-local storage indexes taken and not given back: " << DescribeOutstanding();
}

}  // namespace qvxtest
