#include "pproc/qvxpd/handshake/control_language_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "scan/control_language_scan_cases.h"
#include "support/leak_check.h"

namespace {

using qvxtest::ScanCase;

// The scan over an exact-size heap copy, so that a read past the end is an
// error under the address sanitizer.
DWORD ScanExact(const std::string& bytes) {
  std::unique_ptr<BYTE[]> copy(new BYTE[bytes.size()]);
  memcpy(copy.get(), bytes.data(), bytes.size());
  return IsMaintenanceJob(copy.get(), static_cast<LONG>(bytes.size()));
}

class MaintenanceScan : public qvxtest::LeakCheckedTestWithParam<ScanCase> {};

TEST_P(MaintenanceScan, GivesExpectedAnswer) {
  const ScanCase& c = GetParam();
  EXPECT_EQ(ScanExact(c.bytes), c.expected);
}

// Bytes that would complete a cut marker, line or header if the scan looked
// past the length it was given.
TEST_P(MaintenanceScan, IgnoresBytesPastTheLength) {
  const ScanCase& c = GetParam();
  std::string padded = c.bytes + "\nControlMode=Driver\n$JobType=Mnt\nQKLEND\n";
  EXPECT_EQ(IsMaintenanceJob(reinterpret_cast<const BYTE*>(padded.data()), static_cast<LONG>(c.bytes.size())),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MaintenanceScan, ::testing::ValuesIn(qvxtest::ScanCases()),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

class MaintenanceScanArguments : public qvxtest::LeakCheckedTest {};

TEST_F(MaintenanceScanArguments, NullDataOrNoLengthGivesZero) {
  const std::string header = qvxtest::Header({"ControlMode=Driver", "$JobType=Mnt", "QKLEND"});
  const BYTE* bytes = reinterpret_cast<const BYTE*>(header.data());
  ASSERT_EQ(IsMaintenanceJob(bytes, static_cast<LONG>(header.size())), 1u);
  EXPECT_EQ(IsMaintenanceJob(nullptr, static_cast<LONG>(header.size())), 0u);
  EXPECT_EQ(IsMaintenanceJob(bytes, 0), 0u);
  EXPECT_EQ(IsMaintenanceJob(bytes, -1), 0u);
  EXPECT_EQ(IsMaintenanceJob(bytes, std::numeric_limits<LONG>::min()), 0u);
}

// Every cut of a maintenance header short of its last line feed gives 0, and
// the whole of it 1, with printer data before and after it.
TEST_F(MaintenanceScanArguments, EveryCutOfTheHeaderGivesZero) {
  const std::string header = qvxtest::Header({" ControlMode = Driver ;x", "$JobType=Mnt\r", "QKLEND"});
  const std::string before = qvxtest::PrinterData(100);
  const std::string data = before + header + qvxtest::PrinterData(100);
  for (size_t cut = 0; cut < before.size() + header.size(); cut++) {
    EXPECT_EQ(ScanExact(data.substr(0, cut)), 0u) << "cut at " << cut;
  }
  for (size_t cut = before.size() + header.size(); cut <= data.size(); cut++) {
    EXPECT_EQ(ScanExact(data.substr(0, cut)), 1u) << "cut at " << cut;
  }
}

// The first buffer of a RAW job holds at most 64 KiB; the header at its very
// end is still found.
TEST_F(MaintenanceScanArguments, FindsHeaderAtTheEndOfAFullBuffer) {
  const std::string header = qvxtest::Header({"ControlMode=Driver", "$JobType=Mnt", "QKLEND"});
  const std::string data = qvxtest::PrinterData(65536 - header.size()) + header;
  ASSERT_EQ(data.size(), 65536u);
  EXPECT_EQ(ScanExact(data), 1u);
  EXPECT_EQ(ScanExact(data.substr(0, data.size() - 1)), 0u);
}

}  // namespace
