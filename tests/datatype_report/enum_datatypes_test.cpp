// EnumPrintProcessorDatatypesW through the module's export: the records at the
// start of the caller's buffer, the names packed down from its end, and every
// out-value on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pproc/qvxpd/datatype_report.h"
#include "support/leak_check.h"
#include "support/module_exports.h"

namespace {

constexpr BYTE kFill = 0xCD;
constexpr DWORD kUnset = 0xA5A5A5A5u;
constexpr DWORD kLastErrorBefore = 0x2EADu;
constexpr DWORD kNeeded = 136;

// Where each name must land, counted back from the end of the buffer: the
// names in table order, each just below the one before.
struct NamePlace {
  const char* name;
  DWORD fromEnd;
};
constexpr NamePlace kPlaces[] = {
    {"RAW", 8}, {"NT EMF 1.006", 34}, {"NT EMF 1.007", 60}, {"NT EMF 1.008", 86}, {"TEXT", 96},
};

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

// Read bytewise: with an odd buffer size the names are not 2-byte aligned.
std::wstring ReadName(const void* p) {
  std::wstring out;
  for (const BYTE* b = static_cast<const BYTE*>(p);; b += sizeof(WCHAR)) {
    WCHAR c = 0;
    std::memcpy(&c, b, sizeof(c));
    if (c == 0) return out;
    out.push_back(static_cast<wchar_t>(c));
  }
}

struct EnumOutcome {
  BOOL ok;
  DWORD needed;
  DWORD returned;
  DWORD lastError;
};

// A buffer of 8-byte alignment, as the spooler hands out, pre-filled so that
// bytes the call leaves alone show.
class EnumDatatypesTest : public qvxtest::LeakCheckedTest {
 protected:
  std::vector<ULONGLONG> storage_ = std::vector<ULONGLONG>(4096 / 8 + 1);
  BYTE* buffer_ = reinterpret_cast<BYTE*>(storage_.data());

  void SetUp() override {
    qvxtest::LeakCheckedTest::SetUp();
    std::memset(buffer_, kFill, storage_.size() * 8);
  }

  EnumOutcome Call(BYTE* buffer, DWORD cbBuf, DWORD level = 1, LPWSTR server = nullptr, LPWSTR processor = nullptr) {
    EnumOutcome out{FALSE, kUnset, kUnset, 0};
    SetLastError(kLastErrorBefore);
    out.ok =
        QVX_EXPORT(EnumPrintProcessorDatatypesW)(server, processor, level, buffer, cbBuf, &out.needed, &out.returned);
    out.lastError = GetLastError();
    return out;
  }

  bool Untouched(size_t from, size_t to) const {
    for (size_t i = from; i < to; i++) {
      if (buffer_[i] != kFill) return false;
    }
    return true;
  }

  // The five records at bytes 0 to 39 point at the names below buffer + cbBuf.
  void ExpectFilled(DWORD cbBuf) {
    for (size_t i = 0; i < 5; i++) {
      SCOPED_TRACE(kPlaces[i].name);
      LPWSTR pName = nullptr;
      std::memcpy(&pName, buffer_ + i * 8, sizeof(pName));
      ASSERT_EQ(reinterpret_cast<BYTE*>(pName), buffer_ + cbBuf - kPlaces[i].fromEnd);
      EXPECT_EQ(ReadName(pName), Wide(kPlaces[i].name));
    }
    EXPECT_TRUE(Untouched(40, cbBuf - 96)) << "bytes between the records and the names were written";
    EXPECT_TRUE(Untouched(cbBuf, storage_.size() * 8)) << "bytes past cbBuf were written";
  }
};

TEST_F(EnumDatatypesTest, ExactBufferHoldsRecordsThenNamesWithNoGap) {
  EnumOutcome out = Call(buffer_, kNeeded);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.needed, kNeeded);
  EXPECT_EQ(out.returned, 5u);
  EXPECT_EQ(out.lastError, kLastErrorBefore) << "success must leave the last error alone";
  ExpectFilled(kNeeded);
  // With no slack, "TEXT" starts right after the last record.
  static const BYTE kText[] = {'T', 0, 'E', 0, 'X', 0, 'T', 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer_ + 40, kText, sizeof(kText)), 0);
  static const BYTE kRaw[] = {'R', 0, 'A', 0, 'W', 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer_ + 128, kRaw, sizeof(kRaw)), 0);
}

TEST_F(EnumDatatypesTest, LargeBufferPacksNamesFromItsEndAndLeavesTheMiddle) {
  EnumOutcome out = Call(buffer_, 4096);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.needed, kNeeded);
  EXPECT_EQ(out.returned, 5u);
  EXPECT_EQ(out.lastError, kLastErrorBefore);
  ExpectFilled(4096);
}

TEST_F(EnumDatatypesTest, OddSizeStillPacksFromTheVeryEnd) {
  EnumOutcome out = Call(buffer_, 201);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.returned, 5u);
  ExpectFilled(201);
}

struct FailureCase {
  const char* name;
  DWORD cbBuf;
  bool nullBuffer;
  DWORD lastError;
};

class EnumDatatypesFailure : public EnumDatatypesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EnumDatatypesFailure, ReportsSizeAndWritesNothingInTheBuffer) {
  const FailureCase& c = GetParam();
  EnumOutcome out = Call(c.nullBuffer ? nullptr : buffer_, c.cbBuf);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.lastError, c.lastError);
  EXPECT_EQ(out.needed, kNeeded);
  EXPECT_EQ(out.returned, 0u);
  EXPECT_TRUE(Untouched(0, storage_.size() * 8));
}

INSTANTIATE_TEST_SUITE_P(Cases, EnumDatatypesFailure,
                         ::testing::Values(FailureCase{"NullBufferSize0", 0, true, ERROR_INSUFFICIENT_BUFFER},
                                           FailureCase{"BufferSize0", 0, false, ERROR_INSUFFICIENT_BUFFER},
                                           FailureCase{"OneByteShort", 135, false, ERROR_INSUFFICIENT_BUFFER},
                                           FailureCase{"NullBufferShort", 135, true, ERROR_INSUFFICIENT_BUFFER},
                                           FailureCase{"NullBufferBigEnough", 136, true, ERROR_INVALID_PARAMETER},
                                           FailureCase{"NullBufferLarge", 4096, true, ERROR_INVALID_PARAMETER}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(EnumDatatypesTest, MissingOutPointerFailsWithoutWritingAnything) {
  auto enumerate = QVX_EXPORT(EnumPrintProcessorDatatypesW);
  DWORD value = kUnset;

  SetLastError(kLastErrorBefore);
  EXPECT_FALSE(enumerate(nullptr, nullptr, 1, buffer_, 4096, nullptr, &value));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(value, kUnset) << "*pcReturned written although pcbNeeded is null";

  SetLastError(kLastErrorBefore);
  EXPECT_FALSE(enumerate(nullptr, nullptr, 1, buffer_, 4096, &value, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(value, kUnset) << "*pcbNeeded written although pcReturned is null";

  SetLastError(kLastErrorBefore);
  EXPECT_FALSE(enumerate(nullptr, nullptr, 1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Untouched(0, storage_.size() * 8));
}

// The level, the server and the processor name are not looked at: every call
// gives level-1 records, byte for byte the same.
TEST_F(EnumDatatypesTest, AnyLevelAndNameGivesTheSameAnswer) {
  ASSERT_TRUE(Call(buffer_, 300).ok);
  std::vector<BYTE> reference(buffer_, buffer_ + storage_.size() * 8);

  WCHAR server[] = TEXT("\\\\printhost");
  WCHAR processor[] = TEXT("Some Other Processor");
  const DWORD levels[] = {0, 2, 3, 0xFFFFFFFFu};
  for (DWORD level : levels) {
    SCOPED_TRACE(level);
    std::memset(buffer_, kFill, storage_.size() * 8);
    EnumOutcome out = Call(buffer_, 300, level, server, processor);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.needed, kNeeded);
    EXPECT_EQ(out.returned, 5u);
    EXPECT_EQ(out.lastError, kLastErrorBefore);
    EXPECT_EQ(std::memcmp(buffer_, reference.data(), reference.size()), 0);

    out = Call(buffer_, 100, level, server, processor);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.lastError, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(out.needed, kNeeded);
    EXPECT_EQ(out.returned, 0u);
  }
}

// *pcReturned starts from 0 whatever the caller left in it.
TEST_F(EnumDatatypesTest, ReturnedCountDoesNotAddToTheCallersValue) {
  DWORD needed = 0;
  DWORD returned = 17;
  ASSERT_TRUE(QVX_EXPORT(EnumPrintProcessorDatatypesW)(nullptr, nullptr, 1, buffer_, 4096, &needed, &returned));
  EXPECT_EQ(returned, 5u);
}

// The spooler asks from any thread at any time; each caller's buffer gets
// its own complete answer.
TEST_F(EnumDatatypesTest, ConcurrentCallersEachGetAWholeAnswer) {
  auto enumerate = QVX_EXPORT(EnumPrintProcessorDatatypesW);
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::vector<ULONGLONG> own(256 / 8);
      BYTE* buffer = reinterpret_cast<BYTE*>(own.data());
      for (int i = 0; i < 500; i++) {
        DWORD needed = 0;
        DWORD returned = 0;
        if (!enumerate(nullptr, nullptr, 1, buffer, 256, &needed, &returned) || needed != kNeeded || returned != 5) {
          failures[t]++;
          continue;
        }
        LPWSTR raw = nullptr;
        std::memcpy(&raw, buffer, sizeof(raw));
        if (reinterpret_cast<BYTE*>(raw) != buffer + 248 || ReadName(raw) != L"RAW") failures[t]++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
