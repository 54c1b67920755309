// The status-monitor client against the module's own notice server and
// against scripted servers that send what a broken or hostile server might.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "pproc/qvxpd/handshake/notify_server.h"
#include "status_monitor_client.h"
#include "support/leak_check.h"
#include "tools_test_support.h"

namespace {

using toolstest::Bytes;
using toolstest::ScriptedNoticeServer;
using toolstest::UniquePrinter;
using toolstest::WellFormedNotice;

class StatusMonitorClient : public qvxtest::LeakCheckedTest {};

// ---- The notice check -------------------------------------------------------

struct NoticeCase {
  const char* name;
  Bytes bytes;
  const char* complaint;  // "" for a well-formed notice
};

Bytes Changed(Bytes b, size_t at, BYTE value) {
  b[at] = value;
  return b;
}

Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

class NoticeCheck : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeCheck, AcceptsOnlyAWellFormedNotice) {
  const NoticeCase& c = GetParam();
  qvxsm::Notice notice;
  std::string why = qvxsm::CheckNotice(c.bytes.data(), c.bytes.size(), &notice);
  if (c.complaint[0] == 0) {
    EXPECT_EQ(why, "");
    EXPECT_EQ(notice.jobId, 4711u);
  } else {
    EXPECT_NE(why.find(c.complaint), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeCheck,
    ::testing::Values(
        NoticeCase{"well_formed", WellFormedNotice(4711), ""}, NoticeCase{"empty", {}, "without sending anything"},
        NoticeCase{"one_byte_short", Cut(WellFormedNotice(4711), 59), "only 59 bytes"},
        NoticeCase{"one_byte_long",
                   [] {
                     Bytes b = WellFormedNotice(4711);
                     b.push_back(0);
                     return b;
                   }(),
                   "more than the 60 bytes"},
        NoticeCase{"bad_magic", Changed(WellFormedNotice(4711), 3, 'R'), "bad magic \"01KR\""},
        NoticeCase{"payload_length_12", Changed(WellFormedNotice(4711), 12, 12), "payload lengths 12 and 28"},
        NoticeCase{"checked_length_29", Changed(WellFormedNotice(4711), 16, 29), "payload lengths 28 and 29"},
        NoticeCase{"checksum_off", Changed(WellFormedNotice(4711), 20, 0), "checksum"},
        // The checksum covers the payload: a changed job id no longer matches it.
        NoticeCase{"payload_changed", Changed(WellFormedNotice(4711), 32, 0x68), "does not match"}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST(NoticeCheckAnchor, TheChecksumOfJobOneIsTheDocumentedOne) {
  // The client's check and the server's notice rest on one checksum.
  Bytes b = WellFormedNotice(1);
  EXPECT_EQ(b[20] | b[21] << 8 | b[22] << 16 | static_cast<DWORD>(b[23]) << 24, 0x02C40083u);
}

// ---- Printer names ----------------------------------------------------------

struct NameCase {
  const char* name;
  std::string printer;
  const char* complaint;
};

class BadPrinterName : public qvxtest::LeakCheckedTestWithParam<NameCase> {};

TEST_P(BadPrinterName, IsRefusedBeforeAnythingIsOpened) {
  const NameCase& c = GetParam();
  qvxsm::Result r = qvxsm::ReadJobNotice(c.printer, 0);
  EXPECT_EQ(r.outcome, qvxsm::Outcome::BadPrinterName);
  EXPECT_EQ(qvxsm::ExitCodeOf(r.outcome), 2);
  EXPECT_NE(r.message.find(c.complaint), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPrinterName,
                         ::testing::Values(NameCase{"empty", "", "empty"},
                                           NameCase{"backslash", "a\\b", "cannot contain"},
                                           NameCase{"comma", "Office,2", "cannot contain"},
                                           NameCase{"control_character", "tab\there", "control character"},
                                           NameCase{"too_long", std::string(245, 'p'), "too long"}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(StatusMonitorClient, TheLongestUsableNameFillsThePipeNameExactly) {
  // The server cuts its pipe name to 259 characters; a name that fits is accepted.
  std::string printer(244, 'p');
  EXPECT_EQ(qvxsm::CheckPrinterName(printer), "");
  EXPECT_EQ(qvxsm::NoticePipeName(printer).size(), 259u);
}

// ---- Against the module's own server ----------------------------------------

TEST_F(StatusMonitorClient, ReadsTheJobIdFromTheModulesServer) {
  std::string printer = UniquePrinter("server");
  qvxtool::WText wide = qvxtool::Widen(printer);
  NotifyServer* server = StartNotifyServer(wide.c_str(), 4711);
  ASSERT_NE(server, nullptr);
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 5000);
  StopNotifyServer(server);
  ASSERT_EQ(r.outcome, qvxsm::Outcome::Read) << r.message;
  EXPECT_EQ(r.notice.jobId, 4711u);
  EXPECT_EQ(r.bytes.size(), 60u);
  EXPECT_EQ(r.pipeName, "\\\\.\\pipe\\QvxSM_" + printer);
}

TEST_F(StatusMonitorClient, WaitsForAServerThatAppearsLate) {
  std::string printer = UniquePrinter("late");
  qvxtool::WText wide = qvxtool::Widen(printer);
  NotifyServer* server = nullptr;
  std::thread starter([&] {
    Sleep(300);
    server = StartNotifyServer(wide.c_str(), 99);
  });
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 10000);
  starter.join();
  StopNotifyServer(server);
  ASSERT_EQ(r.outcome, qvxsm::Outcome::Read) << r.message;
  EXPECT_EQ(r.notice.jobId, 99u);
}

TEST_F(StatusMonitorClient, NoServerEndsAtTheTimeOutWithThePipesName) {
  std::string printer = UniquePrinter("nobody");
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 200);
  EXPECT_EQ(r.outcome, qvxsm::Outcome::NoServer);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(qvxsm::ExitCodeOf(r.outcome), 3);
  EXPECT_NE(r.message.find("no server: nothing served \\\\.\\pipe\\QvxSM_" + printer), std::string::npos) << r.message;
}

TEST_F(StatusMonitorClient, GivingUpEndsTheWaitEarly) {
  std::atomic<bool> giveUp{true};
  qvxsm::Result r = qvxsm::ReadJobNotice(UniquePrinter("given up"), 60000, qvxsm::kDefaultReadTimeoutMs, &giveUp);
  EXPECT_EQ(r.outcome, qvxsm::Outcome::NoServer);
}

// ---- Against scripted servers -----------------------------------------------

TEST_F(StatusMonitorClient, OpensWithReadAccessOnly) {
  // A server that grants no write access: a client asking for more than read
  // access would be refused.
  std::string printer = UniquePrinter("outbound");
  ScriptedNoticeServer server(printer, {WellFormedNotice(5)}, false, PIPE_ACCESS_OUTBOUND);
  ASSERT_TRUE(server.Listening());
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 5000);
  ASSERT_EQ(r.outcome, qvxsm::Outcome::Read) << r.message;
  EXPECT_EQ(r.notice.jobId, 5u);
}

TEST_F(StatusMonitorClient, ReadsInByteModeAcrossPieces) {
  // Byte mode joins what comes in several writes into one notice.
  std::string printer = UniquePrinter("pieces");
  Bytes notice = WellFormedNotice(31);
  ScriptedNoticeServer server(
      printer, {Bytes(notice.begin(), notice.begin() + 7), Bytes(notice.begin() + 7, notice.begin() + 40),
                Bytes(notice.begin() + 40, notice.end())});
  ASSERT_TRUE(server.Listening());
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 5000);
  ASSERT_EQ(r.outcome, qvxsm::Outcome::Read) << r.message;
  EXPECT_EQ(r.notice.jobId, 31u);
}

struct ServedCase {
  const char* name;
  std::vector<Bytes> messages;
  const char* complaint;
};

class MalformedNotice : public qvxtest::LeakCheckedTestWithParam<ServedCase> {};

TEST_P(MalformedNotice, IsReportedWithWhatIsWrong) {
  const ServedCase& c = GetParam();
  std::string printer = UniquePrinter(c.name);
  ScriptedNoticeServer server(printer, c.messages);
  ASSERT_TRUE(server.Listening());
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 5000, 5000);
  EXPECT_EQ(r.outcome, qvxsm::Outcome::Malformed) << r.message;
  EXPECT_EQ(qvxsm::ExitCodeOf(r.outcome), 5);
  EXPECT_NE(r.message.find("malformed notice on \\\\.\\pipe\\QvxSM_" + printer), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(c.complaint), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedNotice,
    ::testing::Values(ServedCase{"nothing", {}, "without sending anything"},
                      ServedCase{"short", {Cut(WellFormedNotice(8), 30)}, "only 30 bytes"},
                      ServedCase{"long",
                                 {[] {
                                   Bytes b = WellFormedNotice(8);
                                   b.insert(b.end(), 4, 0xEE);
                                   return b;
                                 }()},
                                 "more than the 60 bytes"},
                      ServedCase{"bad_magic", {Changed(WellFormedNotice(8), 0, 'X')}, "bad magic"},
                      ServedCase{"bad_lengths", {Changed(WellFormedNotice(8), 16, 60)}, "payload lengths 28 and 60"},
                      ServedCase{"bad_checksum", {Changed(WellFormedNotice(8), 21, 0xFF)}, "does not match"}),
    [](const ::testing::TestParamInfo<ServedCase>& info) { return std::string(info.param.name); });

TEST_F(StatusMonitorClient, AServerThatSendsNothingEndsAtTheReadTimeOut) {
  std::string printer = UniquePrinter("silent");
  ScriptedNoticeServer server(printer, {}, true);
  ASSERT_TRUE(server.Listening());
  qvxsm::Result r = qvxsm::ReadJobNotice(printer, 5000, 300);
  EXPECT_EQ(r.outcome, qvxsm::Outcome::PipeError);
  EXPECT_EQ(qvxsm::ExitCodeOf(r.outcome), 4);
  EXPECT_NE(r.message.find("sent 0 of 60 bytes and then nothing"), std::string::npos) << r.message;
}

// ---- The command line -------------------------------------------------------

struct ClientRun {
  int code;
  std::string out;
  std::string err;
};

ClientRun RunClient(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = qvxsm::RunStatusMonitor(args, out, err);
  return ClientRun{code, out.str(), err.str()};
}

TEST_F(StatusMonitorClient, PrintsTheJobIdPlainAndAsJson) {
  std::string printer = UniquePrinter("cli \"quoted\"");
  qvxtool::WText wide = qvxtool::Widen(printer);
  NotifyServer* server = StartNotifyServer(wide.c_str(), 77);
  ASSERT_NE(server, nullptr);
  ClientRun plain = RunClient({"--timeout", "5", printer});
  ClientRun json = RunClient({"--json", printer});
  StopNotifyServer(server);
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "job 77 is held on printer \"" + printer + "\" (notice read from \\\\.\\pipe\\QvxSM_" + printer + ")\n");
  EXPECT_EQ(json.code, 0) << json.err;
  std::string escaped = qvxtool::JsonString(printer);
  EXPECT_EQ(json.out, "{\"printer\":" + escaped + ",\"pipe\":" + qvxtool::JsonString("\\\\.\\pipe\\QvxSM_" + printer) +
                          ",\"jobId\":77}\n");
  EXPECT_NE(escaped.find("\\\"quoted\\\""), std::string::npos);
}

TEST_F(StatusMonitorClient, FailuresGiveTheirExitCodesAndAJsonError) {
  ClientRun none = RunClient({"--json", "--timeout", "0.1", UniquePrinter("json nobody")});
  EXPECT_EQ(none.code, 3);
  EXPECT_NE(none.out.find("\"error\":\"no_server\""), std::string::npos) << none.out;
  EXPECT_NE(none.err.find("qvx-status-monitor: no server"), std::string::npos) << none.err;

  ClientRun bad = RunClient({"--json", "a,b"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.out.find("\"error\":\"bad_printer_name\""), std::string::npos) << bad.out;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* complaint;
};

class ClientUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ClientUsage, IsAnErrorWithExitCodeTwo) {
  ClientRun r = RunClient(GetParam().args);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(GetParam().complaint), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientUsage,
    ::testing::Values(UsageCase{"no_printer", {}, "no printer name given"},
                      UsageCase{"unknown_option", {"--fast", "P"}, "unknown option --fast"},
                      UsageCase{"timeout_not_a_number", {"--timeout", "soon", "P"}, "takes seconds"},
                      UsageCase{"timeout_missing", {"P", "--timeout"}, "needs a number of seconds"},
                      UsageCase{"two_printers", {"P", "Q"}, "one printer name only"},
                      UsageCase{"count_zero", {"--count", "0", "P"}, "--count takes a number of jobs"},
                      UsageCase{"count_missing", {"P", "--count"}, "--count needs a number"},
                      UsageCase{"release_after_not_seconds", {"--release-after", "soon", "P"}, "takes seconds"},
                      UsageCase{"pause_timeout_missing", {"P", "--pause-timeout"}, "needs a number of seconds"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

}  // namespace
