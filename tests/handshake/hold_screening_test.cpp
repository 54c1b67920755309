// Which jobs are held: one row per way through the screening, checking what
// was opened, which data module was loaded, whether the job was announced on
// the pipe and whether it was paused. Native: the simulation's loader and pipe
// records tell what happened.
#include <gtest/gtest.h>

#include "hold_test_support.h"
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_pipes.h"
#include "scan/control_language_scan_cases.h"

namespace {

using holdtest::HeldJob;
using holdtest::HoldThread;
using holdtest::WString;

// ReadFails: the data module's read of the hold time fails and writes nothing;
// ReadFailsAfterWriting: it fails after writing the hold time.
enum class Database { Fixture, NoDataFile, MissingModule, NoHoldItem, ReadFails, ReadFailsAfterWriting };
enum class Data { None, Maintenance, MaintenanceLengthZero, PlainHeader };
enum class Opened { No, TriedNone, Yes };

struct ScreenCase {
  const char* name;
  bool nullRecord;
  DWORD attributes;
  const WCHAR* port;
  bool openFails;  // the spooler refuses every open of the printer
  Database database;
  DWORD holdSeconds;
  Data data;
  // What the handshake did.
  bool bidiAsked;  // the printer's information was read
  Opened opened;
  bool held;  // announced on the pipe and paused
};

constexpr DWORD kLocal = PRINTER_ATTRIBUTE_LOCAL;
constexpr DWORD kBidi = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;

const ScreenCase kScreening[] = {
    {"NullRecord", true, kLocal, TEXT("USB001"), false, Database::Fixture, 2, Data::None, false, Opened::No, false},
    {"BidiPort", false, kBidi, TEXT("USB001"), false, Database::Fixture, 2, Data::None, true, Opened::No, false},
    {"BidiUncPort", false, kBidi, TEXT("\\\\server\\queue"), false, Database::Fixture, 2, Data::None, true, Opened::Yes,
     true},
    {"PrinterCannotBeOpened", false, kBidi, TEXT("USB001"), true, Database::Fixture, 2, Data::None, false,
     Opened::TriedNone, false},
    {"NoDataFile", false, kLocal, TEXT("USB001"), false, Database::NoDataFile, 2, Data::None, true, Opened::TriedNone,
     false},
    {"DataModuleMissing", false, kLocal, TEXT("USB001"), false, Database::MissingModule, 2, Data::None, true,
     Opened::TriedNone, false},
    {"NoHoldTimeItem", false, kLocal, TEXT("USB001"), false, Database::NoHoldItem, 2, Data::None, true, Opened::Yes,
     false},
    {"HoldTimeZero", false, kLocal, TEXT("USB001"), false, Database::Fixture, 0, Data::None, true, Opened::Yes, false},
    // The read's status is not looked at: what it wrote decides.
    {"HoldTimeReadFails", false, kLocal, TEXT("USB001"), false, Database::ReadFails, 2, Data::None, true, Opened::Yes,
     false},
    {"HoldTimeReadFailsAfterWriting", false, kLocal, TEXT("USB001"), false, Database::ReadFailsAfterWriting, 2,
     Data::None, true, Opened::Yes, true},
    {"MaintenanceHeader", false, kLocal, TEXT("USB001"), false, Database::Fixture, 2, Data::Maintenance, true,
     Opened::Yes, false},
    {"MaintenanceHeaderWithHoldTimeZero", false, kLocal, TEXT("USB001"), false, Database::Fixture, 0, Data::Maintenance,
     true, Opened::Yes, false},
    // A length of 0 gives no data: the header is not looked at.
    {"MaintenanceHeaderOfLengthZero", false, kLocal, TEXT("USB001"), false, Database::Fixture, 2,
     Data::MaintenanceLengthZero, true, Opened::Yes, true},
    {"PrintJobHeader", false, kLocal, TEXT("USB001"), false, Database::Fixture, 2, Data::PlainHeader, true, Opened::Yes,
     true},
    {"PlainHold", false, kLocal, TEXT("USB001"), false, Database::Fixture, 2, Data::None, true, Opened::Yes, true},
};

class Screening : public holdtest::HoldTestWithParam<ScreenCase> {};

TEST_P(Screening, OpensLoadsAnnouncesAndPausesWhatTheRowSays) {
  const ScreenCase& c = GetParam();
  WString printer = holdtest::UniquePrinterName(c.name);
  const WCHAR* dataFile = data_.DataFilePath().c_str();
  const std::u16string missing = u"C:\\Drivers\\NOWHERE.DLL";
  if (c.database == Database::NoDataFile) dataFile = nullptr;
  if (c.database == Database::MissingModule) dataFile = missing.c_str();
  ASSERT_TRUE(TestSpooler_AddPrinter(printer.c_str(), c.attributes, c.port, dataFile));
  data_.SetHoldTime(printer.c_str(), c.holdSeconds);
  if (c.database == Database::NoHoldItem) data_.SetSizeQuery(1, 4);
  if (c.database == Database::ReadFails) data_.SetRead(0, false);
  if (c.database == Database::ReadFailsAfterWriting) data_.SetRead(0, true);

  HeldJob job(printer, 5100);
  ASSERT_TRUE(job.opened());
  if (c.openFails) {
    ASSERT_TRUE(TestSpooler_SetPrinterSwitch(printer.c_str(), TestSpoolerOpenFails, ERROR_ACCESS_DENIED));
  }
  const std::string maintenance = qvxtest::Header({"ControlMode=Driver", "$JobType=Mnt", "QKLEND"});
  const std::string plain = qvxtest::Header({"ControlMode=Driver", "$JobType=Print", "QKLEND"});
  std::function<void()> body = holdtest::Handshake(job);
  if (c.nullRecord) body = [] { RunStatusHandshake(nullptr, nullptr, 0); };
  if (c.data == Data::Maintenance) body = holdtest::HandshakeWithData(job, maintenance, maintenance.size());
  if (c.data == Data::MaintenanceLengthZero) body = holdtest::HandshakeWithData(job, maintenance, 0);
  if (c.data == Data::PlainHeader) body = holdtest::HandshakeWithData(job, plain, plain.size());

  const size_t eventsBefore = sim::LoaderEventCount();
  sim::ResetPipeRecords();
  bool loadedDuringHold = false;
  {
    HoldThread hold(job, body);
    if (c.held) {
      ASSERT_TRUE(job.WaitPaused(2000)) << "the job was not paused";
      // The database stays open for the whole hold.
      loadedDuringHold = sim::ModuleReferences(data_.DataFilePath()) > 0;
      ASSERT_TRUE(job.SpoolerCommand(JOB_CONTROL_RESUME));
    }
    ASSERT_TRUE(hold.WaitEnd(5000)) << "the handshake did not end";
  }
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));

  std::vector<sim::LoaderEvent> events = sim::LoaderEvents();
  size_t loads = 0, failedLoads = 0;
  for (size_t i = eventsBefore; i < events.size(); i++) {
    bool dataModule = events[i].path == data_.DataFilePath() || events[i].path == missing;
    if (dataModule && events[i].kind == sim::LoaderEventKind::Load) loads++;
    if (dataModule && events[i].kind == sim::LoaderEventKind::LoadFailed) failedLoads++;
  }
  // Opens beyond the test's own and the one of the bidirectional test.
  const DWORD bidiOpens = c.nullRecord ? 0 : 1;
  const bool databaseTried = TestSpooler_CallCount(TestSpoolerOpenPrinter) > job.TestSetJobCalls() + bidiOpens;
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter) > 0, c.bidiAsked) << "the bidirectional test";
  switch (c.opened) {
    case Opened::No:
      EXPECT_FALSE(databaseTried) << "the database was tried";
      EXPECT_EQ(loads + failedLoads, 0u);
      break;
    case Opened::TriedNone:
      EXPECT_TRUE(databaseTried) << "the database was not tried";
      EXPECT_EQ(loads, 0u);
      EXPECT_EQ(data_.CallCount(), 0u);
      break;
    case Opened::Yes:
      EXPECT_EQ(loads, 1u) << "the data module was not loaded once";
      EXPECT_GE(data_.CallCount(), 1u) << "the hold time was not asked for";
      if (c.database == Database::ReadFails || c.database == Database::ReadFailsAfterWriting) {
        EXPECT_EQ(data_.CallCount(), 2u) << "the size query and the read";
      }
      break;
  }
  EXPECT_EQ(sim::ModuleReferences(data_.DataFilePath()), 0u) << "the data module was not released";
  EXPECT_EQ(loadedDuringHold, c.held);

  std::vector<sim::NamedPipeCall> pipes = sim::NamedPipeCalls();
  EXPECT_EQ(!pipes.empty(), c.held) << "announcement";
  for (const sim::NamedPipeCall& call : pipes) EXPECT_EQ(call.name, holdtest::NoticePipeName(printer));
  EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
  EXPECT_EQ(job.ModuleSetJobCalls(), c.held ? 1u : 0u) << "pause requests";
  EXPECT_EQ(holdtest::DeliveredTo(job.jobId()).pauses, c.held ? 1u : 0u);
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(DecisionTable, Screening, ::testing::ValuesIn(kScreening),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

}  // namespace
