// The hold time read through the printer driver's data module, natively and
// under Wine, where the client print library is Wine's own winspool.drv from
// the system folder: the database holds its loads while it is open and gives
// every one of them back when it closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver_data_control.h"
#include "pproc/qvxpd/handshake/driver_database.h"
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

}  // namespace
