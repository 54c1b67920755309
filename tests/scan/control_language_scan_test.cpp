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

struct FillerCase {
  const char* name;
  std::string unit;  // repeated before and after the header
};

class MaintenanceScanPlacement : public qvxtest::LeakCheckedTestWithParam<FillerCase> {};

// The search for the markers' opening goes by 128-byte blocks from 64-byte
// boundaries, and byte by byte elsewhere: a header (or a stop sequence before
// it) is found at every offset, between fillers that hold the opening's key
// byte without the bytes before it, openings with another byte after them,
// or nothing like it.
TEST_P(MaintenanceScanPlacement, FindsTheHeaderAtEveryOffset) {
  const std::string header = qvxtest::Header({"ControlMode=Driver", "$JobType=Mnt", "QKLEND"});
  auto filler = [](const std::string& unit, size_t length) {
    std::string bytes;
    while (bytes.size() < length) bytes += unit;
    return bytes.substr(0, length);
  };
  for (size_t offset = 0; offset <= 300; offset++) {
    const std::string before = filler(GetParam().unit, offset);
    for (size_t after : {size_t{0}, size_t{1}, size_t{200}}) {
      const std::string tail = filler(GetParam().unit, after);
      EXPECT_EQ(ScanExact(before + header + tail), 1u) << "offset " << offset << ", " << after << " after";
      EXPECT_EQ(ScanExact(before + qvxtest::kStopSequence + header + tail), 0u) << "offset " << offset;
    }
    EXPECT_EQ(ScanExact(before + header.substr(0, header.size() - 1)), 0u) << "offset " << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Fillers, MaintenanceScanPlacement,
                         ::testing::Values(FillerCase{"plain", "printer data "},
                                           FillerCase{"key_bytes", std::string("ab\x02[K\x02"
                                                                               "cd\x02",
                                                                               8)},
                                           FillerCase{"near_openings",
                                                      std::string("\x1b[K\x03\x1b[J\x02\x1b\x1b[K", 11)},
                                           FillerCase{"printer_language", qvxtest::PrinterData(64)}),
                         [](const ::testing::TestParamInfo<FillerCase>& info) { return std::string(info.param.name); });

}  // namespace
