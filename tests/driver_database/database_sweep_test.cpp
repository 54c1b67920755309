// Fault sweeps over opening a database and reading its hold time (native
// only): the 1st, 2nd, ... allocation, or injectable call of any kind, fails
// in turn until a run injects nothing. Each run gives a database or none, an
// item or none, and leaves nothing loaded, open or allocated, released in the
// module's order.
#include <gtest/gtest.h>

#include "driver_database_support.h"

namespace {

using namespace dbtest;

class DatabaseSweep : public DatabaseTest {
 protected:
  struct Outcome {
    bool fired;
    bool opened;
    bool item;
    bool clientNull;  // opened without a client handle
  };

  template <typename Arm>
  Outcome RunOnce(uint64_t n, Arm arm) {
    SCOPED_TRACE(::testing::Message() << "failing call " << n);
    qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
    Mark();
    sim::ResetFaults();
    arm(n);
    DriverDatabase* db = OpenDriverDatabase(kPrinter);
    LPVOID item = db != nullptr ? QueryDriverItem(db, HoldTimeItem) : nullptr;
    bool clientNull = db != nullptr && db->clientPrinter == nullptr;
    bool fired = sim::FaultFired();
    sim::ResetFaults();
    if (!fired) {
      EXPECT_NE(db, nullptr) << "the open failed with nothing injected";
      EXPECT_NE(item, nullptr) << "no item with nothing injected";
    }
    if (item != nullptr) {
      EXPECT_EQ(FirstDword(item), 7u);
      GlobalFree(item);
    }
    CloseDriverDatabase(db);
    ExpectAllGivenBack(before);
    return Outcome{fired, db != nullptr, item != nullptr, clientNull};
  }
};

TEST_F(DatabaseSweep, EachAllocationFailingInTurn) {
  // The driver information, the name copy, the client table and the record
  // are needed for the open; the item block for the item.
  const uint64_t kOpenAllocations = 4;
  uint64_t n = 1;
  for (; n < 50; ++n) {
    Outcome o = RunOnce(n, [](uint64_t k) { sim::FailNth(sim::Fault::Alloc, k); });
    if (!o.fired) {
      EXPECT_TRUE(o.item);
      break;
    }
    EXPECT_EQ(o.opened, n > kOpenAllocations) << "allocation " << n;
    EXPECT_FALSE(o.item) << "allocation " << n;
  }
  EXPECT_EQ(n, kOpenAllocations + 2) << "allocations of an open and a read";
}

TEST_F(DatabaseSweep, EachInjectableCallFailingInTurn) {
  uint64_t n = 1;
  bool anyFailed = false, anyClientNull = false;
  for (; n < 100; ++n) {
    Outcome o = RunOnce(n, [](uint64_t k) { sim::FailNthAny(k); });
    if (!o.fired) {
      EXPECT_TRUE(o.item);
      break;
    }
    anyFailed = anyFailed || !o.opened;
    anyClientNull = anyClientNull || o.clientNull;
  }
  EXPECT_LT(n, 100u) << "the sweep never ran out of injectable calls";
  // Open, two driver information calls, the loads, the system folder, the
  // client open and the allocations at least.
  EXPECT_GT(n, 10u);
  EXPECT_TRUE(anyFailed);
  EXPECT_TRUE(anyClientNull) << "a failed client open still gives a database";
}

// A load that fails once is tried again with the spooler's rights, so while
// the thread impersonates the client one failed load costs nothing.
TEST_F(DatabaseSweep, EachLoadFailingOnceAsTheClient) {
  sim::SetThreadImpersonatesClient(true);
  for (uint64_t n = 1; n <= 2; ++n) {
    Outcome o = RunOnce(n, [](uint64_t k) { sim::FailNth(sim::Fault::LoadLibrary, k); });
    EXPECT_TRUE(o.fired);
    EXPECT_TRUE(o.item) << "load " << n;
    EXPECT_TRUE(sim::ThreadImpersonatesClient());
  }
}

}  // namespace
