#include "support/leak_check.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_gdi.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_system.h"
#endif

namespace qvxtest {

#if defined(_WIN32)
Outstanding CurrentOutstanding() { return Outstanding{}; }
std::string DescribeOutstanding() { return "(not tracked under Windows)"; }
void ResetSimulation() {}
bool IsNative() { return false; }
#else
Outstanding CurrentOutstanding() {
  sim::HeapStats heap = sim::GetHeapStats();
  return Outstanding{heap.blocks, heap.errors, sim::OutstandingHandlesTotal()};
}
std::string DescribeOutstanding() { return sim::DescribeOutstanding(); }
void ResetSimulation() {
  sim::ResetFaults();
  sim::ClearSignalHolds();
  sim::ResetVersion();
  sim::SetTickOffset(0);
  sim::SetTickHook(nullptr);
  sim::ResetGdiRecord();
  sim::ResetSystem();
}
bool IsNative() { return true; }
#endif

void LeakCheckedTest::SetUp() {
  ResetSimulation();
  before_ = CurrentOutstanding();
}

void LeakCheckedTest::TearDown() {
  ResetSimulation();
  Outstanding after = CurrentOutstanding();
  EXPECT_EQ(after.heapBlocks, before_.heapBlocks) << "heap blocks leaked: " << DescribeOutstanding();
  EXPECT_EQ(after.heapErrors, before_.heapErrors) << "bad frees: " << DescribeOutstanding();
  EXPECT_EQ(after.handles, before_.handles) << "handles leaked: " << DescribeOutstanding();
}

}  // namespace qvxtest
