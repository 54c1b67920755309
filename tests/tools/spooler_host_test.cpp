// The development spooler host, run in the test's own process: natively with
// the module linked in, under Wine with the real DLL beside the test program.
// Each run is a whole job, so these are also end-to-end tests of the module.
#include "spooler_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/leak_check.h"
#include "support/test_paths.h"
#include "tools_test_support.h"

namespace {

using toolstest::Bytes;
using toolstest::UniquePrinter;

struct HostRun {
  int code = -1;
  std::string timeline;
  std::string errors;
  Bytes output;

  bool Says(const std::string& text) const { return timeline.find(text) != std::string::npos; }
};

class SpoolerHost : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    qvxtest::LeakCheckedTest::SetUp();
    dir_ = std::filesystem::path(qvxtest::TestDirectory());
  }

  // A document of `size` bytes of printer-language-like text.
  std::string Document(size_t size, const char* name = "document.prn") {
    Bytes bytes;
    const std::string line = "\x1b&a0R\x1b&a0CLine of the report, with a few figures: 1234.56 7890.12\r\n";
    while (bytes.size() < size) bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.resize(size);
    document_ = bytes;
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
    return path.string();
  }

  static Bytes Repeated(const Bytes& b, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  HostRun Run(std::vector<std::string> args) {
    std::filesystem::path output = dir_ / "output.prn";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    args.push_back("--output");
    args.push_back(output.string());
    std::ostringstream out, err;
    HostRun r;
    r.code = qvxhost::RunSpoolerHost(args, out, err);
    r.timeline = out.str();
    r.errors = err.str();
    std::ifstream in(output, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  }

  std::filesystem::path dir_;
  Bytes document_;
};

TEST_F(SpoolerHost, HoldsAnnouncesAndPrintsARawDocumentTwiceWhenResumed) {
  std::string printer = UniquePrinter("host resume");
  HostRun r = Run({Document(5000), "--printer", printer, "--copies", "2", "--hold", "5", "--resume-after", "0.3"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(r.output, Repeated(document_, 2));
  EXPECT_TRUE(r.Says("the job record asks for 2 copies")) << r.timeline;
  EXPECT_TRUE(r.Says("announced: the print processor serves the job notice on \\\\.\\pipe\\QvxSM_" + printer))
      << r.timeline;
  EXPECT_TRUE(r.Says("paused: the print processor paused job 7 through the spooler")) << r.timeline;
  EXPECT_TRUE(r.Says("resumed by the host")) << r.timeline;
  EXPECT_FALSE(r.Says("resumed by the print processor itself")) << r.timeline;
  EXPECT_TRUE(r.Says("announcement ended")) << r.timeline;
  EXPECT_TRUE(r.Says("done: PrintDocumentOnPrintProcessor returned TRUE")) << r.timeline;
  EXPECT_TRUE(r.Says("closed: ClosePrintProcessor returned TRUE")) << r.timeline;
  EXPECT_TRUE(r.Says("(the document 2 times over)")) << r.timeline;
  EXPECT_TRUE(r.Says("result: printed")) << r.timeline;
  if (qvxtest::IsNative()) {
    EXPECT_TRUE(r.Says("simulation: every heap block and handle was given back"));
  }
}

TEST_F(SpoolerHost, TheModuleResumesTheJobItselfWhenTheHoldRunsOut) {
  HostRun r = Run({Document(3000), "--printer", UniquePrinter("host expiry"), "--hold", "1"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(r.output, document_);
  EXPECT_TRUE(r.Says("held, 0.5 s left")) << r.timeline;
  EXPECT_TRUE(r.Says("resumed by the print processor itself: the hold time ran out")) << r.timeline;
}

TEST_F(SpoolerHost, ACancelDuringTheHoldEndsTheJobUnprinted) {
  HostRun r = Run({Document(3000), "--printer", UniquePrinter("host cancel"), "--copies", "3", "--hold", "5",
                   "--cancel-after", "0.3"});
  EXPECT_EQ(r.code, qvxhost::kCancelled) << r.errors << r.timeline;
  EXPECT_TRUE(r.output.empty());
  EXPECT_TRUE(r.Says("cancel: the host cancels job 7")) << r.timeline;
  EXPECT_TRUE(r.Says("cancelled: the print processor marked the job aborted")) << r.timeline;
  EXPECT_TRUE(r.Says("result: cancelled, 0 bytes reached the printer")) << r.timeline;
}

TEST_F(SpoolerHost, TheStatusMonitorOnAThreadReadsTheNoticeAndTheHostResumes) {
  HostRun r = Run({Document(2000), "--printer", UniquePrinter("host monitor"), "--hold", "10", "--job-id", "4242",
                   "--resume-on-notice"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(r.output, document_);
  EXPECT_TRUE(r.Says("status monitor: read the notice, job 4242")) << r.timeline;
  EXPECT_TRUE(r.Says("resumed by the host")) << r.timeline;
}

TEST_F(SpoolerHost, AStatusMonitorThatReadsNoNoticeFailsTheRun) {
  // A bidirectional printer on a local port is never held, so nothing is announced.
  HostRun r = Run({Document(2000), "--printer", UniquePrinter("host bidi"), "--bidi", "--monitor", "--hold", "1"});
  EXPECT_EQ(r.code, qvxhost::kMonitorFailed) << r.errors << r.timeline;
  EXPECT_EQ(r.output, document_);
  EXPECT_TRUE(r.Says("not held: the printer has bidirectional support on a port that is not a network port"))
      << r.timeline;
  EXPECT_TRUE(r.Says("status monitor: no server")) << r.timeline;
}

TEST_F(SpoolerHost, ABidirectionalPrinterOnANetworkPortIsHeld) {
  HostRun r = Run({Document(2000), "--printer", UniquePrinter("host unc"), "--bidi", "--port", "\\\\server\\queue",
                   "--hold", "5", "--resume-after", "0.2"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_TRUE(r.Says("paused: the print processor paused job 7")) << r.timeline;
}

TEST_F(SpoolerHost, ALongDocumentArrivesWhole) {
  // Several copy buffers' worth, twice.
  HostRun r = Run({Document(3u << 20), "--printer", UniquePrinter("host long"), "--hold", "0", "--copies", "2"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_TRUE(r.output == Repeated(document_, 2)) << "output of " << r.output.size() << " bytes";
  EXPECT_TRUE(r.Says("not held: the driver's data module gives no hold time")) << r.timeline;
}

TEST_F(SpoolerHost, AnEmfDocumentWithoutACompanionIsHeldAndFails) {
  HostRun r = Run({Document(1000), "--printer", UniquePrinter("host emf"), "--datatype", "NT EMF 1.008", "--hold", "5",
                   "--resume-after", "0.2"});
  EXPECT_EQ(r.code, qvxhost::kJobFailed) << r.errors << r.timeline;
  EXPECT_TRUE(r.output.empty());
  EXPECT_TRUE(r.Says("paused: the print processor paused job 7")) << r.timeline;
  EXPECT_TRUE(r.Says("returned FALSE, last error 2 (ERROR_FILE_NOT_FOUND)")) << r.timeline;
  EXPECT_TRUE(r.Says("result: FAILED, the document was not printed")) << r.timeline;
}

TEST_F(SpoolerHost, TheCompanionPrintsRawDocumentsWithoutAHold) {
  HostRun r = Run({Document(4000), "--printer", UniquePrinter("host companion"), "--companion", "--copies", "3"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(r.output, Repeated(document_, 3));
  EXPECT_TRUE(r.Says("companion: PrintRawJob ran on the document and returned TRUE")) << r.timeline;
  EXPECT_TRUE(r.Says("not held: a RAW document that the companion module prints is not held")) << r.timeline;
}

TEST_F(SpoolerHost, AnUnknownDatatypeIsRefusedAtTheOpen) {
  HostRun r = Run({Document(100), "--printer", UniquePrinter("host datatype"), "--datatype", "PCL"});
  EXPECT_EQ(r.code, qvxhost::kJobFailed) << r.errors << r.timeline;
  EXPECT_TRUE(r.Says("OpenPrintProcessor failed: error 1804 (ERROR_INVALID_DATATYPE)")) << r.timeline;
  EXPECT_TRUE(r.output.empty());
}

TEST_F(SpoolerHost, AMissingDocumentIsAUsageError) {
  HostRun r = Run({(dir_ / "no such document.prn").string()});
  EXPECT_EQ(r.code, qvxhost::kUsage);
  EXPECT_NE(r.errors.find("qvx-spooler-host: cannot read the document"), std::string::npos) << r.errors;
  EXPECT_EQ(r.timeline, "");
}

TEST_F(SpoolerHost, AnOutputFileThatCannotBeWrittenIsAUsageErrorBeforeTheJob) {
  std::ostringstream out, err;
  int code =
      qvxhost::RunSpoolerHost({Document(10), "--output", (dir_ / "missing folder" / "out.prn").string()}, out, err);
  EXPECT_EQ(code, qvxhost::kUsage);
  EXPECT_NE(err.str().find("cannot write the output file"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
}

#if defined(_WIN32)
TEST_F(SpoolerHost, AModuleFromAnotherFolderGetsTheCompanionBesideACopyOfIt) {
  // The module finds its companion only beside itself: the host puts a copy
  // of the module and the companion side by side, and removes them after.
  HostRun r = Run({Document(3000), "--printer", UniquePrinter("host staged"), "--module-dir",
                   qvxtest::ProgramDirectory(), "--companion", "--copies", "2"});
  ASSERT_EQ(r.code, qvxhost::kPrinted) << r.errors << r.timeline;
  EXPECT_EQ(r.output, Repeated(document_, 2));
  EXPECT_TRUE(r.Says("qvx-spooler-host-")) << r.timeline;
  EXPECT_TRUE(r.Says("with the companion")) << r.timeline;
  EXPECT_TRUE(r.Says("companion: PrintRawJob ran on the document and returned TRUE")) << r.timeline;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::temp_directory_path() / ("qvx-spooler-host-" + std::to_string(GetCurrentProcessId())), ec));
}

TEST_F(SpoolerHost, AFolderWithoutTheModuleIsAUsageError) {
  std::filesystem::create_directories(dir_ / "empty");
  HostRun r = Run({Document(10), "--module-dir", (dir_ / "empty").string()});
  EXPECT_EQ(r.code, qvxhost::kUsage);
  EXPECT_NE(r.errors.find("cannot load the print processor module"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("QVXPDAB.DLL: error 126 (ERROR_MOD_NOT_FOUND)"), std::string::npos) << r.errors;
}
#endif

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* complaint;
};

class HostOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(HostOptions, AreRefusedWithAReason) {
  qvxhost::Options o;
  std::string error;
  bool help = false;
  EXPECT_FALSE(qvxhost::ParseOptions(GetParam().args, &o, &error, &help));
  EXPECT_NE(error.find(GetParam().complaint), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptions,
    ::testing::Values(OptionCase{"no_document", {"--copies", "2"}, "no document given"},
                      OptionCase{"two_documents", {"a.prn", "b.prn"}, "one document only"},
                      OptionCase{"unknown_option", {"--colour", "a.prn"}, "unknown option --colour"},
                      OptionCase{"copies_not_a_number", {"--copies", "two", "a.prn"}, "--copies takes a number"},
                      OptionCase{"copies_negative", {"--copies", "-1", "a.prn"}, "--copies takes a number"},
                      OptionCase{"hold_too_long", {"--hold", "4000", "a.prn"}, "at most 3600"},
                      OptionCase{"resume_not_seconds", {"--resume-after", "soon", "a.prn"}, "takes seconds"},
                      OptionCase{"attributes_bad_hex", {"--attributes", "0xZZ", "a.prn"}, "takes a number"},
                      OptionCase{"value_missing", {"a.prn", "--printer"}, "--printer needs a value"},
                      OptionCase{"empty_printer", {"--printer", "", "a.prn"}, "printer name is empty"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(HostOptionValues, AreTakenAsGiven) {
  qvxhost::Options o;
  std::string error;
  bool help = false;
  ASSERT_TRUE(qvxhost::ParseOptions({"--attributes", "0x243", "--copies", "4", "--resume-after", "1.5", "--companion",
                                     "--printer", "Büro 2", "doc.prn"},
                                    &o, &error, &help))
      << error;
  EXPECT_EQ(o.attributes, 0x243u);
  EXPECT_EQ(o.copies, 4u);
  EXPECT_DOUBLE_EQ(o.resumeAfter, 1.5);
  EXPECT_TRUE(o.module.companion);
  EXPECT_EQ(o.printer, "Büro 2");
  EXPECT_EQ(o.document, "doc.prn");
  EXPECT_LT(o.cancelAfter, 0);
}

}  // namespace
