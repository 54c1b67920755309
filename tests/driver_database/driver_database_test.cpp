// The hold time read through the printer driver's data module, natively and
// under Wine: the block the read gives back, whatever the read's status.
#include "pproc/qvxpd/handshake/driver_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver_data_control.h"
#include "spooler_test.h"
#include "test_spooler.h"

namespace {

// The status of the read is not looked at: the block comes back as the data
// module left it, zero-filled where it wrote nothing, and of the size the
// size query reported.
struct ReadCase {
  const char* name;
  DWORD status;
  bool writes;
  DWORD seconds;  // what the block's first four bytes hold
};

class FailingRead : public qvxtest::SpoolerTestWithParam<ReadCase> {};

TEST_P(FailingRead, GivesTheBlockAsTheModuleLeftIt) {
  const ReadCase& c = GetParam();
  qvxtest::DriverDataControl data;
  ASSERT_TRUE(data.Loaded());
  ASSERT_TRUE(TestSpooler_AddPrinter(TEXT("Read Printer"), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"),
                                     data.DataFilePath().c_str()));
  data.SetHoldTime(TEXT("Read Printer"), 7);
  data.SetSizeQuery(2, 8);
  data.SetRead(c.status, c.writes);
  DriverDatabase* db = OpenDriverDatabase(TEXT("Read Printer"));
  ASSERT_NE(db, nullptr);
  LPVOID item = QueryDriverItem(db, HoldTimeItem);
  CloseDriverDatabase(db);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(data.CallCount(), 2u) << "the size query and the read";
  EXPECT_EQ(GlobalSize(item), 8u);
  BYTE bytes[8] = {};
  std::memcpy(bytes, item, sizeof(bytes));
  DWORD seconds = 0;
  std::memcpy(&seconds, bytes, sizeof(seconds));
  EXPECT_EQ(seconds, c.seconds);
  for (size_t i = 4; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  GlobalFree(item);
}

INSTANTIATE_TEST_SUITE_P(Reads, FailingRead,
                         ::testing::Values(ReadCase{"Succeeds", 2, true, 7},
                                           ReadCase{"FailsWritingNothing", 0, false, 0},
                                           ReadCase{"FailsWithTooSmallWritingNothing", 122, false, 0},
                                           ReadCase{"FailsAfterWriting", 0, true, 7}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
