// Base fixture: natively, every test must end with no heap block, handle or
// armed fault left over from it, and with no handle closed twice or closed
// with the wrong function. Under Wine the books are kept at the import tables
// of the module, the fixtures and the test program (see import_books.h): the
// heap blocks, handles, find handles, tokens, device contexts and module
// references that our code took, and the lowest free thread-local storage
// index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qvxtest {

struct Outstanding {
  uint64_t heapBlocks = 0;
  uint64_t heapErrors = 0;
  uint64_t handles = 0;
  uint64_t refusedCloses = 0;  // double closes, CloseHandle of a non-kernel handle
  uint64_t tlsIndex = 0;       // under Wine the lowest free thread-local storage index
  bool operator==(const Outstanding&) const = default;
};

// What is held now: the simulation's books natively, the platform's under Wine.
Outstanding CurrentOutstanding();
// Text that says what is outstanding, for failure messages.
std::string DescribeOutstanding();
// Under Wine the whole process's heap blocks and open handles (but events and
// threads), which the runtime and Wine move on their own: for a test in which
// nothing else runs (on the repeated pass, as the books). Natively the same as
// CurrentOutstanding.
Outstanding ProcessWideOutstanding();
std::string DescribeProcessWide();
// Disarms fault injection and clears the simulation's call counts.
void ResetSimulation();
bool IsNative();

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A test that closes a handle badly on purpose says how often.
  void ExpectRefusedCloses(uint64_t count) { before_.refusedCloses += count; }

 private:
  Outstanding before_;
};

template <typename Param>
class LeakCheckedTestWithParam : public LeakCheckedTest, public ::testing::WithParamInterface<Param> {};

}  // namespace qvxtest
