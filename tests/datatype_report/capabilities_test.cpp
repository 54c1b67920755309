// GetPrintProcessorCapabilities through the module's export, over every
// datatype x printer attributes x buffer size: the return value, *pcbNeeded
// and each of the nine fields, including the ones that must stay unwritten.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "pproc/qvxpd/datatype_report.h"
#include "support/leak_check.h"
#include "support/module_exports.h"

namespace {

constexpr DWORD kUnset = 0xA5A5A5A5u;
constexpr DWORD kLastErrorBefore = 0x2EADu;

enum class Kind { PassThrough, Emf, Unknown };

struct DatatypeCase {
  const char* label;
  const WCHAR* name;
  Kind kind;
};

struct AttributesCase {
  const char* label;
  DWORD attributes;
  bool restricted;  // meaningful for EMF only
};

struct SizeCase {
  const char* label;
  DWORD size;
};

const DatatypeCase kDatatypes[] = {
    {"RAW", TEXT("RAW"), Kind::PassThrough},           {"Emf1006", TEXT("NT EMF 1.006"), Kind::Emf},
    {"Emf1007", TEXT("NT EMF 1.007"), Kind::Emf},      {"Emf1008", TEXT("NT EMF 1.008"), Kind::Emf},
    {"TEXT", TEXT("TEXT"), Kind::PassThrough},         {"LowerRaw", TEXT("raw"), Kind::PassThrough},
    {"LowerEmf1007", TEXT("nt emf 1.007"), Kind::Emf}, {"UnknownEmfVersion", TEXT("NT EMF 1.003"), Kind::Unknown},
    {"EmfPrefix", TEXT("NT EMF 1.00"), Kind::Unknown}, {"Empty", TEXT(""), Kind::Unknown},
};

const AttributesCase kAttributes[] = {
    {"None", 0, false},
    {"Local", PRINTER_ATTRIBUTE_LOCAL, false},
    {"Network", PRINTER_ATTRIBUTE_NETWORK, false},
    {"LocalNetwork", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK, true},
    {"LocalNetworkWithOthers", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_SHARED, true},
    // DIRECT and RAW_ONLY restrict whatever bits come with them.
    {"Direct", PRINTER_ATTRIBUTE_DIRECT, true},
    {"DirectLocal", PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_LOCAL, true},
    {"DirectNetwork", PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_NETWORK, true},
    {"DirectWithOthers", PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_ENABLE_BIDI, true},
    {"RawOnly", PRINTER_ATTRIBUTE_RAW_ONLY, true},
    {"RawOnlyNetwork", PRINTER_ATTRIBUTE_RAW_ONLY | PRINTER_ATTRIBUTE_NETWORK, true},
    {"RawOnlyWithOthers",
     PRINTER_ATTRIBUTE_RAW_ONLY | PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_ENABLE_BIDI,
     true},
    {"DirectRawOnly", PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_RAW_ONLY, true},
    {"AllBits", 0xFFFFFFFFu, true},
    {"EnableBidi", PRINTER_ATTRIBUTE_ENABLE_BIDI, false},
    // Every bit except the four that count.
    {"AllOtherBits",
     static_cast<DWORD>(~(PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_LOCAL |
                          PRINTER_ATTRIBUTE_RAW_ONLY)),
     false},
};

const SizeCase kSizes[] = {
    {"Size0", 0}, {"Size15", 15}, {"Size16", 16}, {"Size35", 35}, {"Size36", 36}, {"Size37", 37}, {"Size64", 64},
};

// The eight fields after dwLevel, in layout order.
struct Answer {
  DWORD nupOptions, pageOrder, copies, duplex, nupDirection, border, booklet, scaling;
};
constexpr Answer kPassThroughAnswer = {1, 0, 0xFFFFFFFFu, 0, 1, 0, 0, 0};
constexpr Answer kRestrictedEmfAnswer = {1, 0, 1, 0, 0, 0, 0, 0};
constexpr Answer kFullEmfAnswer = {0x81AB, 3, 0xFFFFFFFFu, 0, 15, 1, 1, 0};

using CapsParam = std::tuple<DatatypeCase, AttributesCase, SizeCase>;

class CapabilitiesTable : public qvxtest::LeakCheckedTestWithParam<CapsParam> {};

TEST_P(CapabilitiesTable, AnswersByDatatypeAttributesAndSize) {
  const auto& [datatype, attributes, size] = GetParam();
  std::array<DWORD, 16> buffer;
  buffer.fill(kUnset);
  std::basic_string<WCHAR> name(datatype.name);  // the entry point takes a writable string

  DWORD needed = kUnset;
  SetLastError(kLastErrorBefore);
  DWORD result = QVX_EXPORT(GetPrintProcessorCapabilities)(name.data(), attributes.attributes,
                                                           reinterpret_cast<LPBYTE>(buffer.data()), size.size, &needed);
  EXPECT_EQ(GetLastError(), kLastErrorBefore) << "the result is the return value, not the last error";

  // What each DWORD of the buffer must hold afterwards.
  std::array<DWORD, 16> expected;
  expected.fill(kUnset);
  DWORD expectedResult = ERROR_SUCCESS;
  DWORD expectedNeeded = 36;
  if (size.size < 16) {
    expectedResult = ERROR_MORE_DATA;
  } else {
    bool level2 = size.size >= 36;
    expectedNeeded = level2 ? 36 : 16;
    expected[0] = 1;
    if (datatype.kind == Kind::Unknown) {
      expectedResult = ERROR_INVALID_DATATYPE;
    } else {
      const Answer& a = datatype.kind == Kind::PassThrough ? kPassThroughAnswer
                        : attributes.restricted            ? kRestrictedEmfAnswer
                                                           : kFullEmfAnswer;
      expected[1] = a.nupOptions;
      expected[2] = a.pageOrder;
      expected[3] = a.copies;
      if (level2) {
        expected[0] = 2;
        expected[4] = a.duplex;
        expected[5] = a.nupDirection;
        expected[6] = a.border;
        expected[7] = a.booklet;
        expected[8] = a.scaling;
      }
    }
  }

  EXPECT_EQ(result, expectedResult);
  EXPECT_EQ(needed, expectedNeeded);
  static const char* const kFields[] = {
      "dwLevel",          "dwNupOptions",          "dwPageOrderFlags",
      "dwNumberOfCopies", "dwDuplexHandlingCaps",  "dwNupDirectionCaps",
      "dwNupBorderCaps",  "dwBookletHandlingCaps", "dwScalingCaps",
  };
  for (size_t i = 0; i < buffer.size(); i++) {
    EXPECT_EQ(buffer[i], expected[i]) << (i < 9 ? kFields[i] : "bytes past PRINTPROCESSOR_CAPS_2") << " (DWORD " << i
                                      << ")";
  }
}

std::string CapsName(const ::testing::TestParamInfo<CapsParam>& info) {
  return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label + "_" +
         std::get<2>(info.param).label;
}

INSTANTIATE_TEST_SUITE_P(All, CapabilitiesTable,
                         ::testing::Combine(::testing::ValuesIn(kDatatypes), ::testing::ValuesIn(kAttributes),
                                            ::testing::ValuesIn(kSizes)),
                         CapsName);

class CapabilitiesArguments : public qvxtest::LeakCheckedTest {};

TEST_F(CapabilitiesArguments, MissingPointerGivesInvalidParameterAndWritesNothing) {
  auto caps = QVX_EXPORT(GetPrintProcessorCapabilities);
  WCHAR name[] = TEXT("NT EMF 1.008");
  std::array<DWORD, 9> buffer;
  buffer.fill(kUnset);
  LPBYTE data = reinterpret_cast<LPBYTE>(buffer.data());
  DWORD needed = kUnset;

  SetLastError(kLastErrorBefore);
  EXPECT_EQ(caps(name, 0, data, 36, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(caps(name, 0, nullptr, 36, &needed), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(caps(nullptr, 0, data, 36, &needed), ERROR_INVALID_PARAMETER);
  // A missing pointer is reported before the size is looked at.
  EXPECT_EQ(caps(nullptr, 0, data, 4, &needed), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), kLastErrorBefore);
  EXPECT_EQ(needed, kUnset);
  for (DWORD v : buffer) EXPECT_EQ(v, kUnset);
}

// The level-1 filler on its own: a null record and indices past the table.
TEST_F(CapabilitiesArguments, FillLevel1RejectsNullRecordAndUnknownIndex) {
  EXPECT_EQ(FillCapabilitiesLevel1(nullptr, 0, 0), ERROR_INVALID_PARAMETER);
  const DWORD indices[] = {5, 6, 0xFFFFFFFFu};
  for (DWORD index : indices) {
    SCOPED_TRACE(index);
    PRINTPROCESSOR_CAPS_1 caps{kUnset, kUnset, kUnset, kUnset};
    EXPECT_EQ(FillCapabilitiesLevel1(&caps, index, 0), ERROR_INVALID_DATATYPE);
    EXPECT_EQ(caps.dwLevel, 1u);
    EXPECT_EQ(caps.dwNupOptions, kUnset);
    EXPECT_EQ(caps.dwPageOrderFlags, kUnset);
    EXPECT_EQ(caps.dwNumberOfCopies, kUnset);
  }
}

}  // namespace
