// The runtime functions the module relies on, checked against the behaviour
// of the platform's C runtime (under Wine they are the runtime's own).
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

TEST(Crt, WcstoulSaturatesAtThirtyTwoBits) {
  WCHAR* end = nullptr;
  const WCHAR* text = TEXT("99999999999x");
  EXPECT_EQ(static_cast<DWORD>(wcstoul(text, &end, 10)), 4294967295u);
  EXPECT_EQ(end, text + 11);
  EXPECT_EQ(static_cast<DWORD>(wcstoul(TEXT("  17"), nullptr, 10)), 17u);
  EXPECT_EQ(static_cast<DWORD>(wcstoul(TEXT("-1"), nullptr, 10)), 4294967295u);
  EXPECT_EQ(static_cast<DWORD>(wcstoul(TEXT("x"), &end, 10)), 0u);
}

TEST(Crt, CaseInsensitiveComparisons) {
  EXPECT_EQ(_wcsicmp(TEXT("Abc"), TEXT("aBC")), 0);
  EXPECT_LT(_wcsicmp(TEXT("abc"), TEXT("abd")), 0);
  EXPECT_NE(_wcsicmp(TEXT("abc"), TEXT("ab")), 0);
  EXPECT_EQ(_wcsnicmp(TEXT("COPIES2"), TEXT("copies"), 6), 0);
  EXPECT_NE(_wcsnicmp(TEXT("COP="), TEXT("copies"), 6), 0);
  EXPECT_EQ(_memicmp("QKLEND\n", "qklend\n", 7), 0);
  EXPECT_NE(_memicmp("[", "{", 1), 0);
}

TEST(Crt, SearchAndClasses) {
  const WCHAR* path = TEXT("C:\\a\\b.dll");
  EXPECT_EQ(wcsrchr(path, TEXT('\\')), path + 4);
  EXPECT_EQ(wcschr(path, TEXT('\\')), path + 2);
  EXPECT_EQ(wcschr(path, TEXT('z')), nullptr);
  EXPECT_EQ(wcsstr(path, TEXT("\\")), path + 2);
  EXPECT_EQ(wcsstr(TEXT("abc"), TEXT("\\")), nullptr);
  EXPECT_NE(iswctype(TEXT('7'), _DIGIT), 0);
  EXPECT_EQ(iswctype(TEXT('a'), _DIGIT), 0);
  EXPECT_EQ(iswctype(TEXT('-'), _DIGIT), 0);
  EXPECT_EQ(lstrlenW(TEXT("abcd")), 4);
}

}  // namespace
