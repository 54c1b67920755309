// Opening and closing a driver database (native only): every way the open
// can fail leaves nothing loaded or open, a database that opens holds its
// data module, client library and client handle, and closing gives them back
// in the module's order.
#include <gtest/gtest.h>

#include "driver_database_support.h"
#include "pproc/qvxpd/module_export.h"

namespace {

using namespace dbtest;
using Mode = qvxtest::DriverDataControl::DataModuleMode;

struct OpenCase {
  const char* name;
  void (*arrange)(qvxtest::DriverDataControl& data);
  const WCHAR* printer;
  bool opens;
  size_t dataAttaches;      // loads of the data module that took
  size_t dataLoadFailures;  // refused loads of the data file
  size_t clientAttaches;    // loads of winspool.drv
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

void Nothing(qvxtest::DriverDataControl&) {}

const OpenCase kOpenCases[] = {
    {"NullName", Nothing, nullptr, false, 0, 0, 0},
    {"UnknownPrinter", Nothing, TEXT("No Such Printer"), false, 0, 0, 0},
    {"PrinterOpenRefused",
     [](qvxtest::DriverDataControl&) {
       TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerOpenFails, ERROR_ACCESS_DENIED);
     },
     kPrinter, false, 0, 0, 0},
    {"DriverInfoRefused",
     [](qvxtest::DriverDataControl&) {
       TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerGetPrinterDriverFails, ERROR_ACCESS_DENIED);
     },
     kPrinter, false, 0, 0, 0},
    {"DriverInfoReadFails",
     [](qvxtest::DriverDataControl&) { TestSpooler_FailNth(TestSpoolerGetPrinterDriver, 2, ERROR_ACCESS_DENIED); },
     kPrinter, false, 0, 0, 0},
    {"NoDataFile",
     [](qvxtest::DriverDataControl&) {
       TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), nullptr);
     },
     kPrinter, false, 0, 0, 0},
    {"DataFileMissing",
     [](qvxtest::DriverDataControl&) {
       TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), TEXT("C:\\Drivers\\MISSING.DLL"));
     },
     kPrinter, false, 0, 2, 0},
    {"DataFileRefusedEvenToTheSpooler", [](qvxtest::DriverDataControl& d) { d.SetDataModuleMode(Mode::FailAlways); },
     kPrinter, false, 0, 2, 0},
    {"DataFileWithoutAccessEntry", [](qvxtest::DriverDataControl& d) { d.SetDataModuleMode(Mode::WithoutExport); },
     kPrinter, false, 1, 0, 0},
    {"NoClientLibraryInTheSystemFolder",
     [](qvxtest::DriverDataControl&) { sim::SetSystemDirectory(u"C:\\Windows\\elsewhere"); }, kPrinter, false, 1, 0, 0},
    {"Complete", Nothing, kPrinter, true, 1, 0, 1},
};

class OpenDatabase : public DatabaseTestWithParam<OpenCase> {};

TEST_P(OpenDatabase, GivesADatabaseOrNothingAndLeavesNothingBehind) {
  const OpenCase& c = GetParam();
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  c.arrange(data_);
  DriverDatabase* db = OpenDriverDatabase(c.printer);
  ASSERT_EQ(db != nullptr, c.opens);
  if (db != nullptr) {
    // Only the client handle stays open: the spooler's own handle served the open.
    EXPECT_EQ(TestSpooler_OpenHandleCount(), db->clientPrinter != nullptr ? 1u : 0u);
    LPVOID item = QueryDriverItem(db, HoldTimeItem);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(FirstDword(item), 7u);
    GlobalFree(item);
    CloseDriverDatabase(db);
  }
  EXPECT_EQ(Count(sim::LoaderEventKind::Attach, data_.DataFilePath()), c.dataAttaches);
  EXPECT_EQ(Count(sim::LoaderEventKind::LoadFailed, data_.DataFilePath()) +
                Count(sim::LoaderEventKind::LoadFailed, u"C:\\Drivers\\MISSING.DLL"),
            c.dataLoadFailures);
  EXPECT_EQ(Count(sim::LoaderEventKind::Attach, clientPath_), c.clientAttaches);
  EXPECT_EQ(Count(sim::LoaderEventKind::Detach, data_.DataFilePath()), c.dataAttaches) << "unloaded again";
  EXPECT_EQ(Count(sim::LoaderEventKind::Detach, clientPath_), c.clientAttaches) << "unloaded again";
  ExpectAllGivenBack(before);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDatabase, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

class DatabaseRecord : public DatabaseTest {};

TEST_F(DatabaseRecord, HoldsTheDataModuleTheClientLibraryAndTheClientHandle) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  WCHAR name[] = TEXT("hold printer");  // found without regard to case
  DriverDatabase* db = OpenDriverDatabase(name);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->tag, 56u);
  EXPECT_EQ(db->dataModule, sim::LoadedModule(data_.DataFilePath()));
  EXPECT_EQ(sim::ModuleReferences(data_.DataFilePath()), 1u);
  EXPECT_EQ(db->access,
            reinterpret_cast<DatabaseAccessProc>(FindModuleExport(db->dataModule, "KVD_Access2RootDataBase")));
  ASSERT_NE(db->printerName, nullptr);
  EXPECT_NE(db->printerName, name) << "the database keeps a copy of its own";
  EXPECT_EQ(WString(db->printerName), WString(name));
  name[0] = TEXT('X');
  EXPECT_EQ(WString(db->printerName), WString(TEXT("hold printer")));
  std::vector<qvxtest::DriverDataControl::ClientOpen> opens = qvxtest::DriverDataControl::ClientOpens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].name, db->printerName) << "opened with the database's copy of the name";
  EXPECT_TRUE(opens[0].defaultsNull);
  EXPECT_EQ(db->clientPrinter, opens[0].printer);
  EXPECT_TRUE(TestSpooler_IsOpenHandle(db->clientPrinter));
  ASSERT_NE(db->clientTable, nullptr);
  EXPECT_EQ(db->clientTable->tag, 80u);
  EXPECT_EQ(db->clientTable->module, sim::LoadedModule(clientPath_));
  EXPECT_EQ(sim::ModuleReferences(clientPath_), 1u);
  EXPECT_EQ(db->reserved, nullptr);
  HANDLE client = db->clientPrinter;

  CloseDriverDatabase(db);
  std::vector<qvxtest::DriverDataControl::ClientClose> closes = qvxtest::DriverDataControl::ClientCloses();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].printer, client);
  ExpectAllGivenBack(before);
}

TEST_F(DatabaseRecord, EachOpenLoadsAndOpensAnew) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  DriverDatabase* first = OpenDriverDatabase(kPrinter);
  DriverDatabase* second = OpenDriverDatabase(kPrinter);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(sim::ModuleReferences(data_.DataFilePath()), 2u);
  EXPECT_EQ(sim::ModuleReferences(clientPath_), 2u);
  EXPECT_NE(first->clientPrinter, second->clientPrinter);
  EXPECT_NE(first->clientTable, second->clientTable);
  CloseDriverDatabase(first);
  EXPECT_EQ(sim::ModuleReferences(data_.DataFilePath()), 1u);
  EXPECT_EQ(sim::ModuleReferences(clientPath_), 1u);
  EXPECT_TRUE(TestSpooler_IsOpenHandle(second->clientPrinter));
  LPVOID item = QueryDriverItem(second, HoldTimeItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(FirstDword(item), 7u);
  CloseDriverDatabase(second);
  // The item block does not depend on the database.
  EXPECT_EQ(FirstDword(item), 7u);
  GlobalFree(item);
  ExpectAllGivenBack(before);
}

TEST_F(DatabaseRecord, ClientOpenThatFailsGivesTheModuleANullHandle) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  data_.SetClientOpenFails(true);
  DriverDatabase* db = OpenDriverDatabase(kPrinter);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->clientPrinter, nullptr);
  EXPECT_EQ(qvxtest::DriverDataControl::ClientOpens().size(), 1u) << "the open was tried";
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
  LPVOID item = QueryDriverItem(db, HoldTimeItem);
  ASSERT_NE(item, nullptr);
  GlobalFree(item);
  std::vector<DriverDataCall> calls = Calls(data_);
  ASSERT_EQ(calls.size(), 2u);
  for (const DriverDataCall& call : calls) EXPECT_EQ(At<HANDLE>(call, 8), nullptr);
  CloseDriverDatabase(db);
  EXPECT_TRUE(qvxtest::DriverDataControl::ClientCloses().empty()) << "no handle to close";
  ExpectAllGivenBack(before);
}

// The data file is loaded with the spooler's rights when the client's are not
// enough: the client's identity is taken up again afterwards.
TEST_F(DatabaseRecord, DataFileLoadsOnlyWithTheSpoolersRights) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  data_.SetDataModuleMode(Mode::FailUnderClient);
  sim::SetThreadImpersonatesClient(true);
  DriverDatabase* db = OpenDriverDatabase(kPrinter);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(sim::ThreadImpersonatesClient());
  EXPECT_EQ(sim::GetIdentityCounts().reverts, 1u);
  EXPECT_EQ(sim::GetIdentityCounts().impersonations, 1u);
  std::vector<sim::LoaderEvent> dataLoads;
  for (const sim::LoaderEvent& e : Events()) {
    if (e.path == data_.DataFilePath() &&
        (e.kind == sim::LoaderEventKind::Load || e.kind == sim::LoaderEventKind::LoadFailed)) {
      dataLoads.push_back(e);
    }
  }
  ASSERT_EQ(dataLoads.size(), 2u);
  EXPECT_EQ(dataLoads[0].kind, sim::LoaderEventKind::LoadFailed);
  EXPECT_TRUE(dataLoads[0].asClient);
  EXPECT_EQ(dataLoads[1].kind, sim::LoaderEventKind::Load);
  EXPECT_FALSE(dataLoads[1].asClient);
  LPVOID item = QueryDriverItem(db, HoldTimeItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(FirstDword(item), 7u);
  GlobalFree(item);
  CloseDriverDatabase(db);
  ExpectAllGivenBack(before);
}

TEST_F(DatabaseRecord, DataFileRefusedEvenWithTheSpoolersRights) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  data_.SetDataModuleMode(Mode::FailAlways);
  sim::SetThreadImpersonatesClient(true);
  EXPECT_EQ(OpenDriverDatabase(kPrinter), nullptr);
  EXPECT_TRUE(sim::ThreadImpersonatesClient()) << "the client's identity is taken up again";
  EXPECT_EQ(sim::GetIdentityCounts().reverts, 1u);
  EXPECT_EQ(sim::GetIdentityCounts().impersonations, 1u);
  std::vector<sim::LoaderEvent> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, sim::LoaderEventKind::LoadFailed);
  EXPECT_TRUE(events[0].asClient);
  EXPECT_EQ(events[1].kind, sim::LoaderEventKind::LoadFailed);
  EXPECT_FALSE(events[1].asClient);
  ExpectAllGivenBack(before);
}

class CloseDatabase : public DatabaseTest {};

TEST_F(CloseDatabase, NullIsLeftAlone) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  CloseDriverDatabase(nullptr);
  EXPECT_EQ(qvxtest::CurrentOutstanding(), before);
  EXPECT_TRUE(Events().empty());
}

// A record without its tag is neither read nor released: the module is not
// asked and nothing is unloaded, closed or freed.
TEST_F(CloseDatabase, RecordWithAWrongTagIsLeftAlone) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  DriverDatabase* db = OpenDriverDatabase(kPrinter);
  ASSERT_NE(db, nullptr);
  qvxtest::Outstanding open = qvxtest::CurrentOutstanding();
  Mark();
  for (DWORD tag : {0u, 55u, 57u, 80u, 0x14B51u}) {
    SCOPED_TRACE(tag);
    db->tag = tag;
    EXPECT_EQ(QueryDriverItem(db, HoldTimeItem), nullptr);
    CloseDriverDatabase(db);
    EXPECT_EQ(qvxtest::CurrentOutstanding(), open);
    // Stop at the first release: the record may be gone.
    ASSERT_EQ(sim::ModuleReferences(data_.DataFilePath()), 1u);
    ASSERT_EQ(sim::ModuleReferences(clientPath_), 1u);
    ASSERT_TRUE(TestSpooler_IsOpenHandle(db->clientPrinter));
  }
  EXPECT_EQ(data_.CallCount(), 0u);
  EXPECT_TRUE(Events().empty());
  db->tag = 56;
  CloseDriverDatabase(db);
  ExpectAllGivenBack(before);
}

}  // namespace
