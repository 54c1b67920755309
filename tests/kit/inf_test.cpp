// The driver kit's INF template, read with the platform's own INF functions
// (SetupAPI, Windows NT style) the way a printer class installer reads it:
// the sections and keys it needs, the files it copies and where, that each
// of them is in the kit (or plainly the driver maker's to fill in), and that
// its DriverVer is the version of the kit's binaries.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <winver.h>
// clang-format on

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qvx/companion.h"
#include "qvx/data_module.h"
#include "support/leak_check.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}
std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// The kit folder that the driver_kit_folder test installed (QVX_KIT_DIR, a
// Unix path: Wine shows it under Z:).
std::wstring KitFolder() {
  const char* dir = std::getenv("QVX_KIT_DIR");
  if (dir == nullptr) return L"";
  std::wstring path = L"Z:" + Wide(dir);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class Inf : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    qvxtest::LeakCheckedTest::SetUp();
    kit_ = KitFolder();
    ASSERT_FALSE(kit_.empty()) << "QVX_KIT_DIR is not set";
    path_ = kit_ + L"\\qvxprinter.inf";
    UINT errorLine = 0;
    inf_ = SetupOpenInfFileW(path_.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
    ASSERT_NE(inf_, INVALID_HANDLE_VALUE) << Narrow(path_) << ": error " << GetLastError() << " at line " << errorLine;
  }
  void TearDown() override {
    if (inf_ != INVALID_HANDLE_VALUE) SetupCloseInfFile(inf_);
    qvxtest::LeakCheckedTest::TearDown();
  }

  // Field `field` (1 on) of the line `key` of `section` ("" when absent),
  // with the INF's %strings% substituted.
  std::wstring Value(const wchar_t* section, const wchar_t* key, DWORD field = 1) {
    INFCONTEXT line;
    if (!SetupFindFirstLineW(inf_, section, key, &line)) return L"";
    return Field(&line, field);
  }
  static std::wstring Field(INFCONTEXT* line, DWORD field) {
    wchar_t buffer[512];
    DWORD needed = 0;
    if (!SetupGetStringFieldW(line, field, buffer, 512, &needed)) return L"";
    return buffer;
  }
  // Every line of a section, as its fields (field 0 is the key, if any).
  std::vector<std::vector<std::wstring>> Lines(const std::wstring& section) {
    std::vector<std::vector<std::wstring>> lines;
    INFCONTEXT line;
    if (!SetupFindFirstLineW(inf_, section.c_str(), nullptr, &line)) return lines;
    do {
      std::vector<std::wstring> fields;
      DWORD count = SetupGetFieldCount(&line);
      for (DWORD i = 0; i <= count; ++i) fields.push_back(Field(&line, i));
      lines.push_back(fields);
    } while (SetupFindNextLine(&line, &line));
    return lines;
  }
  bool HasSection(const std::wstring& section) { return SetupGetLineCountW(inf_, section.c_str()) > 0; }
  // The install section of the (first) model of the 64-bit models section.
  std::wstring InstallSection() {
    std::wstring models = Value(L"Manufacturer", nullptr, 1) + L".NTamd64";
    auto lines = Lines(models);
    return lines.empty() || lines[0].size() < 2 ? L"" : lines[0][1];
  }
  // The files of every CopyFiles section of the install section, by DIRID.
  std::map<std::wstring, std::wstring> CopiedFiles() {
    std::map<std::wstring, std::wstring> files;  // upper-case file name -> DIRID
    std::wstring install = InstallSection();
    INFCONTEXT line;
    if (!SetupFindFirstLineW(inf_, install.c_str(), L"CopyFiles", &line)) return files;
    for (DWORD i = 1; i <= SetupGetFieldCount(&line); ++i) {
      std::wstring section = Field(&line, i);
      std::wstring dirid = Value(L"DestinationDirs", section.c_str());
      if (dirid.empty()) dirid = Value(L"DestinationDirs", L"DefaultDestDir");
      for (const auto& fields : Lines(section)) files[Upper(fields[1])] = dirid;
    }
    return files;
  }
  // The driver maker's files: those whose lines in the INF's text carry the
  // mark "FILL IN".
  std::set<std::wstring> FillIn() {
    std::set<std::wstring> files;
    std::ifstream in(Narrow(path_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    std::string l;
    while (std::getline(lines, l)) {
      if (l.find("; FILL IN") == std::string::npos) continue;
      std::string name = l.substr(0, l.find_first_of("=; \r"));
      if (name.find('.') != std::string::npos) files.insert(Upper(Wide(name)));
    }
    return files;
  }

  std::wstring kit_;
  std::wstring path_;
  HINF inf_ = INVALID_HANDLE_VALUE;
};

TEST_F(Inf, VersionSectionNamesThePrinterClassAProviderACatalogAndADriverVer) {
  EXPECT_EQ(Value(L"Version", L"Signature"), L"$Windows NT$");
  EXPECT_EQ(Value(L"Version", L"Class"), L"Printer");
  EXPECT_EQ(Upper(Value(L"Version", L"ClassGuid")), L"{4D36E979-E325-11CE-BFC1-08002BE10318}");
  EXPECT_FALSE(Value(L"Version", L"Provider").empty());
  std::wstring catalog = Value(L"Version", L"CatalogFile");
  ASSERT_GT(catalog.size(), 4u);
  EXPECT_EQ(Upper(catalog.substr(catalog.size() - 4)), L".CAT");
  // mm/dd/yyyy
  std::wstring date = Value(L"Version", L"DriverVer", 1);
  ASSERT_EQ(date.size(), 10u) << Narrow(date);
  EXPECT_TRUE(date[2] == L'/' && date[5] == L'/') << Narrow(date);
}

// w.x.y.z of a binary's version resource.
std::wstring FileVersion(const std::wstring& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  std::vector<BYTE> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    return L"none";
  }
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) +
         L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

TEST_F(Inf, DriverVerIsTheVersionOfTheKitsBinaries) {
  std::wstring version = Value(L"Version", L"DriverVer", 2);
  EXPECT_FALSE(version.empty());
  for (const wchar_t* file : {L"QVXPDAB.DLL", L"QVXHOLD.DLL", L"qvx-setup.exe"}) {
    EXPECT_EQ(FileVersion(kit_ + L"\\" + file), version) << Narrow(file);
  }
}

TEST_F(Inf, TheModelsLeadToAnInstallSectionWithWhatThePrinterClassInstallerReads) {
  std::wstring manufacturer = Value(L"Manufacturer", nullptr, 0);
  EXPECT_FALSE(manufacturer.empty()) << "[Manufacturer] names no manufacturer";
  ASSERT_EQ(Upper(Value(L"Manufacturer", nullptr, 2)), L"NTAMD64") << "the models are decorated for x64";
  auto models = Lines(Value(L"Manufacturer", nullptr, 1) + L".NTamd64");
  ASSERT_FALSE(models.empty()) << "no models for NTamd64";
  for (const auto& model : models) {
    ASSERT_GE(model.size(), 3u) << "a model names its install section and a hardware ID";
    EXPECT_FALSE(model[0].empty());
    EXPECT_TRUE(HasSection(model[1])) << Narrow(model[1]);
    EXPECT_FALSE(model[2].empty());
  }
  std::wstring install = InstallSection();
  EXPECT_EQ(Upper(Value(install.c_str(), L"PrintProcessor")),
            Upper(std::wstring(QVX_PRINT_PROCESSOR_NAME) + L"," + QVX_PRINT_PROCESSOR_FILE_NAME));
  EXPECT_EQ(Upper(Value(install.c_str(), L"DataFile")), L"QVXHOLD.DLL");
  EXPECT_FALSE(Value(install.c_str(), L"DriverFile").empty());
  EXPECT_FALSE(Value(install.c_str(), L"ConfigFile").empty());
  EXPECT_FALSE(Value(install.c_str(), L"CopyFiles").empty());
}

TEST_F(Inf, CopiesThePrintProcessorAndItsCompanionToThePrintProcessorDirectoryAndTheDriverFilesToTheDriverDirectory) {
  std::map<std::wstring, std::wstring> copied = CopiedFiles();
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(copied[Upper(QVX_PRINT_PROCESSOR_FILE_NAME)], L"66001");
  EXPECT_EQ(copied[Upper(QVX_COMPANION_FILE_NAME)], L"66001");
  std::wstring install = InstallSection();
  for (const wchar_t* key : {L"DataFile", L"DriverFile", L"ConfigFile"}) {
    std::wstring file = Upper(Value(install.c_str(), key));
    EXPECT_EQ(copied[file], L"66000") << Narrow(key) << " " << Narrow(file) << " goes to the driver directory";
  }
  EXPECT_EQ(Value(L"DestinationDirs", L"DefaultDestDir"), L"66000");
}

TEST_F(Inf, EveryFileItNamesHasASourceAndIsInTheKitOrMarkedForTheDriverMaker) {
  std::map<std::wstring, std::wstring> copied = CopiedFiles();
  std::set<std::wstring> fillIn = FillIn();
  std::set<std::wstring> disks;
  for (const auto& fields : Lines(L"SourceDisksNames")) disks.insert(fields[0]);
  std::map<std::wstring, std::wstring> sources;  // upper-case name -> disk
  for (const auto& fields : Lines(L"SourceDisksFiles")) sources[Upper(fields[0])] = fields.size() > 1 ? fields[1] : L"";
  for (const auto& [file, dirid] : copied) {
    ASSERT_TRUE(sources.count(file)) << Narrow(file) << " is not in [SourceDisksFiles]";
    EXPECT_TRUE(disks.count(sources[file])) << Narrow(file) << ": disk " << Narrow(sources[file]);
    if (fillIn.count(file)) {
      EXPECT_FALSE(FileExists(kit_ + L"\\" + file)) << Narrow(file) << " is in the kit but marked FILL IN";
    } else {
      EXPECT_TRUE(FileExists(kit_ + L"\\" + file)) << Narrow(file) << " is not beside the INF in the kit";
    }
  }
  for (const auto& [file, disk] : sources) EXPECT_TRUE(copied.count(file)) << Narrow(file) << " is never copied";
  // The kit's own files are none of the driver maker's.
  for (const wchar_t* file : {L"QVXPDAB.DLL", L"QVXHOLD.DLL"}) EXPECT_FALSE(fillIn.count(file)) << Narrow(file);
  // And the driver maker's part is marked: the companion and the driver files.
  for (const wchar_t* file : {L"QVXPPAB.DLL", L"MAKERDRV.DLL", L"MAKERUI.DLL"})
    EXPECT_TRUE(fillIn.count(file)) << Narrow(file);
}

}  // namespace
