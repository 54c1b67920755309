#include "pproc/qvxpd/handshake/driver_database.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver_data_control.h"
#include "spooler_test.h"
#include "test_spooler.h"

namespace {

class DriverDatabaseOnPrinter : public qvxtest::SpoolerTest {};

TEST_F(DriverDatabaseOnPrinter, ReadsTheHoldTimeThroughTheDataModule) {
  qvxtest::DriverDataControl data;
  ASSERT_TRUE(data.Loaded());
  ASSERT_TRUE(TestSpooler_AddPrinter(TEXT("Hold Printer"), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"),
                                     data.DataFilePath().c_str()));
  data.SetHoldTime(TEXT("Hold Printer"), 7);
  DriverDatabase* db = OpenDriverDatabase(TEXT("Hold Printer"));
  ASSERT_NE(db, nullptr);
  LPVOID item = QueryDriverItem(db, HoldTimeItem);
  ASSERT_NE(item, nullptr);
  DWORD seconds = 0;
  std::memcpy(&seconds, item, sizeof(seconds));
  EXPECT_EQ(seconds, 7u);
  GlobalFree(item);
  CloseDriverDatabase(db);
  ASSERT_EQ(data.CallCount(), 2u);
  DriverDataCall first{};
  ASSERT_TRUE(data.GetCall(0, &first));
  EXPECT_EQ(first.item, HoldTimeItem);
  EXPECT_FALSE(first.bufferGiven);
  EXPECT_EQ(std::basic_string<WCHAR>(first.printerName), std::basic_string<WCHAR>(TEXT("Hold Printer")));
}

}  // namespace
