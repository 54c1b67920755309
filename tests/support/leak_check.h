// Base fixture: natively, every test must end with no heap block, handle or
// armed fault left over from it. Under Wine the platform keeps its own books,
// so the check is native only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qvxtest {

struct Outstanding {
  uint64_t heapBlocks = 0;
  uint64_t heapErrors = 0;
  uint64_t handles = 0;
  bool operator==(const Outstanding&) const = default;
};

// What the simulation holds now (all zero under Wine).
Outstanding CurrentOutstanding();
// Text that says what is outstanding, for failure messages.
std::string DescribeOutstanding();
// Disarms fault injection and clears the simulation's call counts.
void ResetSimulation();
bool IsNative();

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  Outstanding before_;
};

template <typename Param>
class LeakCheckedTestWithParam : public LeakCheckedTest, public ::testing::WithParamInterface<Param> {};

}  // namespace qvxtest
