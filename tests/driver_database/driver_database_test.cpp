// The hold time read through the printer driver's data module, natively and
// under Wine, where the client print library is Wine's own winspool.drv from
// the system folder: the database holds its loads while it is open and gives
// every one of them back when it closes.
#include "pproc/qvxpd/handshake/driver_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver_data_control.h"
#include "spooler_test.h"
#include "test_spooler.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_loader.h"
#endif

namespace {

using WString = std::basic_string<WCHAR>;

// The client print library the module loads: winspool.drv in the system folder.
WString ClientLibraryPath() {
  WCHAR folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return WString(folder, length) + TEXT("\\winspool.drv");
}

// Whether a module of that path is loaded in the process.
bool Loaded(const WString& path) {
#if defined(_WIN32)
  return GetModuleHandleW(path.c_str()) != nullptr;
#else
  return sim::ModuleReferences(path) > 0;
#endif
}

class DriverDatabaseOnPrinter : public qvxtest::SpoolerTest {};

TEST_F(DriverDatabaseOnPrinter, ReadsTheHoldTimeThroughTheDataModule) {
  qvxtest::DriverDataControl data;
  ASSERT_TRUE(data.Loaded());
  ASSERT_TRUE(TestSpooler_AddPrinter(TEXT("Hold Printer"), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"),
                                     data.DataFilePath().c_str()));
  data.SetHoldTime(TEXT("Hold Printer"), 7);
  const WString client = ClientLibraryPath();
  ASSERT_FALSE(Loaded(client)) << "nothing else in the test program loads the client print library";

  DriverDatabase* db = OpenDriverDatabase(TEXT("Hold Printer"));
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(Loaded(client));
  ASSERT_NE(db->clientTable, nullptr);
  WCHAR loadedFrom[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(db->clientTable->module, loadedFrom, MAX_PATH), 0u);
  EXPECT_EQ(_wcsicmp(loadedFrom, client.c_str()), 0) << "winspool.drv from the system folder";

  LPVOID item = QueryDriverItem(db, HoldTimeItem);
  ASSERT_NE(item, nullptr);
  DWORD seconds = 0;
  std::memcpy(&seconds, item, sizeof(seconds));
  EXPECT_EQ(seconds, 7u);
  GlobalFree(item);
  HANDLE clientPrinter = db->clientPrinter;
  CloseDriverDatabase(db);

  ASSERT_EQ(data.CallCount(), 2u);
  for (DWORD i = 0; i < 2; ++i) {
    DriverDataCall call{};
    ASSERT_TRUE(data.GetCall(i, &call));
    EXPECT_EQ(call.item, HoldTimeItem);
    EXPECT_EQ(call.bufferGiven, i == 1);
    EXPECT_EQ(call.clientPrinter, clientPrinter);
    EXPECT_EQ(WString(call.printerName), WString(TEXT("Hold Printer")));
  }

  EXPECT_FALSE(Loaded(client)) << "winspool.drv is unloaded";
  // The control holds a reference of its own; without it no load is left.
  data.ReleaseHold();
  EXPECT_FALSE(Loaded(data.DataFilePath())) << "the data module is unloaded";
}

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
