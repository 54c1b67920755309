// The module's lifetime on the platform: under Wine the real QVXPDAB.DLL,
// loaded from a folder with the test's own copy, sweeps the machine's shared
// data folder and finds its companion; natively the simulation plays loader
// and file system. The platform calls the sweep relies on are checked here as
// well, so that the simulation answers as the platform does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "lifetime/lifetime_support.h"
#include "platform/win32.h"
#include "pproc/qvxpd/module_lifetime.h"
#include "support/leak_check.h"
#include "support/module_exports.h"
#include "support/test_paths.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_files.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_loader.h"
#endif

namespace {

namespace fs = std::filesystem;
using lifetime::Exists;
using lifetime::MakeFile;
using lifetime::WString;

#if !defined(_WIN32)
// Gives the same value as the companion fixture's export, so the test can expect 0x51 on both
// platforms.
DWORD WINAPI NativeFixtureTag() { return 0x51; }
#endif

// A place as the module names it and as the test reaches it.
struct Place {
  WString windows;
  fs::path real;
  // Extends both names by the same part, so the pair goes on naming one place. It creates nothing
  // on disk.
  Place Sub(const std::string& name) const { return Place{windows + TEXT("\\") + lifetime::Widen(name), real / name}; }
};

// Prepares root_, a folder of the test's own, and appData_, the common application-data folder,
// each under its Windows name and its real one. On Windows the two names are the same path and
// appData_ is the machine's folder; natively C:\Test stands for the test directory and appData_
// lies within it.
class OnPlatform : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    qvxtest::LeakCheckedTest::SetUp();
    fs::path dir = qvxtest::TestDirectory();
#if defined(_WIN32)
    root_ = Place{dir.wstring(), dir};
    WCHAR appData[MAX_PATH];
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // appData_.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, appData), S_OK);
    appData_ = Place{appData, fs::path(appData)};
#else
    sim::ResetLoader();
    sim::ResetFiles();
    sim::SetThreadImpersonatesClient(false);
    root_ = Place{u"C:\\Test", dir};
    // One mapping is enough, because C:\Test\ProgramData lies below the mapped folder.
    sim::MapFolder(root_.windows, dir.string());
    appData_ = root_.Sub("ProgramData");
    fs::create_directories(appData_.real);
    sim::SetCommonAppDataPath(appData_.windows);
#endif
  }

  void TearDown() override {
    // Runs before the resets, so that the base class sees the simulation as the test left it.
    qvxtest::LeakCheckedTest::TearDown();
#if !defined(_WIN32)
    sim::ResetLoader();
    sim::ResetFiles();
#endif
  }

  // Loads the test's own copy of the module from a folder that also holds the
  // companion fixture; the module's process attach runs.
  HMODULE LoadModuleCopy(Place* module) {
    Place folder = root_.Sub("module");
    *module = folder.Sub("QVXPDAB.DLL");
#if defined(_WIN32)
    fs::create_directories(folder.real);
    std::error_code ec;
    fs::copy_file(qvxtest::ModuleUnderTestPath(), module->real, ec);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a handle. After a failed copy the load is still tried, and the callers
    // check its result.
    EXPECT_FALSE(ec) << ec.message();
    fs::copy_file(fs::path(qvxtest::ProgramDirectory()) / "lifetime" / "QVXPPAB.DLL", folder.real / "QVXPPAB.DLL", ec);
    EXPECT_FALSE(ec) << ec.message();
#else
    sim::ModuleSpec dll;
    dll.path = module->windows;
    dll.entry = &ModuleAttachDetach;
    sim::RegisterModule(dll);
    sim::ModuleSpec companion;
    companion.path = folder.Sub("QVXPPAB.DLL").windows;
    // The companion is given no entry function, only the export that the test looks up by name, as
    // it does in the real fixture.
    companion.exports = {sim::ExportOf("LifetimeFixtureTag", &NativeFixtureTag)};
    sim::RegisterModule(companion);
#endif
    // With this flag and a full path, Windows searches for the module's dependencies from the
    // module's own folder and not from the program's.
    return LoadLibraryExW(module->windows.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }

  Place root_;
  Place appData_;
};

std::string Lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The spooler loads and releases the print processor for every job: after
// the first load (which may bring in system libraries that stay), each
// further load and release gives back all it took. The module's attach and
// detach run before its import entries can be replaced, so under Wine the
// whole process is counted: nothing else runs meanwhile (on the repeated pass
// only, see leak_check.cpp).
TEST_F(OnPlatform, EachLoadAndReleaseLeavesTheProcessAsItFoundIt) {
  Place module;
  HMODULE loaded = LoadModuleCopy(&module);
  ASSERT_NE(loaded, nullptr) << "error " << GetLastError();
  EXPECT_TRUE(FreeLibrary(loaded));

  const qvxtest::Outstanding before = qvxtest::ProcessWideOutstanding();
  for (int cycle = 0; cycle < 4; ++cycle) {
    loaded = LoadLibraryExW(module.windows.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(loaded, nullptr) << "cycle " << cycle << ", error " << GetLastError();
    EXPECT_TRUE(FreeLibrary(loaded));
  }
  EXPECT_EQ(qvxtest::ProcessWideOutstanding(), before) << qvxtest::DescribeProcessWide();
}

// The shared data folder is the machine's under Wine: the test takes the
// folder's lock, and removes what it made.
TEST_F(OnPlatform, LoadingTheModuleSweepsItsTemporaryFiles) {
  Place shared = appData_.Sub("TavroQK").Sub("ZTPrinter");
  fs::create_directories(shared.real);
  const std::vector<std::string> stay = {"CXY1.TMP", "CAB1.TXT", "CAB1.TMP.BAK"};
  // The system's matching takes short (8.3) names too: CAB1.TMPX and
  // CABINET.TMPL go, as their short names end in .TMP.
  const std::vector<std::string> go = {"CAB1.TMP", "CAB2.TMP", "CAB1.TMPX", "CABINET.TMPL"};
  for (const std::string& f : stay) MakeFile(shared.real / f);
  for (const std::string& f : go) MakeFile(shared.real / f);
  fs::create_directories(shared.real / "CAB3.TMP");

  Place module;
  HMODULE loaded = LoadModuleCopy(&module);
  ASSERT_NE(loaded, nullptr) << "error " << GetLastError();

  for (const std::string& f : go) EXPECT_FALSE(Exists(shared.real / f)) << f;
  for (const std::string& f : stay) EXPECT_TRUE(Exists(shared.real / f)) << f;
  EXPECT_TRUE(fs::is_directory(shared.real / "CAB3.TMP")) << "a folder is not a temporary file";
  EXPECT_TRUE(FreeLibrary(loaded));

  std::error_code ec;
  for (const std::string& f : stay) fs::remove(shared.real / f, ec);
  fs::remove(shared.real / "CAB3.TMP", ec);
}

// Paths of 257 to 259 characters fit the sweep's 260, and their final paths,
// "\\?\" before them, have 261 to 263: they are swept. One of 260 does not fit
// and stays.
TEST_F(OnPlatform, LoadingTheModuleSweepsFilesWhoseFinalPathsOutgrowTheirPaths) {
  Place shared = appData_.Sub("TavroQK").Sub("ZTPrinter");
  fs::create_directories(shared.real);
  const size_t folder = shared.windows.size() + 1;  // with its backslash
  ASSERT_LT(folder + 8, 257u);
  auto nameOfPath = [&](size_t length) { return "CAB" + std::string(length - folder - 7, 'x') + ".TMP"; };
  std::vector<std::string> go;
  for (size_t length : {257, 258, 259}) go.push_back(nameOfPath(length));
  const std::string stays = nameOfPath(260);
  for (const std::string& f : go) MakeFile(shared.real / f);
  MakeFile(shared.real / stays);
  for (const std::string& f : go) ASSERT_TRUE(Exists(shared.real / f)) << f.size();

  Place module;
  HMODULE loaded = LoadModuleCopy(&module);
  ASSERT_NE(loaded, nullptr) << "error " << GetLastError();
  for (const std::string& f : go) EXPECT_FALSE(Exists(shared.real / f)) << "path of " << folder + f.size();
  EXPECT_TRUE(Exists(shared.real / stays));
  EXPECT_TRUE(FreeLibrary(loaded));

  std::error_code ec;
  for (const std::string& f : go) fs::remove(shared.real / f, ec);
  fs::remove(shared.real / stays, ec);
}

TEST_F(OnPlatform, OwnPathWithPNamesTheCompanionBeside) {
  Place module;
  HMODULE loaded = LoadModuleCopy(&module);
  ASSERT_NE(loaded, nullptr) << "error " << GetLastError();
  // Under Wine the module's code linked into this test stands in for the
  // DLL's own copy of it, with the DLL's handle.
  OwnModule = reinterpret_cast<HINSTANCE>(loaded);

  WCHAR path[MODULE_PATH_CHARS];
  ASSERT_TRUE(GetOwnModulePath(path, TEXT('P')));
  Place companion = root_.Sub("module").Sub("QVXPPAB.DLL");
  EXPECT_EQ(Lower(lifetime::Narrow(path)), Lower(lifetime::Narrow(companion.windows)));
  // The letter 0 asks for the module's own path with no character replaced.
  ASSERT_TRUE(GetOwnModulePath(path, 0));
  EXPECT_EQ(Lower(lifetime::Narrow(path)), Lower(lifetime::Narrow(module.windows)));

  // The call with 0 overwrote the buffer with the module's own path, so the companion's path is
  // built again before loading.
  ASSERT_TRUE(GetOwnModulePath(path, TEXT('P')));
  HMODULE found = LoadModuleAsSpooler(path);
  ASSERT_NE(found, nullptr) << "error " << GetLastError();
  typedef DWORD(WINAPI * TagFunction)();
  // GetProcAddress gives a general function pointer. The step through void* avoids compiler
  // warnings about casting between unlike function types.
  TagFunction tag = reinterpret_cast<TagFunction>(reinterpret_cast<void*>(GetProcAddress(found, "LifetimeFixtureTag")));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag(), 0x51u);
  EXPECT_TRUE(FreeLibrary(found));
  EXPECT_TRUE(FreeLibrary(loaded));
  // The handle names no module after the unload, so it is not left behind for later tests.
  OwnModule = nullptr;
}

// ---------------------------------------------------------------------------
// The platform calls, as the sweep uses them

TEST_F(OnPlatform, ModuleFileNameIsCutToTheBufferAsThePlatformDoes) {
#if !defined(_WIN32)
  // A null module handle asks for the program's path, which the simulation has to be told. This
  // one has 31 characters, so below n is 31, a size of 32 fits and a size of 31 cuts.
  sim::SetProgramPath(u"C:\\Windows\\System32\\spoolsv.exe");
#endif
  WCHAR full[1024];
  DWORD n = GetModuleFileNameW(nullptr, full, 1024);
  ASSERT_GT(n, 4u);
  ASSERT_LT(n, 1024u);
  // One element more than the path and its terminator need. When the size passed is n, buffer[n]
  // is the first element the call must leave alone.
  std::vector<WCHAR> buffer(n + 2, TEXT('#'));
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), n + 1), n) << "fits with its terminator";
  EXPECT_EQ(WString(buffer.data()), WString(full));
  std::fill(buffer.begin(), buffer.end(), TEXT('#'));
  // The result is n here and in the call that fitted, so the number alone does not show a cut. The
  // sign is a result equal to the size passed in.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), n), n) << "a full buffer gives its size";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[n], TEXT('#')) << "nothing written past the buffer";
  // A size of 1 has room for the terminator alone, which is why buffer[0] is 0 natively.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 1), 1u);
  // Windows since Vista, and the simulation, cut the text to size - 1 and
  // terminate it; Wine 8 leaves it unterminated as Windows XP did. The module
  // never reads a cut path, so only the result and the error count for it.
  if (qvxtest::IsNative()) {
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), n), n);
    EXPECT_EQ(WString(buffer.data()), WString(full, n - 1));
  }
}

// Lists the names that match pattern. *error is 0 when the search opened and otherwise the reason
// it did not, with an empty set returned. The names go into a set because the order of the listing
// depends on the file system.
std::set<std::string> Find(const WString& pattern, DWORD* error, std::set<std::string>* directories = nullptr) {
  std::set<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  *error = find == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(lifetime::Narrow(data.cFileName));
    if (directories != nullptr && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      directories->insert(lifetime::Narrow(data.cFileName));
    }
  } while (FindNextFileW(find, &data));
  // FindNextFileW also returns false on a real failure, so the error tells a complete listing from
  // a broken one. It is read before FindClose, which could change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  return names;
}

// One pattern and the names it has to find in the folder that the test fills the same way for each
// case.
struct MatchCase {
  const char* name;
  const char* pattern;
  std::set<std::string> found;  // empty: ERROR_FILE_NOT_FOUND
};

class FindMatching : public OnPlatform, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(FindMatching, FindsWhatThePlatformFinds) {
  Place dir = root_.Sub("find");
  fs::create_directories(dir.real / "CAB3.TMP");
  for (const char* f : {"CAB1.TMP", "cab2.tmp", "CAB.TMP", "CAB1.X.TMP", "CXY1.TMP", "CAB1.TXT", "XCAB1.TMP",
                        "CAB1.TMP.BAK", "CAB1.TMPX", "CABINET.TMPL"}) {
    MakeFile(dir.real / f);
  }
  DWORD error = 0;
  std::set<std::string> directories;
  std::set<std::string> found =
      Find(dir.windows + TEXT("\\") + lifetime::Widen(GetParam().pattern), &error, &directories);
  EXPECT_EQ(found, GetParam().found);
  EXPECT_EQ(error, GetParam().found.empty() ? ERROR_FILE_NOT_FOUND : 0u);
  EXPECT_EQ(directories.count("CAB3.TMP"), found.count("CAB3.TMP"));
  EXPECT_EQ(directories.count("CAB1.TMP"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FindMatching,
    ::testing::Values(
        // CAB1.TMPX and CABINET.TMPL match by their short (8.3) names.
        MatchCase{"star_in_the_middle",
                  "CAB*.TMP",
                  {"CAB1.TMP", "cab2.tmp", "CAB.TMP", "CAB1.X.TMP", "CAB3.TMP", "CAB1.TMPX", "CABINET.TMPL"}},
        MatchCase{"without_regard_to_case",
                  "cab*.tmp",
                  {"CAB1.TMP", "cab2.tmp", "CAB.TMP", "CAB1.X.TMP", "CAB3.TMP", "CAB1.TMPX", "CABINET.TMPL"}},
        MatchCase{"other_letters", "CXY*.TMP", {"CXY1.TMP"}}, MatchCase{"extension", "*.TXT", {"CAB1.TXT"}},
        MatchCase{"leading", "X*", {"XCAB1.TMP"}}, MatchCase{"question_marks", "C?B1.T?P", {"CAB1.TMP"}},
        MatchCase{"plain_name", "cab1.tmp", {"CAB1.TMP"}},
        MatchCase{"everything",
                  "*",
                  {".", "..", "CAB1.TMP", "cab2.tmp", "CAB.TMP", "CAB1.X.TMP", "CXY1.TMP", "CAB1.TXT", "XCAB1.TMP",
                   "CAB1.TMP.BAK", "CAB3.TMP", "CAB1.TMPX", "CABINET.TMPL"}},
        MatchCase{"nothing", "QVX*.TMP", {}}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

TEST_F(OnPlatform, FindInAMissingFolderIsPathNotFound) {
  DWORD error = 0;
  EXPECT_TRUE(Find(root_.Sub("missing").windows + TEXT("\\CAB*.TMP"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST_F(OnPlatform, FileIsCheckedAndDeletedThroughItsHandle) {
  Place file = root_.Sub("CAB1.TMP");
  MakeFile(file.real);
  // DELETE is needed for the disposition below and FILE_READ_ATTRIBUTES for the query.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, so the check and the
  // deletion concern the same object.
  HANDLE h = CreateFileW(file.windows.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
  // MakeFile writes the word leftover, which is eight bytes.
  EXPECT_EQ(info.nFileSizeLow, 8u);

  WCHAR final[MAX_PATH + 1];
  DWORD n = GetFinalPathNameByHandleW(h, final, MAX_PATH + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ASSERT_GT(n, 4u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH + 1));
  std::string finalPath = lifetime::Narrow(final);
  // The DOS form starts with a prefix of four characters, which is taken off before the
  // comparison. The check that n is above 4 makes sure something follows it.
  EXPECT_EQ(finalPath.substr(0, 4), "\\\\?\\");
  EXPECT_EQ(Lower(finalPath.substr(4)), Lower(lifetime::Narrow(file.windows)));
  // On success the result leaves the terminator out, on a buffer that is too small it counts it;
  // hence n + 1 for the same path.
  EXPECT_EQ(GetFinalPathNameByHandleW(h, final, 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS), n + 1)
      << "too small: the size needed, the terminator counted";

  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  EXPECT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)));
  // The disposition only marks the file; it goes when its last handle is closed, so its absence is
  // checked after this call.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(Exists(file.real));
  EXPECT_EQ(GetFileAttributesW(file.windows.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(OnPlatform, DeletionThroughAHandleNeedsDeleteAccess) {
  Place file = root_.Sub("CAB1.TMP");
  MakeFile(file.real);
  // Opening for attributes alone succeeds. The refusal comes only with the request to delete, and
  // the file stays.
  HANDLE h = CreateFileW(file.windows.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  EXPECT_FALSE(SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  EXPECT_TRUE(Exists(file.real));
}

TEST_F(OnPlatform, FolderOpensOnlyWithBackupSemanticsAndIsNoFile) {
  Place dir = root_.Sub("CAB3.TMP");
  fs::create_directories(dir.real);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, and the error is access denied,
  // not a missing file.
  EXPECT_EQ(CreateFileW(dir.windows.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h = CreateFileW(dir.windows.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  CloseHandle(h);
  EXPECT_NE(GetFileAttributesW(dir.windows.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // DeleteFileW removes files only and answers a folder with access denied as well.
  EXPECT_FALSE(DeleteFileW(dir.windows.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_directory(dir.real));
}

// The sweep holds its folders open for attributes only, which takes no part in
// sharing: each folder can still be renamed, and its name taken by another,
// while it is held. Its final path, asked through the handle, then names where
// the folder now is on Windows, as in the simulation; Wine 8 keeps answering
// with the name the handle was opened by.
HANDLE OpenAsTheSweepOpensFolders(const WString& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string FinalPathOf(HANDLE h) {
  WCHAR final[MAX_PATH + 8];
  DWORD n = GetFinalPathNameByHandleW(h, final, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return n == 0 || n >= MAX_PATH + 8 ? std::string() : Lower(lifetime::Narrow(final));
}

void ExpectFinalPath(HANDLE h, const Place& opened, const Place& now) {
  std::string final = FinalPathOf(h);
  if (qvxtest::IsNative()) {
    EXPECT_EQ(final, Lower("\\\\?\\" + lifetime::Narrow(now.windows)));
  } else {
    EXPECT_EQ(final, Lower("\\\\?\\" + lifetime::Narrow(opened.windows)));
  }
}

TEST_F(OnPlatform, FoldersHeldAsTheSweepHoldsThemCanBeRenamed) {
  Place parent = root_.Sub("TavroQK");
  Place shared = parent.Sub("ZTPrinter");
  fs::create_directories(shared.real);
  HANDLE heldParent = OpenAsTheSweepOpensFolders(parent.windows);
  ASSERT_NE(heldParent, INVALID_HANDLE_VALUE) << GetLastError();
  Place moved = root_.Sub("TavroQK.old");
  std::error_code ec;
  fs::rename(parent.real, moved.real, ec);
  EXPECT_FALSE(ec) << "TavroQK while held: " << ec.message();
  fs::create_directories(parent.real, ec);
  EXPECT_FALSE(ec) << ec.message();
  ExpectFinalPath(heldParent, parent, moved);

  Place sharedNow = moved.Sub("ZTPrinter");
  HANDLE heldShared = OpenAsTheSweepOpensFolders(sharedNow.windows);
  ASSERT_NE(heldShared, INVALID_HANDLE_VALUE) << GetLastError();
  Place movedShared = moved.Sub("ZTPrinter.old");
  fs::rename(sharedNow.real, movedShared.real, ec);
  EXPECT_FALSE(ec) << "ZTPrinter while held: " << ec.message();
  ExpectFinalPath(heldShared, sharedNow, movedShared);
  EXPECT_TRUE(CloseHandle(heldShared));
  EXPECT_TRUE(CloseHandle(heldParent));
}

// The error depends on which part is missing: the last name gives ERROR_FILE_NOT_FOUND, a folder
// on the way to it ERROR_PATH_NOT_FOUND.
TEST_F(OnPlatform, MissingNamesAreFileOrPathNotFound) {
  EXPECT_EQ(GetFileAttributesW(root_.Sub("nothing").windows.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(root_.Sub("missing").Sub("nothing").windows.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(
      CreateFileW(root_.Sub("nothing").windows.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(root_.Sub("nothing").windows.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
