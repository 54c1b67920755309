// Reading an item (native only): the request the data module receives in
// both calls of the size protocol, and what each answer of the size query
// gives.
#include <gtest/gtest.h>

#include "driver_database_support.h"

namespace {

using namespace dbtest;

class QueryItem : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    before_ = qvxtest::CurrentOutstanding();
    db_ = OpenDriverDatabase(kPrinter);
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    CloseDriverDatabase(db_);
    ExpectAllGivenBack(before_);
    DatabaseTest::TearDown();
  }
  qvxtest::Outstanding before_;
  DriverDatabase* db_ = nullptr;
};

bool AllZero(const DriverDataCall& call, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (call.request[i] != 0) return false;
  }
  return true;
}

TEST_F(QueryItem, BothCallsReceiveTheSameRequest) {
  LPVOID item = QueryDriverItem(db_, HoldTimeItem);
  ASSERT_NE(item, nullptr);
  GlobalFree(item);
  std::vector<DriverDataCall> calls = Calls(data_);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_NE(db_->clientPrinter, nullptr);
  for (const DriverDataCall& call : calls) {
    EXPECT_EQ(call.item, HoldTimeItem);
    EXPECT_EQ(At<DWORD>(call, 0), 88u);
    EXPECT_EQ(At<DWORD>(call, 4), 2u);
    EXPECT_EQ(At<HANDLE>(call, 8), db_->clientPrinter);
    EXPECT_EQ(At<DWORD>(call, 48), 1u);
    EXPECT_NE(At<DWORD*>(call, 56), nullptr);
    EXPECT_EQ(At<LPWSTR>(call, 64), db_->printerName);
    EXPECT_EQ(WString(call.printerName), WString(kPrinter));
    // The fields the module is given no value in are zero.
    EXPECT_TRUE(AllZero(call, 16, 48)) << "offsets 16 to 47";
    EXPECT_TRUE(AllZero(call, 52, 56)) << "offsets 52 to 55";
    EXPECT_TRUE(AllZero(call, 72, 88)) << "offsets 72 to 87";
  }
  // The size query.
  EXPECT_EQ(calls[0].bufferSize, 0u);
  EXPECT_FALSE(calls[0].bufferGiven);
  EXPECT_EQ(calls[0].sizeNeededIn, 0u);
  EXPECT_EQ(calls[0].statusValueIn, 0u);
  // The read: the same request and values, not filled again in between (the
  // status value still holds what the module wrote into it).
  EXPECT_EQ(calls[1].bufferSize, 4u);
  EXPECT_TRUE(calls[1].bufferGiven);
  EXPECT_EQ(calls[1].sizeNeededIn, 4u);
  EXPECT_EQ(calls[1].statusValueIn, 2u);
  EXPECT_EQ(calls[1].requestAddress, calls[0].requestAddress);
  EXPECT_EQ(calls[1].sizeNeededAddress, calls[0].sizeNeededAddress);
  EXPECT_EQ(std::memcmp(calls[0].request, calls[1].request, sizeof(calls[0].request)), 0);
}

TEST_F(QueryItem, EveryQueryBuildsItsOwnRequest) {
  for (int i = 0; i < 2; ++i) {
    LPVOID item = QueryDriverItem(db_, HoldTimeItem);
    ASSERT_NE(item, nullptr);
    GlobalFree(item);
  }
  std::vector<DriverDataCall> calls = Calls(data_);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].statusValueIn, 0u) << "the status value starts at 0 in every query";
  EXPECT_EQ(calls[2].sizeNeededIn, 0u);
}

struct SizeQueryCase {
  const char* name;
  DWORD item;
  DWORD status;    // of the size query
  DWORD itemSize;  // that it reports
  bool gives;      // an item block
  friend void PrintTo(const SizeQueryCase& c, std::ostream* os) { *os << c.name; }
};

class SizeQuery : public QueryItem, public ::testing::WithParamInterface<SizeQueryCase> {};

// Only a status of 2 with a size of at least four bytes is an item; nothing
// else is read, and no block is taken for it.
TEST_P(SizeQuery, OnlyStatusTwoWithFourBytesOrMoreIsAnItem) {
  const SizeQueryCase& c = GetParam();
  data_.SetSizeQuery(c.status, c.itemSize);
  data_.SetHoldTime(kPrinter, 0x01020304);
  uint64_t allocations = sim::CallCount(sim::Fault::Alloc);
  qvxtest::Outstanding open = qvxtest::CurrentOutstanding();
  LPVOID item = QueryDriverItem(db_, c.item);
  std::vector<DriverDataCall> calls = Calls(data_);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].item, c.item);
  if (!c.gives) {
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(calls.size(), 1u) << "no read without an item";
    EXPECT_EQ(sim::CallCount(sim::Fault::Alloc), allocations) << "no block for no item";
    EXPECT_EQ(qvxtest::CurrentOutstanding(), open);
    return;
  }
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].item, c.item);
  EXPECT_EQ(calls[1].bufferSize, c.itemSize);
  EXPECT_EQ(sim::CallCount(sim::Fault::Alloc), allocations + 1);
  EXPECT_EQ(GlobalSize(item), c.itemSize);
  EXPECT_EQ(FirstDword(item), 0x01020304u);
  // Zero-filled: the module wrote only the four bytes of the hold time.
  const BYTE* bytes = static_cast<const BYTE*>(item);
  for (DWORD i = 4; i < c.itemSize; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  GlobalFree(item);
}

INSTANTIATE_TEST_SUITE_P(Answers, SizeQuery,
                         ::testing::Values(SizeQueryCase{"Status0", HoldTimeItem, 0, 4, false},
                                           SizeQueryCase{"Status1", HoldTimeItem, 1, 4, false},
                                           SizeQueryCase{"Status2", HoldTimeItem, 2, 4, true},
                                           SizeQueryCase{"Status3", HoldTimeItem, 3, 4, false},
                                           SizeQueryCase{"Status2Size16", HoldTimeItem, 2, 16, true},
                                           SizeQueryCase{"Status2Size0", HoldTimeItem, 2, 0, false},
                                           SizeQueryCase{"Status2Size1", HoldTimeItem, 2, 1, false},
                                           SizeQueryCase{"Status2Size3", HoldTimeItem, 2, 3, false},
                                           // The fixture knows no item 57: its size query gives 0.
                                           SizeQueryCase{"OtherItem", 57, 2, 4, false}),
                         [](const ::testing::TestParamInfo<SizeQueryCase>& info) { return info.param.name; });

TEST_F(QueryItem, NullDatabaseGivesNoItem) {
  EXPECT_EQ(QueryDriverItem(nullptr, HoldTimeItem), nullptr);
  EXPECT_EQ(data_.CallCount(), 0u);
}

}  // namespace
