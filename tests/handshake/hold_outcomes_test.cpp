// The hold as the spooler and the user see it, natively and under Wine: how a
// hold ends and what the handshake sends at its end, the test for
// bidirectional printers, and the limit a hold time gives.
#include <gtest/gtest.h>

#include <cstring>

#include "hold_test_support.h"
#include "support/leak_check.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_pipes.h"
#endif

namespace {

using holdtest::HeldJob;
using holdtest::HoldThread;
using holdtest::WString;

// Server start and stop, beyond the hold itself; generous for Wine.
constexpr DWORD kAnnouncementSlack = 2500;

enum class Before { Nothing, Paused, Cancelled, PauseRefused };
enum class During { Nothing, Resume, Cancel };

struct OutcomeCase {
  const char* name;
  DWORD holdSeconds;
  Before before;
  During during;
  // What the handshake sent through the spooler.
  DWORD pauseRequests;
  DWORD ownResumes;
  bool lastsTheHoldTime;  // otherwise it ends well before
  DWORD statusAfter;
  BOOL spoolerPausedAfter;
  bool readNotice;  // a status monitor reads the notice during the hold
};

const OutcomeCase kOutcomes[] = {
    {"ResumedDuringTheHold", 3, Before::Nothing, During::Resume, 1, 0, false, 0, FALSE, true},
    {"NobodyActs", 1, Before::Nothing, During::Nothing, 1, 1, true, 0, FALSE, false},
    {"PausedBeforeTheHold", 1, Before::Paused, During::Nothing, 0, 0, true, StatusPaused, TRUE, false},
    {"PausedBeforeAndResumedDuring", 3, Before::Paused, During::Resume, 0, 0, false, 0, FALSE, false},
    {"CancelledDuringTheHold", 3, Before::Nothing, During::Cancel, 1, 0, false, StatusAborted, TRUE, false},
    {"CancelledBeforeTheHold", 3, Before::Cancelled, During::Nothing, 0, 0, false, StatusAborted, FALSE, false},
    {"PauseRefused", 1, Before::PauseRefused, During::Nothing, 1, 0, true, 0, FALSE, false},
};

class HoldOutcome : public holdtest::HoldTestWithParam<OutcomeCase> {};

TEST_P(HoldOutcome, EndsAndSendsWhatTheTableSays) {
  const OutcomeCase& c = GetParam();
  WString printer = AddHoldPrinter(c.name, c.holdSeconds);
  HeldJob job(printer, 4100);
  ASSERT_TRUE(job.opened());

  switch (c.before) {
    case Before::Paused:
      ASSERT_TRUE(job.SpoolerCommand(JOB_CONTROL_PAUSE));
      ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
      ASSERT_EQ(job.Status(), StatusPaused);
      break;
    case Before::Cancelled:
      ASSERT_TRUE(job.SpoolerCommand(JOB_CONTROL_CANCEL));
      ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
      ASSERT_EQ(job.Status(), StatusAborted);
      break;
    case Before::PauseRefused:
      TestSpooler_SetSwitch(TestSpoolerRefusePause, ERROR_ACCESS_DENIED);
      break;
    case Before::Nothing:
      break;
  }
#if !defined(_WIN32)
  sim::ResetPipeRecords();
#endif
  const DWORD holdMs = c.holdSeconds * 1000;
  HoldThread hold(job, holdtest::Handshake(job));

  if (c.readNotice) {
    std::vector<BYTE> notice;
    ASSERT_TRUE(holdtest::ReadNotice(printer, &notice, 2000)) << "no notice on the pipe during the hold";
    ASSERT_EQ(notice.size(), JOB_NOTICE_BYTES);
    JobNotice read;
    std::memcpy(&read, notice.data(), sizeof(read));
    EXPECT_EQ(read.magic, JOB_NOTICE_MAGIC);
    EXPECT_EQ(read.jobId, job.jobId());
    EXPECT_FALSE(hold.ended()) << "the notice must be served while the job is held";
  }
  if (c.during != During::Nothing) {
    ASSERT_TRUE(job.WaitPaused(2000));
    // The command must find the hold waiting for its release: one that came
    // before the hold looked at the job would make it pause the job itself.
    ASSERT_TRUE(holdtest::WaitUntilHoldWaits(job));
    EXPECT_FALSE(hold.ended());
    DWORD command = c.during == During::Resume ? JOB_CONTROL_RESUME : JOB_CONTROL_CANCEL;
    ASSERT_TRUE(job.SpoolerCommand(command));
  }

  ASSERT_TRUE(hold.WaitEnd(holdMs + kAnnouncementSlack + 2000)) << "the hold ran on";
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  if (c.lastsTheHoldTime) {
    EXPECT_GT(hold.ElapsedTicks(), holdMs) << "the hold ended before its time";
  } else {
    EXPECT_LT(hold.ElapsedTicks(), holdMs) << "the hold lasted its whole time";
  }
  EXPECT_EQ(job.ModuleSetJobCalls() - job.ModuleResumes(), c.pauseRequests) << "pause requests";
  EXPECT_EQ(job.ModuleResumes(), c.ownResumes) << "resumes the handshake sent itself";
  EXPECT_EQ(job.Status(), c.statusAfter);
  EXPECT_EQ(TestSpooler_IsJobPaused(job.jobId()), c.spoolerPausedAfter);
#if !defined(_WIN32)
  // Every held job is announced, the one cancelled before its hold too, and
  // the announcement ends with the handshake.
  EXPECT_FALSE(sim::NamedPipeCalls().empty()) << "nothing was announced";
  EXPECT_EQ(sim::PipeInstancesTotal(), 0u);
#endif
  EXPECT_TRUE(job.Close());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HoldOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                           return std::string(info.param.name);
                         });

class HoldScreen : public holdtest::HoldTest {};

// A printer with bidirectional support on a port of its own is not held: no
// database, no pause.
TEST_F(HoldScreen, BidirectionalPrinterIsNotHeld) {
  WString printer = AddHoldPrinter("Bidi", 3, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI);
  HeldJob job(printer, 4200);
  ASSERT_TRUE(job.opened());
  HoldThread hold(job, holdtest::Handshake(job));
  ASSERT_TRUE(hold.WaitEnd(kAnnouncementSlack));
  EXPECT_LT(hold.ElapsedTicks(), 3000u);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 0u);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinterDriver), 0u) << "the database was opened";
  EXPECT_EQ(data_.CallCount(), 0u);
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

// The same printer on a shared (UNC) port is held like any other.
TEST_F(HoldScreen, BidirectionalPrinterOnASharedPortIsHeld) {
  WString printer =
      AddHoldPrinter("Bidi UNC", 3, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("\\\\server\\queue"));
  HeldJob job(printer, 4300);
  ASSERT_TRUE(job.opened());
  HoldThread hold(job, holdtest::Handshake(job));
  ASSERT_TRUE(job.WaitPaused(2000)) << "the job was not paused";
  // Resumed as a status monitor does, once the hold waits for it.
  ASSERT_TRUE(holdtest::WaitUntilHoldWaits(job));
  ASSERT_TRUE(job.SpoolerCommand(JOB_CONTROL_RESUME));
  ASSERT_TRUE(hold.WaitEnd(kAnnouncementSlack + 3000));
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(5000));
  EXPECT_EQ(job.ModuleResumes(), 0u);
  EXPECT_EQ(job.Status(), 0u);
  EXPECT_TRUE(job.Close());
}

struct BidiCase {
  const char* name;
  DWORD attributes;
  const WCHAR* port;  // null: the printer has no port name
  DWORD printerSwitch;
  DWORD switchValue;
  bool known = true;  // the printer exists
  DWORD expected = 0;
};

const BidiCase kBidiCases[] = {
    {"BidiOnLocalPort", PRINTER_ATTRIBUTE_ENABLE_BIDI | PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"),
     TestSpoolerPrinterSwitchCount, 0, true, PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"BidiOnUncPort", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("\\\\server\\queue"), TestSpoolerPrinterSwitchCount, 0},
    {"BidiOnBareDoubleBackslash", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("\\\\"), TestSpoolerPrinterSwitchCount, 0},
    {"BidiOnOneBackslash", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("\\port"), TestSpoolerPrinterSwitchCount, 0, true,
     PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"BidiWithoutPortName", PRINTER_ATTRIBUTE_ENABLE_BIDI, nullptr, TestSpoolerPrinterSwitchCount, 0, true,
     PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"BidiOnEmptyPortName", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT(""), TestSpoolerPrinterSwitchCount, 0, true,
     PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"BidiWithLargeInformation", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("LPT1:"), TestSpoolerInfoExtraBytes, 70000, true,
     PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"NoBidi", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED, TEXT("USB001"), TestSpoolerPrinterSwitchCount, 0},
    {"UnknownPrinter", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("USB001"), TestSpoolerPrinterSwitchCount, 0, false},
    {"OpenFails", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("USB001"), TestSpoolerOpenFails, ERROR_ACCESS_DENIED},
    {"InformationCannotBeRead", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("USB001"), TestSpoolerGetPrinterFails,
     ERROR_ACCESS_DENIED},
    // The size learned first no longer suffices for the second call.
    {"InformationGrowsBetweenCalls", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("USB001"), TestSpoolerInfoGrowth, 64},
};

class BidiPort : public qvxtest::SpoolerTestWithParam<BidiCase> {};

TEST_P(BidiPort, GivesTheAttributeBitOnlyForAPortOfItsOwn) {
  const BidiCase& c = GetParam();
  WString printer = holdtest::UniquePrinterName(c.name);
  if (c.known) {
    ASSERT_TRUE(TestSpooler_AddPrinter(printer.c_str(), c.attributes, c.port, nullptr));
    if (c.printerSwitch != TestSpoolerPrinterSwitchCount) {
      ASSERT_TRUE(TestSpooler_SetPrinterSwitch(printer.c_str(), c.printerSwitch, c.switchValue));
    }
  }
  EXPECT_EQ(UsesBidiPort(printer.c_str()), c.expected);
  EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Printers, BidiPort, ::testing::ValuesIn(kBidiCases),
                         [](const ::testing::TestParamInfo<BidiCase>& info) { return std::string(info.param.name); });

struct LimitCase {
  DWORD seconds;
  DWORD milliseconds;
};

// Up to 2147483 s the limit is the hold time in milliseconds; from there on
// it is 0x7FFFFFFF, which a modulo-2^32 elapsed time can still pass.
TEST(HoldLimit, IsTheHoldTimeInMillisecondsClampedWhereElapsedTimeCanPassIt) {
  const LimitCase cases[] = {{0, 0},
                             {1, 1000},
                             {10, 10000},
                             {2147483, 2147483000u},
                             {2147484, 0x7FFFFFFFu},
                             {4294967, 0x7FFFFFFFu},
                             {4294968, 0x7FFFFFFFu},
                             {0xFFFFFFFFu, 0x7FFFFFFFu}};
  for (const LimitCase& c : cases) EXPECT_EQ(HoldLimitMilliseconds(c.seconds), c.milliseconds) << c.seconds << " s";
}

}  // namespace
