#include "pproc/qvxpd/job_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "support/leak_check.h"

namespace {

constexpr DWORD kUntouched = 0xDEADBEEF;

struct ParameterCase {
  const char* name;
  const WCHAR* parameters;
  USHORT status;
  DWORD value;  // kUntouched when not found
};

class FindParameter : public qvxtest::LeakCheckedTestWithParam<ParameterCase> {};

TEST_P(FindParameter, LooksUpCopies) {
  const ParameterCase& c = GetParam();
  USHORT size = 4;
  DWORD value = kUntouched;
  EXPECT_EQ(FindParameterValue(c.parameters, TEXT("COPIES"), &size, &value), c.status);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(size, c.status == ERROR_SUCCESS ? 4 : 0);
}

class FindParameterMisc : public qvxtest::LeakCheckedTest {};

INSTANTIATE_TEST_SUITE_P(
    Table, FindParameter,
    ::testing::Values(ParameterCase{"plain", TEXT("COPIES=3;"), 0, 3},
                      ParameterCase{"lower_case", TEXT("copies=3;"), 0, 3},
                      ParameterCase{"longer_key_matches", TEXT("COPIES2=3;"), 0, 3},
                      ParameterCase{"shorter_key", TEXT("COP=3;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"no_semicolon", TEXT("COPIES=3"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"second_entry", TEXT("TABS=4;COPIES=2;"), 0, 2},
                      ParameterCase{"entry_without_equals", TEXT("FOO;COPIES=7;"), 0, 7},
                      ParameterCase{"empty_key", TEXT("=3;COPIES=4;"), 0, 4},
                      ParameterCase{"non_digit_then_digit", TEXT("COPIES=x;COPIES=2;"), 0, 2},
                      ParameterCase{"empty_then_value", TEXT("COPIES=;COPIES=5;"), 0, 5},
                      ParameterCase{"trailing_letters", TEXT("COPIES=3x;"), 0, 3},
                      ParameterCase{"sign", TEXT("COPIES=-1;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"plus_sign", TEXT("COPIES=+1;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"zero", TEXT("COPIES=0;"), 0, 0},
                      ParameterCase{"second_equals", TEXT("COPIES=3=4;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"just_past_32_bits", TEXT("COPIES=4294967296;"), 0, 4294967295u},
                      ParameterCase{"largest", TEXT("COPIES=4294967295;"), 0, 4294967295u},
                      ParameterCase{"above_64_bits", TEXT("COPIES=99999999999999999999999;"), 0, 4294967295u},
                      ParameterCase{"blanks", TEXT(" \tCOPIES \t= \t3 \t;"), 0, 3},
                      ParameterCase{"blank_inside_value", TEXT("COPIES=3 4;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"blank_inside_value_then_entry", TEXT("COPIES=3 4;COPIES=6;"), 0, 6},
                      ParameterCase{"key_then_blank_then_text", TEXT("COPIES X=3;COPIES=8;"), 0, 8},
                      ParameterCase{"empty", TEXT(""), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"only_semicolons", TEXT(";;;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"leading_zeros", TEXT("COPIES=007;"), 0, 7},
                      // Only 0 to 9 are digits: a value that begins with a digit
                      // of another script is no number, and one ends the digits.
                      ParameterCase{"superscript_two", TEXT("COPIES=\u00B2;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"superscript_two_then_entry", TEXT("COPIES=\u00B2;COPIES=2;"), 0, 2},
                      ParameterCase{"arabic_indic_three", TEXT("COPIES=\u0663;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"fullwidth_three", TEXT("COPIES=\uFF13;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"devanagari_seven", TEXT("COPIES=\u096D;"), ERROR_NO_DATA, kUntouched},
                      ParameterCase{"digit_then_arabic_indic", TEXT("COPIES=3\u0663;"), 0, 3},
                      ParameterCase{"digit_then_superscript", TEXT("COPIES=3\u00B2;"), 0, 3}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return info.param.name; });

TEST_F(FindParameterMisc, FindParameterRejectsBadArguments) {
  USHORT size = 4;
  DWORD value = kUntouched;
  EXPECT_EQ(FindParameterValue(nullptr, TEXT("COPIES"), &size, &value), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 0);
  size = 4;
  EXPECT_EQ(FindParameterValue(TEXT("COPIES=1;"), nullptr, &size, &value), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(FindParameterValue(TEXT("COPIES=1;"), TEXT("COPIES"), nullptr, &value), ERROR_INVALID_PARAMETER);
  size = 4;
  EXPECT_EQ(FindParameterValue(TEXT("COPIES=1;"), TEXT("COPIES"), &size, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 0);
  size = 3;
  EXPECT_EQ(FindParameterValue(TEXT("COPIES=1;"), TEXT("COPIES"), &size, &value), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(value, kUntouched);
}

TEST_F(FindParameterMisc, FindParameterLargerSizeIsKept) {
  USHORT size = 8;
  DWORD value = 0;
  EXPECT_EQ(FindParameterValue(TEXT("TABS=4;"), TEXT("TABS"), &size, &value), ERROR_SUCCESS);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(value, 4u);
}

TEST_F(FindParameterMisc, FindParameterEmptyKeyMatchesTheFirstNumber) {
  USHORT size = 4;
  DWORD value = 0;
  EXPECT_EQ(FindParameterValue(TEXT("A=x;B=9;C=1;"), TEXT(""), &size, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 9u);
}

struct ConversionCase {
  const char* name;
  const WCHAR* digits;
  DWORD value;
};

class FindParameterConversion : public qvxtest::LeakCheckedTestWithParam<ConversionCase> {};

// Decimal digits to a 32-bit number; past 4294967295 it stays there.
TEST_P(FindParameterConversion, ReadsTheDigitsInBaseTen) {
  const ConversionCase& c = GetParam();
  std::basic_string<WCHAR> entry = std::basic_string<WCHAR>(TEXT("N=")) + c.digits + TEXT(";");
  USHORT size = 4;
  DWORD value = kUntouched;
  ASSERT_EQ(FindParameterValue(entry.c_str(), TEXT("N"), &size, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindParameterConversion,
    ::testing::Values(ConversionCase{"zero", TEXT("0"), 0}, ConversionCase{"one", TEXT("1"), 1},
                      ConversionCase{"forty_two", TEXT("42"), 42},
                      ConversionCase{"nine_digits", TEXT("429496729"), 429496729u},
                      ConversionCase{"ten_digits_below_the_largest", TEXT("4294967290"), 4294967290u},
                      ConversionCase{"one_below_the_largest", TEXT("4294967294"), 4294967294u},
                      ConversionCase{"the_largest", TEXT("4294967295"), 4294967295u},
                      ConversionCase{"one_past_the_largest", TEXT("4294967296"), 4294967295u},
                      ConversionCase{"last_digit_past_the_largest", TEXT("4294967299"), 4294967295u},
                      ConversionCase{"ten_digits_past_the_largest", TEXT("9999999999"), 4294967295u},
                      ConversionCase{"largest_with_leading_zeros", TEXT("0000000000004294967295"), 4294967295u},
                      ConversionCase{"largest_64_bit", TEXT("18446744073709551615"), 4294967295u},
                      ConversionCase{"past_64_bits", TEXT("18446744073709551616"), 4294967295u},
                      ConversionCase{"thirty_digits", TEXT("123456789012345678901234567890"), 4294967295u}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

}  // namespace
