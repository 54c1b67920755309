// Every shipped binary carries a version resource with the project's version,
// its own file name and a description, read back as Windows reads it
// (GetFileVersionInfoW); the programs carry their manifests.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <winver.h>
// clang-format on

#include <cctype>
#include <string>
#include <vector>

#include "support/leak_check.h"
#include "support/test_paths.h"

namespace {

struct Binary {
  const char* file;
  const wchar_t* description;
  bool program;
  const char* executionLevel;  // the manifest's, for programs
};

const Binary kShipped[] = {
    {"QVXPDAB.DLL", L"QVXPDAB print processor for the Windows print spooler", false, nullptr},
    {"QVXHOLD.DLL",
     L"Sample printer driver data module for the QVXPDAB print processor (hold time from QvxHoldSeconds)", false,
     nullptr},
    {"qvx-setup.exe", L"QVXPDAB installer", true, "requireAdministrator"},
    {"qvx-print.exe", L"QVXPDAB print client", true, "asInvoker"},
    {"qvx-status-monitor.exe", L"QVXPDAB status-monitor client", true, "asInvoker"},
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring PathOf(const char* file) { return Wide(qvxtest::ProgramDirectory()) + L"\\" + Wide(file); }

std::wstring StringValue(const std::vector<BYTE>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
    return L"(none)";
  }
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

class Versions : public qvxtest::LeakCheckedTestWithParam<Binary> {};

TEST_P(Versions, CarriesTheProjectsVersionItsNameAndADescription) {
  const Binary& b = GetParam();
  std::wstring path = PathOf(b.file);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_NE(size, 0u) << b.file << ": no version resource (error " << GetLastError() << ")";
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD ms = (QVX_TEST_VERSION_MAJOR << 16) | QVX_TEST_VERSION_MINOR;
  const DWORD ls = (QVX_TEST_VERSION_PATCH << 16) | QVX_TEST_VERSION_TWEAK;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, b.program ? static_cast<DWORD>(VFT_APP) : static_cast<DWORD>(VFT_DLL));

  EXPECT_EQ(StringValue(info, L"FileVersion"), Wide(QVX_TEST_VERSION));
  EXPECT_EQ(StringValue(info, L"ProductVersion"), Wide(QVX_TEST_VERSION));
  EXPECT_EQ(StringValue(info, L"OriginalFilename"), Wide(b.file));
  EXPECT_EQ(StringValue(info, L"FileDescription"), b.description);
  EXPECT_EQ(StringValue(info, L"ProductName"), L"QVXPDAB print processor");
}

TEST_P(Versions, ProgramsAskForTheirExecutionLevelAndModulesCarryNoManifest) {
  const Binary& b = GetParam();
  HMODULE image =
      LoadLibraryExW(PathOf(b.file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  std::string manifest;
  if (found != nullptr) {
    HGLOBAL loaded = LoadResource(image, found);
    const char* text = static_cast<const char*>(LockResource(loaded));
    manifest.assign(text, SizeofResource(image, found));
  }
  FreeLibrary(image);
  if (!b.program) {
    EXPECT_TRUE(manifest.empty()) << b.file << " carries a manifest";
    return;
  }
  ASSERT_FALSE(manifest.empty()) << b.file << " carries no manifest";
  EXPECT_NE(manifest.find(std::string("<requestedExecutionLevel level=\"") + b.executionLevel + "\""),
            std::string::npos)
      << manifest;
}

INSTANTIATE_TEST_SUITE_P(Shipped, Versions, ::testing::ValuesIn(kShipped),
                         [](const ::testing::TestParamInfo<Binary>& info) {
                           std::string name;
                           for (const char* c = info.param.file; *c != 0; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

}  // namespace
