// What qvx-setup checks before it copies a file (the PE image: an x64 DLL
// with the entry points of its role), the names it gives renamed files, how
// it writes versions, and the error names the tools print, on both builds.
// Under Wine, also the built DLLs themselves and versions read back with
// GetFileVersionInfoW.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_check.h"
#include "setup_text.h"
#include "support/test_paths.h"
#include "tool_text.h"
#if defined(_WIN32)
#include "file_version.h"
#endif

namespace {

using qvxsetup::ImageRole;
using Bytes = std::vector<unsigned char>;

void Put16(Bytes* b, size_t at, unsigned v) {
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(Bytes* b, size_t at, unsigned v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

struct ImageShape {
  unsigned machine = 0x8664;
  unsigned characteristics = 0x2022;  // executable, large address aware, DLL
  unsigned magic = 0x20B;
  std::vector<std::string> exports;
  bool cutExportNames = false;  // the names' table points past the file
};

// A minimal PE image: headers, one section holding the export directory
// and its names.
Bytes Image(const ImageShape& shape) {
  const size_t nt = 0x40, optional = nt + 24, optionalBytes = 240, section = optional + optionalBytes;
  const size_t raw = 0x200, rva = 0x1000;
  Bytes b(raw + 0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(&b, 0x3C, nt);
  std::memcpy(&b[nt], "PE\0\0", 4);
  Put16(&b, nt + 4, shape.machine);
  Put16(&b, nt + 6, 1);
  Put16(&b, nt + 20, optionalBytes);
  Put16(&b, nt + 22, shape.characteristics);
  Put16(&b, optional, shape.magic);
  Put32(&b, optional + 108, 16);
  if (!shape.exports.empty()) {
    Put32(&b, optional + 112, rva);
    Put32(&b, optional + 116, 0x100);
  }
  std::memcpy(&b[section], ".edata\0\0", 8);
  Put32(&b, section + 8, 0x400);
  Put32(&b, section + 12, rva);
  Put32(&b, section + 16, 0x400);
  Put32(&b, section + 20, raw);
  // The export directory at rva, the name pointers after it, then the names.
  const size_t names = 40, text = names + 4 * shape.exports.size();
  Put32(&b, raw + 24, static_cast<unsigned>(shape.exports.size()));
  Put32(&b, raw + 32, shape.cutExportNames ? 0x9000 : static_cast<unsigned>(rva + names));
  size_t at = text;
  for (size_t i = 0; i < shape.exports.size(); ++i) {
    Put32(&b, raw + names + 4 * i, static_cast<unsigned>(rva + at));
    std::memcpy(&b[raw + at], shape.exports[i].c_str(), shape.exports[i].size() + 1);
    at += shape.exports[i].size() + 1;
  }
  return b;
}

std::vector<std::string> Entries(ImageRole role) { return qvxsetup::RequiredEntries(role); }

struct ImageCase {
  const char* name;
  Bytes bytes;
  ImageRole role;
  const char* verdict;  // "" when the image is accepted
};

class ImageChecks : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageChecks, AcceptOnlyAnX64DllWithTheEntriesOfItsRole) {
  const ImageCase& c = GetParam();
  std::string verdict = qvxsetup::CheckImage(c.bytes, c.role, "FILE");
  if (std::string(c.verdict).empty()) {
    EXPECT_EQ(verdict, "");
  } else {
    EXPECT_NE(verdict.find(c.verdict), std::string::npos) << verdict;
    EXPECT_EQ(verdict.rfind("FILE ", 0), 0u) << "names the file first: " << verdict;
  }
}

Bytes Text() {
  std::string t = "# QVXPDAB\nA print processor for the Windows print spooler.\n";
  return Bytes(t.begin(), t.end());
}

std::vector<std::string> Without(std::vector<std::string> names, const std::string& gone) {
  names.erase(std::find(names.begin(), names.end(), gone));
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageChecks,
    ::testing::Values(
        ImageCase{"print_processor", Image({.exports = Entries(ImageRole::PrintProcessor)}), ImageRole::PrintProcessor,
                  ""},
        ImageCase{"companion_with_one_entry", Image({.exports = {"DllMain", "PrintRawJob"}}), ImageRole::Companion, ""},
        ImageCase{"text", Text(), ImageRole::PrintProcessor, "is not a Windows program file (no \"MZ\" header)"},
        ImageCase{"empty", Bytes(), ImageRole::Companion, "is not a Windows program file"},
        ImageCase{"ms_dos_program", Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                  ImageRole::PrintProcessor, "is not a Windows PE image"},
        ImageCase{"x86", Image({.machine = 0x14C, .magic = 0x10B, .exports = Entries(ImageRole::PrintProcessor)}),
                  ImageRole::PrintProcessor, "is a 32-bit (x86) image: the spooler of 64-bit Windows loads x64 DLLs"},
        ImageCase{"arm64", Image({.machine = 0xAA64, .exports = Entries(ImageRole::PrintProcessor)}),
                  ImageRole::PrintProcessor, "is an ARM64 image"},
        ImageCase{"program", Image({.characteristics = 0x0022, .exports = Entries(ImageRole::PrintProcessor)}),
                  ImageRole::PrintProcessor, "is a program, not a DLL"},
        ImageCase{"processor_lacking_one",
                  Image({.exports = Without(Entries(ImageRole::PrintProcessor), "ControlPrintProcessor")}),
                  ImageRole::PrintProcessor, "not a print processor: it lacks ControlPrintProcessor"},
        ImageCase{"no_exports", Image({}), ImageRole::PrintProcessor,
                  "it lacks EnumPrintProcessorDatatypesW, OpenPrintProcessor, PrintDocumentOnPrintProcessor"},
        ImageCase{"companion_without_entries", Image({.exports = {"KVD_Access2RootDataBase"}}), ImageRole::Companion,
                  "not a companion module: it exports none of PrintRawJob, PrintEMFJob, PrintTextJob"},
        ImageCase{"names_outside_the_file", Image({.exports = {"PrintRawJob"}, .cutExportNames = true}),
                  ImageRole::Companion, "is a damaged PE image (its export names lie outside the file)"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(ImageChecks, ACutHeaderIsDamagedNotAFault) {
  Bytes whole = Image({.exports = Entries(ImageRole::PrintProcessor)});
  for (size_t size : {size_t{0x3E}, size_t{0x44}, size_t{0x60}, size_t{0x150}, size_t{0x210}}) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_NE(qvxsetup::CheckImage(cut, ImageRole::PrintProcessor, "FILE"), "") << size;
  }
}

TEST(ImageChecks, AFileThatIsNotThereOrAFolderSaysSo) {
  std::filesystem::path folder = qvxtest::TestDirectory();
  EXPECT_EQ(qvxsetup::CheckImageFile(folder, ImageRole::PrintProcessor, "F"), "F is a folder, not a DLL");
  EXPECT_EQ(qvxsetup::CheckImageFile(folder / "none.dll", ImageRole::PrintProcessor, "F"), "F cannot be read");
}

#if defined(_WIN32)
// The DLLs the build makes, as qvx-setup meets them.
TEST(ImageChecks, TheBuiltDllsAreWhatTheirRolesNeed) {
  std::filesystem::path bin = qvxtest::ProgramDirectory();
  EXPECT_EQ(qvxsetup::CheckImageFile(bin / "QVXPDAB.DLL", ImageRole::PrintProcessor, "QVXPDAB.DLL"), "");
  EXPECT_EQ(qvxsetup::CheckImageFile(bin / "companion" / "full" / "QVXPPAB.DLL", ImageRole::Companion, "c"), "");
  EXPECT_NE(qvxsetup::CheckImageFile(bin / "QVXDATA.DLL", ImageRole::PrintProcessor, "d"), "");
  EXPECT_NE(qvxsetup::CheckImageFile(bin / "QVXDATA.DLL", ImageRole::Companion, "d"), "");
  EXPECT_NE(qvxsetup::CheckImageFile(bin / "tools_tests.exe", ImageRole::PrintProcessor, "t").find("not a DLL"),
            std::string::npos);
}
#endif

TEST(LeftoverNames, AreTheFileStampedAndAreKnownAgain) {
  std::string aside = qvxsetup::LeftoverName("QVXPDAB.DLL", 0x01DD9B4911F00BA7ull);
  EXPECT_EQ(aside, "QVXPDAB.DLL.01DD9B4911F00BA7.old");
  EXPECT_TRUE(qvxsetup::IsLeftoverOf(aside, "QVXPDAB.DLL"));
  EXPECT_TRUE(qvxsetup::IsLeftoverOf("qvxpdab.dll.01dd9b4911f00ba7.OLD", "QVXPDAB.DLL"));
  EXPECT_FALSE(qvxsetup::IsLeftoverOf(aside, "QVXPPAB.DLL"));
  for (const char* other : {"QVXPDAB.DLL", "QVXPDAB.DLL.old", "QVXPDAB.DLL.01DD9B4911F00BAZ.old",
                            "QVXPDAB.DLL.01DD9B4911F00BA7.older", "XQVXPDAB.DLL.01DD9B4911F00BA7.old", ""}) {
    EXPECT_FALSE(qvxsetup::IsLeftoverOf(other, "QVXPDAB.DLL")) << other;
  }
}

TEST(VersionTexts, AreFourNumbersOrNone) {
  qvxsetup::FileVersion v;
  EXPECT_EQ(qvxsetup::VersionText(v), "none");
  v.found = true;
  v.parts[0] = 1;
  v.parts[1] = 20;
  v.parts[2] = 300;
  v.parts[3] = 65535;
  EXPECT_EQ(qvxsetup::VersionText(v), "1.20.300.65535");
}

#if defined(_WIN32)
TEST(VersionTexts, AreReadBackAsThePlatformReadsThem) {
  std::filesystem::path probes = std::filesystem::path(qvxtest::ProgramDirectory()) / "version_probes";
  EXPECT_EQ(qvxsetup::VersionText(qvxsetup::ReadFileVersion((probes / "versioned.dll").wstring())), "1.2.3.4");
  EXPECT_EQ(qvxsetup::VersionText(qvxsetup::ReadFileVersion((probes / "unversioned.dll").wstring())), "none");
  EXPECT_EQ(qvxsetup::VersionText(qvxsetup::ReadFileVersion((probes / "not there.dll").wstring())), "none");
}
#endif

struct ErrorName {
  DWORD code;
  const char* text;
};

class ErrorNames : public ::testing::TestWithParam<ErrorName> {};

TEST_P(ErrorNames, AreThePlatformsOwn) { EXPECT_EQ(qvxtool::DescribeError(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Common, ErrorNames,
                         ::testing::Values(ErrorName{2, "2 (ERROR_FILE_NOT_FOUND)"},
                                           ErrorName{32, "32 (ERROR_SHARING_VIOLATION)"},
                                           ErrorName{258, "258 (WAIT_TIMEOUT)"},
                                           ErrorName{1801, "1801 (ERROR_INVALID_PRINTER_NAME)"},
                                           ErrorName{4242, "4242"}));
#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Spooler, ErrorNames,
                         ::testing::Values(ErrorName{3005, "3005 (ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED)"},
                                           ErrorName{3013, "3013 (ERROR_PRINTER_DRIVER_WARNED)"},
                                           ErrorName{1722, "1722 (RPC_S_SERVER_UNAVAILABLE)"},
                                           ErrorName{1224, "1224 (ERROR_USER_MAPPED_FILE)"}));
#endif

}  // namespace
