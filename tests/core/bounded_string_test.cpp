#include "pproc/qvxpd/bounded_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/leak_check.h"

#if defined(_WIN32)
#include <strsafe.h>
#endif

namespace {

using Text = std::basic_string<WCHAR>;

constexpr WCHAR kFill = 0x7777;

struct Outcome {
  HRESULT result;
  std::vector<WCHAR> buffer;
};

// Runs one operation on a filled buffer of `capacity` characters that claims
// `count` characters, so that writes past what the count allows show.
template <typename Op>
Outcome RunOnBuffer(size_t capacity, const Text& initial, Op op) {
  std::vector<WCHAR> buffer(capacity + 4, kFill);
  for (size_t i = 0; i < initial.size() && i < buffer.size(); ++i) buffer[i] = initial[i];
  HRESULT r = op(buffer.data());
  return Outcome{r, buffer};
}

Text Terminated(const std::vector<WCHAR>& buffer) {
  Text t;
  for (WCHAR c : buffer) {
    if (c == 0) return t;
    t.push_back(c);
  }
  return t + TEXT("<unterminated>");
}

struct CopyCase {
  const char* name;
  size_t count;
  const WCHAR* source;
  HRESULT result;
  const WCHAR* expected;  // null: the destination is untouched
};

class BoundedCopy : public qvxtest::LeakCheckedTestWithParam<CopyCase> {};

TEST_P(BoundedCopy, CopiesCutsOrRefuses) {
  const CopyCase& c = GetParam();
  Outcome o = RunOnBuffer(16, Text(), [&](WCHAR* d) { return StringCopyBounded(d, c.count, c.source); });
  EXPECT_EQ(o.result, c.result);
  if (c.expected == nullptr) {
    EXPECT_EQ(o.buffer[0], kFill);
  } else {
    EXPECT_EQ(Terminated(o.buffer), Text(c.expected));
    // Nothing is written beyond the count.
    for (size_t i = c.count; i < o.buffer.size(); ++i) EXPECT_EQ(o.buffer[i], kFill) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedCopy,
    ::testing::Values(CopyCase{"count0", 0, TEXT("abc"), STRSAFE_E_INVALID_PARAMETER, nullptr},
                      CopyCase{"count1", 1, TEXT("abc"), STRSAFE_E_INSUFFICIENT_BUFFER, TEXT("")},
                      CopyCase{"count1_empty", 1, TEXT(""), S_OK, TEXT("")},
                      CopyCase{"exact_fit", 4, TEXT("abc"), S_OK, TEXT("abc")},
                      CopyCase{"one_short", 3, TEXT("abc"), STRSAFE_E_INSUFFICIENT_BUFFER, TEXT("ab")},
                      CopyCase{"roomy", 10, TEXT("abc"), S_OK, TEXT("abc")},
                      CopyCase{"count_too_large", 0x80000000u, TEXT("abc"), STRSAFE_E_INVALID_PARAMETER, nullptr},
                      CopyCase{"count_huge", ~static_cast<size_t>(0), TEXT("abc"), STRSAFE_E_INVALID_PARAMETER,
                               nullptr}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

class BoundedCopyLimits : public qvxtest::LeakCheckedTest {};

TEST_F(BoundedCopyLimits, AcceptsTheLargestCount) {
  // 0x7FFFFFFF is still a valid count: the copy stops at the source's end.
  Outcome o = RunOnBuffer(8, Text(), [](WCHAR* d) { return StringCopyBounded(d, 0x7FFFFFFFu, TEXT("abc")); });
  EXPECT_EQ(o.result, S_OK);
  EXPECT_EQ(Terminated(o.buffer), TEXT("abc"));
  EXPECT_EQ(o.buffer[4], kFill);
}

struct AppendCase {
  const char* name;
  size_t count;
  const WCHAR* initial;  // null: no terminator anywhere in the buffer
  const WCHAR* source;
  HRESULT result;
  const WCHAR* expected;  // null: untouched
};

class BoundedAppend : public qvxtest::LeakCheckedTestWithParam<AppendCase> {};

TEST_P(BoundedAppend, AppendsAtTheTerminator) {
  const AppendCase& c = GetParam();
  Text initial = c.initial == nullptr ? Text(20, TEXT('x')) : Text(c.initial) + Text(1, 0);
  Outcome o = RunOnBuffer(20, initial, [&](WCHAR* d) { return StringAppendBounded(d, c.count, c.source); });
  EXPECT_EQ(o.result, c.result);
  if (c.expected == nullptr) {
    for (size_t i = 0; i < initial.size() && i < o.buffer.size(); ++i) EXPECT_EQ(o.buffer[i], initial[i]) << i;
  } else {
    EXPECT_EQ(Terminated(o.buffer), Text(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedAppend,
    ::testing::Values(
        AppendCase{"fits", 10, TEXT("ab"), TEXT("cd"), S_OK, TEXT("abcd")},
        AppendCase{"exact_fit", 5, TEXT("ab"), TEXT("cd"), S_OK, TEXT("abcd")},
        AppendCase{"one_short", 4, TEXT("ab"), TEXT("cd"), STRSAFE_E_INSUFFICIENT_BUFFER, TEXT("abc")},
        AppendCase{"full_already", 3, TEXT("ab"), TEXT("cd"), STRSAFE_E_INSUFFICIENT_BUFFER, TEXT("ab")},
        AppendCase{"no_terminator_within_count", 2, TEXT("ab"), TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, nullptr},
        AppendCase{"no_terminator_at_all", 20, nullptr, TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, nullptr},
        AppendCase{"count0", 0, TEXT("ab"), TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, nullptr},
        AppendCase{"count_too_large", 0x80000000u, TEXT("ab"), TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, nullptr},
        AppendCase{"empty_source", 3, TEXT("ab"), TEXT(""), S_OK, TEXT("ab")}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

struct PrintCase {
  const char* name;
  size_t count;
  HRESULT result;
  const WCHAR* expected;
};

class BoundedPrint : public qvxtest::LeakCheckedTestWithParam<PrintCase> {};

TEST_P(BoundedPrint, FormatsThePipeName) {
  const PrintCase& c = GetParam();
  Outcome o = RunOnBuffer(40, Text(), [&](WCHAR* d) {
    return StringPrintBounded(d, c.count, TEXT("\\\\%s\\pipe\\QvxSM_%s"), TEXT("."), TEXT("P1"));
  });
  EXPECT_EQ(o.result, c.result);
  if (c.expected == nullptr) {
    EXPECT_EQ(o.buffer[0], kFill);
  } else {
    EXPECT_EQ(Terminated(o.buffer), Text(c.expected));
    for (size_t i = c.count; i < o.buffer.size(); ++i) EXPECT_EQ(o.buffer[i], kFill) << i;
  }
}

// "\\.\pipe\QvxSM_P1" is 17 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedPrint,
    ::testing::Values(PrintCase{"roomy", 40, S_OK, TEXT("\\\\.\\pipe\\QvxSM_P1")},
                      PrintCase{"exact_fit", 18, S_OK, TEXT("\\\\.\\pipe\\QvxSM_P1")},
                      PrintCase{"one_short", 17, STRSAFE_E_INSUFFICIENT_BUFFER, TEXT("\\\\.\\pipe\\QvxSM_P")},
                      PrintCase{"count1", 1, STRSAFE_E_INSUFFICIENT_BUFFER, TEXT("")},
                      PrintCase{"count0", 0, STRSAFE_E_INVALID_PARAMETER, nullptr},
                      PrintCase{"count_too_large", 0x80000000u, STRSAFE_E_INVALID_PARAMETER, nullptr}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return info.param.name; });

#if defined(_WIN32)
// The SDK's strsafe functions are the reference for every count that matters.
TEST(BoundedStringOracle, MatchesStrsafe) {
  // Counts larger than the buffer are only safe where the operation stops at
  // the source's end: short sources, and destinations that hold a terminator.
  const size_t counts[] = {0, 1, 2, 3, 4, 5, 8, 12, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  const WCHAR* sources[] = {TEXT(""), TEXT("a"), TEXT("abc"), TEXT("abcd"), TEXT("abcdefgh")};
  const WCHAR* initials[] = {TEXT(""), TEXT("x"), TEXT("xyz"), nullptr};
  for (size_t count : counts) {
    const bool beyondBuffer = count > 12;
    for (const WCHAR* source : sources) {
      SCOPED_TRACE(testing::Message() << "count " << count << " source length " << lstrlenW(source));
      Outcome mine = RunOnBuffer(16, Text(), [&](WCHAR* d) { return StringCopyBounded(d, count, source); });
      Outcome theirs = RunOnBuffer(16, Text(), [&](WCHAR* d) { return StringCchCopyW(d, count, source); });
      EXPECT_EQ(mine.result, theirs.result);
      EXPECT_EQ(mine.buffer, theirs.buffer);
      for (const WCHAR* initial : initials) {
        if (initial == nullptr && beyondBuffer) continue;
        Text init = initial == nullptr ? Text(16, TEXT('q')) : Text(initial) + Text(1, 0);
        Outcome a = RunOnBuffer(16, init, [&](WCHAR* d) { return StringAppendBounded(d, count, source); });
        Outcome b = RunOnBuffer(16, init, [&](WCHAR* d) { return StringCchCatW(d, count, source); });
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.buffer, b.buffer);
      }
      Outcome p = RunOnBuffer(16, Text(), [&](WCHAR* d) { return StringPrintBounded(d, count, TEXT("<%s>"), source); });
      Outcome q = RunOnBuffer(16, Text(), [&](WCHAR* d) { return StringCchPrintfW(d, count, TEXT("<%s>"), source); });
      EXPECT_EQ(p.result, q.result);
      EXPECT_EQ(p.buffer, q.buffer);
    }
  }
}
#endif

}  // namespace
