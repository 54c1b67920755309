// The RAW pass-through: the document started with the record's names, every
// copy written byte for byte in buffers sized by the system version, the
// handshake on the first buffer only, pauses and cancels while copying, and
// reads, writes and opens that fail or fall short.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raw_test_support.h"
#include "scan/control_language_scan_cases.h"
#include "support/pause_race.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_kernel.h"
#endif

namespace {

using namespace rawtest;

// Errors the test spooler is told to fail calls with.
constexpr DWORD kFailure = 1359;       // ERROR_INTERNAL_ERROR
constexpr DWORD kOpenFailure = 5;      // ERROR_ACCESS_DENIED
constexpr DWORD kWriteFault = 29;      // ERROR_WRITE_FAULT
constexpr DWORD kReadFault = 30;       // ERROR_READ_FAULT
constexpr DWORD kStaleError = 1234;    // left on the thread by some earlier call
constexpr DWORD kSuccessNoise = 1223;  // ERROR_CANCELLED, left by calls that succeed
constexpr DWORD kNoActivity = 300;     // how long a test watches for a step that must not come

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; *s != 0; ++s) out += *s < 128 ? static_cast<char>(*s) : '?';
  return out;
}

// A job whose pausedEvent is null, as when the event could not be made at
// open: natively the creation fails; under Wine the event is taken away.
std::unique_ptr<RawJob> OpenJob(const WCHAR* parameters, bool nullEvent) {
#if !defined(_WIN32)
  if (nullEvent) sim::FailNth(sim::Fault::CreateEvent, 1);
#endif
  auto job = std::make_unique<RawJob>(parameters);
#if !defined(_WIN32)
  sim::FailNth(sim::Fault::CreateEvent, 0);
#else
  if (nullEvent && job->Opened()) job->DropPausedEvent();
#endif
  return job;
}

// ---------------------------------------------------------------------------
// Starting the document.

class RawStart : public RawTest {};

TEST_F(RawStart, NullRecordOrDocumentNameStartsNothing) {
  RawJob job(TEXT("COPIES=1;"));
  ASSERT_TRUE(job.Opened());
  SetJobData(Pattern(100));
  WString document = kDocument;
  EXPECT_FALSE(PrintRawPassThrough(nullptr, document.data(), 0));
  EXPECT_FALSE(PrintRawPassThrough(job.record(), nullptr, 0));
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerStartDocPrinter), 0u);
  EXPECT_EQ(Reads(), 0u);
  EXPECT_FALSE(job.Document().started);
}

struct DocInfoCase {
  const char* name;
  bool withOutputFile;
  friend void PrintTo(const DocInfoCase& c, std::ostream* os) { *os << c.name; }
};

class RawDocInfo : public RawTestWithParam<DocInfoCase> {};

// One document, started with the record's names and ended, for all copies.
TEST_P(RawDocInfo, StartsOneDocumentWithTheRecordsNames) {
  RawJob job(TEXT("COPIES=2;"), GetParam().withOutputFile);
  ASSERT_TRUE(job.Opened());
  SetJobData(Pattern(100));
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  TestSpoolerDocument document = job.Document();
  EXPECT_TRUE(document.started);
  EXPECT_TRUE(document.ended);
  EXPECT_EQ(document.documents, 1u);
  EXPECT_EQ(Narrow(document.name), Narrow(kDocument));
  EXPECT_EQ(Narrow(document.datatype), "RAW");
  EXPECT_EQ(document.outputFileNull, GetParam().withOutputFile ? FALSE : TRUE);
  if (GetParam().withOutputFile) {
    EXPECT_EQ(Narrow(document.outputFile), Narrow(kOutputFile));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RawDocInfo,
                         ::testing::Values(DocInfoCase{"with_output_file", true},
                                           DocInfoCase{"without_output_file", false}),
                         [](const ::testing::TestParamInfo<DocInfoCase>& info) { return info.param.name; });

TEST_F(RawStart, ADocumentThatCannotStartReadsNothingAndEndsNothing) {
  RawJob job(TEXT("COPIES=2;"));
  ASSERT_TRUE(job.Opened());
  SetJobData(Pattern(100));
  TestSpooler_FailNth(TestSpoolerStartDocPrinter, 1, kFailure);
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, kFailure);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerEndDocPrinter), 0u);
  EXPECT_EQ(Reads(), 0u);
}

// ---------------------------------------------------------------------------
// Copies, byte for byte.

struct CopyCase {
  const char* name;
  DWORD copies;
  size_t bytes;
  DWORD readCap;   // ReadPrinter gives at most this much (0: the whole buffer)
  DWORD writeCap;  // WritePrinter takes at most this much (0: all it is given)
  friend void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }
};

class RawCopies : public RawTestWithParam<CopyCase> {};

TEST_P(RawCopies, WritesTheDataOncePerCopy) {
  const CopyCase& c = GetParam();
  TestSpooler_SetSwitch(TestSpoolerReadCap, c.readCap);
  ASSERT_TRUE(TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerWriteCap, c.writeCap));
  const Bytes data = Pattern(c.bytes, c.copies);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(c.copies);
  ASSERT_TRUE(job.Opened());
  ASSERT_EQ(job.record()->copies, c.copies);

  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(job.Output() == Times(data, c.copies)) << "output of " << job.OutputSize() << " bytes";
  EXPECT_TRUE(job.Document().ended);

  // Each copy: one read per block the spooler gives, then the empty read;
  // each block written in as many calls as the printer needs.
  size_t block = c.readCap == 0 ? kBufferSize : std::min<size_t>(c.readCap, kBufferSize);
  DWORD reads = 1;
  DWORD writes = 0;
  for (size_t at = 0; at < c.bytes; at += block) {
    size_t length = std::min(block, c.bytes - at);
    reads++;
    writes += c.writeCap == 0 ? 1 : static_cast<DWORD>((length + c.writeCap - 1) / c.writeCap);
  }
  EXPECT_EQ(Reads(), c.copies * reads);
  EXPECT_EQ(Writes(), c.copies * writes);
  for (DWORD asked : ReadSizes()) EXPECT_EQ(asked, kBufferSize);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawCopies,
    ::testing::Values(CopyCase{"one_byte", 1, 1, 0, 0}, CopyCase{"exactly_one_buffer", 1, kBufferSize, 0, 0},
                      CopyCase{"three_copies_not_a_multiple_of_the_buffer", 3, 2 * kBufferSize + 4321, 0, 0},
                      CopyCase{"three_copies_of_whole_buffers", 3, 3 * kBufferSize, 0, 0},
                      CopyCase{"three_copies_in_short_reads", 3, 10000, 3000, 0},
                      CopyCase{"writes_of_at_most_1000_bytes", 2, 200000, 0, 1000},
                      CopyCase{"writes_one_byte_short_of_the_buffer", 2, 3 * kBufferSize, 0, kBufferSize - 1},
                      CopyCase{"short_reads_and_shorter_writes", 3, 10000, 3000, 1000}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The buffer size.

struct VersionCase {
  const char* name;
  bool simulated;  // false: whatever the system reports
  DWORD platformId, major, minor;
  bool queryFails;
  DWORD bufferSize;
  friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }
};

class RawBufferSize : public RawTestWithParam<VersionCase> {};

TEST_P(RawBufferSize, ReadsInBuffersOfTheVersionsSize) {
  const VersionCase& c = GetParam();
#if !defined(_WIN32)
  if (c.simulated) sim::SetVersion(c.platformId, c.major, c.minor, c.queryFails);
#endif
  EXPECT_EQ(RawCopyBufferSize(), c.bufferSize);
  const Bytes data = Pattern(3 * c.bufferSize + 100);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(2);
  ASSERT_TRUE(job.Opened());
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(job.Output() == Times(data, 2));
  std::vector<DWORD> sizes = ReadSizes();
  EXPECT_EQ(sizes.size(), 2u * 5u);  // four blocks and the empty read, twice
  for (DWORD asked : sizes) EXPECT_EQ(asked, c.bufferSize);
}

std::vector<VersionCase> VersionCases() {
  // Wine does not report version 5.0 unless told to.
  std::vector<VersionCase> cases = {{"this_system", false, 0, 0, 0, false, 65536}};
  if (qvxtest::IsNative()) {
    cases.push_back({"version_5_0", true, 2, 5, 0, false, 4096});
    cases.push_back({"version_5_1", true, 2, 5, 1, false, 65536});
    cases.push_back({"version_4_0", true, 2, 4, 0, false, 65536});
    cases.push_back({"version_6_0", true, 2, 6, 0, false, 65536});
    cases.push_back({"version_10_0", true, 2, 10, 0, false, 65536});
    cases.push_back({"platform_1_version_5_0", true, 1, 5, 0, false, 65536});
    cases.push_back({"query_fails", true, 2, 5, 0, true, 65536});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RawBufferSize, ::testing::ValuesIn(VersionCases()),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The handshake.

class RawHold : public HoldTest {};

TEST_F(RawHold, CopiesZeroStartAndEndAnEmptyDocumentAndNeverOpenTheData) {
  // No job data at all: opening it would fail the call.
  RawJob job(TEXT("COPIES=0;"));
  ASSERT_TRUE(job.Opened());
  ASSERT_EQ(job.record()->copies, 0u);
  ReleaseHolds(job);
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  TestSpoolerDocument document = job.Document();
  EXPECT_TRUE(document.started);
  EXPECT_TRUE(document.ended);
  EXPECT_EQ(job.OutputSize(), 0u);
  EXPECT_EQ(Reads(), 0u);
  EXPECT_EQ(data_.CallCount(), 0u) << "the handshake ran";
  EXPECT_EQ(watch_.pauses.load(), 0u);
}

class RawNoData : public HoldTestWithParam<DWORD> {};

TEST_P(RawNoData, RunsNoHandshakeAndSucceeds) {
  const DWORD copies = GetParam();
  SetJobData(Bytes());
  RawJob job = RawJob::WithCopies(copies);
  ASSERT_TRUE(job.Opened());
  ReleaseHolds(job);
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(job.Document().ended);
  EXPECT_EQ(job.OutputSize(), 0u);
  EXPECT_EQ(Reads(), copies);
  EXPECT_EQ(data_.CallCount(), 0u) << "the handshake ran";
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 0u);
}

INSTANTIATE_TEST_SUITE_P(Copies, RawNoData, ::testing::Values(1u, 3u), [](const ::testing::TestParamInfo<DWORD>& info) {
  return std::string(info.param == 1 ? "one_copy" : "three_copies");
});

TEST_F(RawHold, HoldsOnceOnTheFirstBufferOfTheFirstCopy) {
  const Bytes data = Pattern(2 * kBufferSize + 999);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(3);
  ASSERT_TRUE(job.Opened());
  ReleaseHolds(job);
  const DWORD getPrinterBefore = TestSpooler_CallCount(TestSpoolerGetPrinter);
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(job.Output() == Times(data, 3));
  // One size query and one read: the copy and the handshake share them.
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerGetPrinter) - getPrinterBefore, 2u)
      << "the printer's attributes were read other than once";
  EXPECT_EQ(watch_.pauses.load(), 1u);
  EXPECT_EQ(watch_.readsAtPause.load(), 1u) << "the hold came after another read than the first";
  EXPECT_EQ(watch_.outputAtPause.load(), 0u) << "the first buffer was written before the hold";
  EXPECT_EQ(data_.CallCount(), 2u) << "the hold time was asked for other than once";
  ASSERT_TRUE(TestSpooler_WaitForDeliveries(kWait));
  EXPECT_EQ(job.Status(), 0u);
}

// Whether the job's notice pipe is being served: the hold is on.
bool NoticePipeServed() {
  WString name = WString(TEXT("\\\\.\\pipe\\QvxSM_")) + kPrinter;
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe);
    return true;
  }
  return GetLastError() == ERROR_PIPE_BUSY;
}

bool PollUntil(const std::function<bool()>& done, DWORD milliseconds) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(1);
  }
  return true;
}

// A job paused before its hold is still paused when the hold time has run out
// (the hold resumes only a pause of its own): the copy waits that pause out
// before it writes the first buffer.
TEST_F(RawHold, APauseTheHoldLeavesIsWaitedOutBeforeTheFirstWrite) {
  data_.SetHoldTime(kPrinter, 1);
  const Bytes data = Pattern(3000);
  SetJobData(data);
  RawJob job(TEXT("COPIES=1;"));
  ASSERT_TRUE(job.Opened());
  ASSERT_TRUE(job.Control(JOB_CONTROL_PAUSE));
  std::atomic<bool> resumeSent{false};
  std::atomic<bool> resumeSentAtFirstWrite{false};
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call == TestSpoolerWritePrinter && number == 1) resumeSentAtFirstWrite = resumeSent.load();
  };
  RawRun run(job);
  ASSERT_TRUE(PollUntil(NoticePipeServed, kWait)) << "the job was not held";
  ASSERT_TRUE(PollUntil([] { return !NoticePipeServed(); }, 1000 + kWait)) << "the hold did not end";
  EXPECT_FALSE(run.Wait(kNoActivity)) << "the copy ended while the job was paused";
  EXPECT_EQ(job.OutputSize(), 0u) << "written while the job was paused";
  EXPECT_EQ(job.Status(), StatusPaused);
  EXPECT_EQ(TestSpooler_CallCount(TestSpoolerSetJob), 0u) << "the hold paused or resumed a job paused before it";
  resumeSent = true;
  EXPECT_TRUE(job.Control(JOB_CONTROL_RESUME));
  ASSERT_TRUE(run.Wait(kWait));
  EXPECT_TRUE(run.result());
  EXPECT_TRUE(resumeSentAtFirstWrite.load()) << "written before the resume";
  EXPECT_TRUE(job.Output() == data);
}

struct MaintenanceCase {
  const char* name;
  bool headerFirst;  // the header opens the first buffer, or only the second one
  DWORD pauses;
  friend void PrintTo(const MaintenanceCase& c, std::ostream* os) { *os << c.name; }
};

class RawMaintenance : public HoldTestWithParam<MaintenanceCase> {};

// The handshake sees the first buffer only: a maintenance header there skips
// the hold, one in a later buffer does not.
TEST_P(RawMaintenance, HeaderInTheFirstBufferSkipsTheHold) {
  const MaintenanceCase& c = GetParam();
  constexpr DWORD kBlock = 4096;
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const std::string header = qvxtest::Header({"ControlMode=Driver", "$JobType=Mnt", "QKLEND"});
  const std::string body = qvxtest::PrinterData(3 * kBlock);
  const std::string text = c.headerFirst ? header + body : body.substr(0, kBlock) + header + body.substr(kBlock);
  const Bytes data(text.begin(), text.end());
  SetJobData(data);
  RawJob job = RawJob::WithCopies(2);
  ASSERT_TRUE(job.Opened());
  ReleaseHolds(job);
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(job.Output() == Times(data, 2));
  EXPECT_EQ(data_.CallCount(), 2u) << "the hold time was not asked for";
  EXPECT_EQ(watch_.pauses.load(), c.pauses);
}

INSTANTIATE_TEST_SUITE_P(Table, RawMaintenance,
                         ::testing::Values(MaintenanceCase{"header_in_the_first_buffer", true, 0},
                                           MaintenanceCase{"header_in_the_second_buffer", false, 1}),
                         [](const ::testing::TestParamInfo<MaintenanceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Pause and cancel while copying. ReadPrinter gives 1000 bytes at a time, and
// the hook acts before a chosen read, on the printing thread itself.

constexpr DWORD kBlock = 1000;

// The record's pausedEvent: a working one, none, or a handle on which every
// wait fails at once.
enum class EventKind { Working, Null, Failing };

struct PauseCase {
  const char* name;
  DWORD attributes;
  const WCHAR* port;
  EventKind event;
  bool stops;  // the copy waits out the pause
  friend void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }
};

class RawPause : public RawTestWithParam<PauseCase> {};

// Paused before the third read: the third buffer is not written, and nothing
// more is read, until the resume. A printer with bidirectional support on a
// local port is not stopped.
TEST_P(RawPause, StopsBeforeTheNextWriteUntilTheResume) {
  const PauseCase& c = GetParam();
  ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, c.attributes, c.port, nullptr));
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(5 * kBlock);
  SetJobData(data);
  std::unique_ptr<RawJob> job = OpenJob(TEXT("COPIES=1;"), c.event == EventKind::Null);
  ASSERT_TRUE(job->Opened());
  ASSERT_EQ(job->record()->pausedEvent == nullptr, c.event == EventKind::Null);
  const HANDLE event = job->record()->pausedEvent;
  if (c.event == EventKind::Failing) {
    job->record()->pausedEvent = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFF0));
    ASSERT_EQ(WaitForSingleObject(job->record()->pausedEvent, 0), WAIT_FAILED);
  }

  Flag paused, nextRead;
  // The wait ends at the resume's signal, which may be before the resume has
  // cleared the pause bit: whether the resume was sent tells the order.
  std::atomic<bool> resumeSent{false};
  std::atomic<bool> resumeSentAtNextRead{false};
  std::atomic<DWORD> statusAtNextRead{0};
  std::atomic<size_t> outputAtNextRead{0};
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call != TestSpoolerReadPrinter) return;
    if (number == 3) {
      job->Control(JOB_CONTROL_PAUSE);
      paused.Raise();
    } else if (number == 4) {
      resumeSentAtNextRead = resumeSent.load();
      statusAtNextRead = job->Status();
      outputAtNextRead = job->OutputSize();
      nextRead.Raise();
    }
  };
  RawRun run(*job);
  ASSERT_TRUE(paused.WaitFor(kWait));
  if (c.stops) {
    EXPECT_FALSE(nextRead.WaitFor(kNoActivity)) << "read on while paused";
    EXPECT_EQ(job->OutputSize(), 2 * kBlock) << "the buffer read at the pause was written while paused";
    EXPECT_FALSE(run.Wait(0));
    resumeSent = true;
    EXPECT_TRUE(job->Control(JOB_CONTROL_RESUME));
    ASSERT_TRUE(run.Wait(kWait));
    EXPECT_TRUE(resumeSentAtNextRead.load()) << "read on before the resume";
    EXPECT_EQ(outputAtNextRead.load(), 3 * kBlock);
  } else {
    ASSERT_TRUE(run.Wait(kWait)) << "the pause stopped the copy";
    EXPECT_EQ(statusAtNextRead & StatusPaused, StatusPaused);
    EXPECT_EQ(job->Status(), StatusPaused);
    EXPECT_TRUE(job->Control(JOB_CONTROL_RESUME));
  }
  EXPECT_TRUE(run.Wait(kWait));
  job->record()->pausedEvent = event;
  EXPECT_TRUE(run.result());
  EXPECT_TRUE(job->Output() == data);
  EXPECT_EQ(Reads(), 6u);
  EXPECT_TRUE(job->Document().ended);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawPause,
    ::testing::Values(
        PauseCase{"plain_printer", PRINTER_ATTRIBUTE_LOCAL, kPort, EventKind::Working, true},
        PauseCase{"plain_printer_without_event", PRINTER_ATTRIBUTE_LOCAL, kPort, EventKind::Null, true},
        PauseCase{"plain_printer_whose_waits_fail", PRINTER_ATTRIBUTE_LOCAL, kPort, EventKind::Failing, true},
        PauseCase{"bidi_printer", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI, kPort, EventKind::Working,
                  false},
        PauseCase{"bidi_printer_without_event", PRINTER_ATTRIBUTE_ENABLE_BIDI, kPort, EventKind::Null, false},
        PauseCase{"bidi_on_a_network_port", PRINTER_ATTRIBUTE_ENABLE_BIDI, TEXT("\\\\server\\queue"),
                  EventKind::Working, true}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

class RawPauseRace : public RawTest {};

// The pause bit set over a signalled event before the second buffer (the
// state racing control calls used to leave). The event does not hold the job:
// the copy's wait ends at it, one wait a buffer, instead of returning from
// every wait at once until a resume comes.
TEST_F(RawPauseRace, APauseBitOverASignalledEventDoesNotSpinTheCopy) {
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(3 * kBlock);
  SetJobData(data);
  RawJob job(TEXT("COPIES=1;"));
  ASSERT_TRUE(job.Opened());
  const HANDLE event = job.record()->pausedEvent;
  std::atomic<DWORD> statusAfterRace{0};
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call != TestSpoolerReadPrinter || number != 2) return;
    qvxtest::SetPauseBitOverASignalledEvent(job.handle());
    statusAfterRace = job.Status();
  };
  RawRun run(job);
  ASSERT_TRUE(run.Wait(kWait)) << "the copy spun in its wait";
  EXPECT_TRUE(run.result());
  EXPECT_EQ(statusAfterRace.load(), StatusPaused);
#if !defined(_WIN32)
  // The second and the third buffer were read with the bit set.
  EXPECT_EQ(sim::WaitCount(event), 2u) << "waits on the pause event";
#endif
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(job.Status(), StatusPaused);
  EXPECT_TRUE(job.Output() == data);
  EXPECT_TRUE(job.Document().ended);
}

struct CancelPausedCase {
  const char* name;
  bool nullEvent;
  DWORD copies;
  friend void PrintTo(const CancelPausedCase& c, std::ostream* os) { *os << c.name; }
};

class RawCancelWhilePaused : public RawTestWithParam<CancelPausedCase> {};

// Paused before the second read, then cancelled: the wait ends, the buffer in
// hand is dropped, and no copy left is started.
TEST_P(RawCancelWhilePaused, EndsTheWaitAndWritesNothingMore) {
  const CancelPausedCase& c = GetParam();
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(5 * kBlock);
  SetJobData(data);
  std::string parameters = "COPIES=" + std::to_string(c.copies) + ";";
  std::unique_ptr<RawJob> job = OpenJob(WString(parameters.begin(), parameters.end()).c_str(), c.nullEvent);
  ASSERT_TRUE(job->Opened());
  ASSERT_EQ(job->record()->copies, c.copies);

  Flag paused, nextRead;
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call != TestSpoolerReadPrinter) return;
    if (number == 2) {
      job->Control(JOB_CONTROL_PAUSE);
      paused.Raise();
    } else if (number == 3) {
      nextRead.Raise();
    }
  };
  RawRun run(*job);
  ASSERT_TRUE(paused.WaitFor(kWait));
  EXPECT_FALSE(nextRead.WaitFor(kNoActivity)) << "read on while paused";
  EXPECT_TRUE(job->Control(JOB_CONTROL_CANCEL));
  ASSERT_TRUE(run.Wait(kWait)) << "the cancel did not end the wait";
  EXPECT_TRUE(run.result());
  EXPECT_TRUE(job->Output() == Head(data, kBlock));
  EXPECT_EQ(Reads(), 2u);
  EXPECT_EQ(Writes(), 1u);
  EXPECT_TRUE(job->Document().ended);
}

INSTANTIATE_TEST_SUITE_P(Table, RawCancelWhilePaused,
                         ::testing::Values(CancelPausedCase{"one_copy", false, 1},
                                           CancelPausedCase{"one_copy_without_event", true, 1},
                                           CancelPausedCase{"three_copies", false, 3},
                                           CancelPausedCase{"three_copies_without_event", true, 3}),
                         [](const ::testing::TestParamInfo<CancelPausedCase>& info) { return info.param.name; });

class RawCancel : public RawTest {};

// 3500 bytes: four reads with data and the empty one per copy. Cancelled
// before the second read of the second copy: that buffer is dropped and the
// third copy is not started.
TEST_F(RawCancel, CancelDuringTheSecondOfThreeCopies) {
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(3500);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(3);
  ASSERT_TRUE(job.Opened());
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call == TestSpoolerReadPrinter && number == 7) job.Control(JOB_CONTROL_CANCEL);
  };
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(job.Output() == Join(data, Head(data, kBlock)));
  EXPECT_EQ(Reads(), 7u);
  EXPECT_EQ(Writes(), 5u);
  EXPECT_TRUE(job.Document().ended);
}

// With the most copies a job can ask for, cancelled in its first: the call
// ends with the copy in progress (reading every copy left only to drop it
// would hold the printing thread for days).
TEST_F(RawCancel, NoFurtherCopyStartsAfterACancel) {
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(3500);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(4294967295u);
  ASSERT_TRUE(job.Opened());
  ASSERT_EQ(job.record()->copies, 4294967295u);
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call == TestSpoolerReadPrinter && number == 2) job.Control(JOB_CONTROL_CANCEL);
  };
  RawRun run(job);
  const bool ended = run.Wait(kWait);
  // A copier that goes on is stopped at its next open, so that it fails the
  // test rather than hanging it.
  if (!ended) TestSpooler_FailAlways(TestSpoolerOpenPrinter, kOpenFailure);
  ASSERT_TRUE(ended) << "the cancelled job went on with its copies";
  EXPECT_TRUE(run.result());
  EXPECT_TRUE(job.Output() == Head(data, kBlock));
  EXPECT_EQ(Reads(), 2u) << "every copy started reads";
  EXPECT_TRUE(job.Document().ended);
}

struct LatePauseCase {
  const char* name;
  bool nullEvent;
  bool whileWaiting;  // the job is paused and waited for when the cancel and the late pause come
  friend void PrintTo(const LatePauseCase& c, std::ostream* os) { *os << c.name; }
};

class RawPauseAfterCancel : public RawTestWithParam<LatePauseCase> {};

// A pause that lands after the cancel (a late one, or the hold's own) must not
// hold a job that no one will resume: neither before the next buffer nor in a
// wait that the cancel has just ended.
TEST_P(RawPauseAfterCancel, DoesNotStopTheCopy) {
  const LatePauseCase& c = GetParam();
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(3500);
  SetJobData(data);
  std::unique_ptr<RawJob> job = OpenJob(TEXT("COPIES=3;"), c.nullEvent);
  ASSERT_TRUE(job->Opened());
  Flag paused;
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call != TestSpoolerReadPrinter || number != 2) return;
    if (c.whileWaiting) {
      job->Control(JOB_CONTROL_PAUSE);
      paused.Raise();
    } else {
      job->Control(JOB_CONTROL_CANCEL);
      job->Control(JOB_CONTROL_PAUSE);
    }
  };
  RawRun run(*job);
  if (c.whileWaiting) {
    ASSERT_TRUE(paused.WaitFor(kWait));
    EXPECT_FALSE(run.Wait(kNoActivity)) << "the pause did not stop the copy";
    job->Control(JOB_CONTROL_CANCEL);
    job->Control(JOB_CONTROL_PAUSE);
  }
  ASSERT_TRUE(run.Wait(kWait)) << "the pause after the cancel held the job";
  EXPECT_TRUE(run.result());
  EXPECT_EQ(job->Status(), StatusAborted | StatusPaused);
  EXPECT_TRUE(job->Output() == Head(data, kBlock));
  EXPECT_EQ(Reads(), 2u);  // the first copy's; no other is started
  EXPECT_TRUE(job->Document().ended);
}

INSTANTIATE_TEST_SUITE_P(Table, RawPauseAfterCancel,
                         ::testing::Values(LatePauseCase{"before_the_next_buffer", false, false},
                                           LatePauseCase{"before_the_next_buffer_without_event", true, false},
                                           LatePauseCase{"during_the_wait", false, true},
                                           LatePauseCase{"during_the_wait_without_event", true, true}),
                         [](const ::testing::TestParamInfo<LatePauseCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Failures. Two copies of 3000 bytes, read 1000 at a time: four reads per copy.

TEST_F(RawCancel, AFailedOpenOfTheSecondCopyEndsTheDocumentWithTheFirstWritten) {
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  const Bytes data = Pattern(3000);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(2);
  ASSERT_TRUE(job.Opened());
  // The empty read ends the first copy; the next open is the second copy's.
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call == TestSpoolerReadPrinter && number == 4) TestSpooler_FailNth(TestSpoolerOpenPrinter, 1, kOpenFailure);
  };
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, kOpenFailure);
  EXPECT_TRUE(job.Output() == data);
  EXPECT_EQ(Reads(), 4u);
  EXPECT_TRUE(job.Document().ended);
}

struct FailCase {
  const char* name;
  DWORD call;        // the call the hook acts before
  DWORD number;      // and its number
  bool fail;         // the call fails
  DWORD failWith;    // with this error (0: one that leaves none)
  bool cancelFirst;  // the job is cancelled just before it
  DWORD writeCap;
  bool zeroWrites;  // every WritePrinter returns TRUE and takes nothing
  BOOL result;
  DWORD error;  // when the result is FALSE
  size_t output;
  DWORD reads, writes;
  friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class RawFailure : public RawTestWithParam<FailCase> {};

// A read or write that fails, or a write that takes nothing, ends the copying
// with FALSE and its error; after a cancel (the spooler then fails these
// calls) the result is TRUE and no copy left is started.
TEST_P(RawFailure, EndsTheCopyingAndTheDocument) {
  const FailCase& c = GetParam();
  TestSpooler_SetSwitch(TestSpoolerReadCap, kBlock);
  // The calls that end the document after the failure succeed, and leave an
  // error of their own: the failure's error is the copier's to keep.
  TestSpooler_SetSwitch(TestSpoolerSuccessError, kSuccessNoise);
  ASSERT_TRUE(TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerWriteCap, c.writeCap));
  ASSERT_TRUE(TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerWriteZero, c.zeroWrites ? 1 : 0));
  const Bytes data = Pattern(3000);
  SetJobData(data);
  RawJob job = RawJob::WithCopies(2);
  ASSERT_TRUE(job.Opened());
  onCall = [&](DWORD call, DWORD number, DWORD) {
    if (call == TestSpoolerWritePrinter) {
      // A copier that repeats a write that takes nothing is let go after a
      // while, so that it fails the test rather than hanging it.
      if (number == 100) TestSpooler_SetPrinterSwitch(kPrinter, TestSpoolerWriteZero, 0);
      // A write that takes nothing succeeds and leaves the last error alone:
      // what an earlier call left there is not its error.
      SetLastError(kStaleError);
    }
    if (call != c.call || number != c.number) return;
    if (c.cancelFirst) job.Control(JOB_CONTROL_CANCEL);
    if (c.fail) TestSpooler_FailNth(call, 1, c.failWith);
  };
  Outcome outcome = RunToEnd(job);
  ASSERT_TRUE(outcome.returned) << "the copy did not end";
  EXPECT_EQ(outcome.result, c.result);
  if (c.result == FALSE) {
    EXPECT_EQ(outcome.error, c.error);
  }
  EXPECT_TRUE(job.Output() == Head(data, c.output)) << "output of " << job.OutputSize() << " bytes";
  EXPECT_EQ(Reads(), c.reads);
  EXPECT_EQ(Writes(), c.writes);
  TestSpoolerDocument document = job.Document();
  EXPECT_TRUE(document.ended);
  EXPECT_EQ(document.documents, 1u);
}

constexpr DWORD R = TestSpoolerReadPrinter, W = TestSpoolerWritePrinter;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, RawFailure,
    ::testing::Values(
        //       name                                  call #  fail  with      cancel cap  zero   result error       out   reads writes
        FailCase{"first_read_fails",                   R, 1, true,  kFailure, false, 0,   false, FALSE, kFailure,    0,    1, 0},
        FailCase{"third_read_fails",                   R, 3, true,  kFailure, false, 0,   false, FALSE, kFailure,    2000, 3, 2},
        FailCase{"read_fails_without_an_error",        R, 2, true,  0,        false, 0,   false, FALSE, kReadFault,  1000, 2, 1},
        FailCase{"first_write_fails",                  W, 1, true,  kFailure, false, 0,   false, FALSE, kFailure,    0,    1, 1},
        // 300 bytes a call: the first buffer takes four calls, the second fails in its second.
        FailCase{"continued_write_fails",              W, 6, true,  kFailure, false, 300, false, FALSE, kFailure,    1300, 2, 6},
        FailCase{"write_of_the_second_copy_fails",     W, 4, true,  kFailure, false, 0,   false, FALSE, kFailure,    3000, 5, 4},
        FailCase{"write_fails_without_an_error",       W, 1, true,  0,        false, 0,   false, FALSE, kWriteFault, 0,    1, 1},
        FailCase{"write_takes_nothing",                W, 1, false, 0,        false, 0,   true,  FALSE, kWriteFault, 0,    1, 1},
        FailCase{"read_fails_after_a_cancel",          R, 3, true,  kFailure, true,  0,   false, TRUE,  0,           2000, 3, 2},
        FailCase{"write_fails_after_a_cancel",         W, 2, true,  kFailure, true,  0,   false, TRUE,  0,           1000, 2, 2},
        FailCase{"write_takes_nothing_after_a_cancel", W, 1, false, 0,        true,  0,   true,  TRUE,  0,           0,    1, 1},
        // Cancelled during a continued write: the rest of the buffer is not
        // written; the next read of the copy sees the cancel.
        FailCase{"continued_write_stops_at_a_cancel",  W, 2, false, 0,        true,  300, false, TRUE,  0,           600,  2, 2}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });
// clang-format on

#if !defined(_WIN32)
// ---------------------------------------------------------------------------
// Memory: one copy buffer, whatever the document's size.

class RawMemory : public RawTest {};

TEST_F(RawMemory, PeakIsOneCopyBufferWhateverTheSize) {
  std::vector<uint64_t> peaks;
  for (size_t bytes : {size_t{1000}, size_t{kBufferSize} * 4, size_t{kBufferSize} * 64 + 17}) {
    TestSpooler_Reset();
    ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, kPort, nullptr));
    const Bytes data = Pattern(bytes);
    SetJobData(data);
    RawJob job = RawJob::WithCopies(2);
    ASSERT_TRUE(job.Opened());
    sim::ResetHeapPeak();
    uint64_t before = sim::GetHeapStats().bytes;
    Outcome outcome = RunToEnd(job);
    ASSERT_TRUE(outcome.returned);
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(job.Output() == Times(data, 2));
    EXPECT_EQ(sim::GetHeapStats().bytes, before);
    peaks.push_back(sim::GetHeapStats().peakBytes - before);
  }
  for (uint64_t peak : peaks) {
    EXPECT_GE(peak, kBufferSize);
    EXPECT_LT(peak, kBufferSize + 4096u) << "more than the copy buffer and the printer information";
    EXPECT_EQ(peak, peaks.front());
  }
}
#endif

}  // namespace
