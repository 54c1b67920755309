// The simulation's loader, heap, name matching and links, where they behave as the
// platform does and Wine cannot show it (links), or shows it differently (the
// DOS rules of ? and of * before a dot).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "lifetime/lifetime_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_files.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_loader.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  std::u16string pattern;
  std::u16string file;
  bool matches;
};

class NameMatching : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameMatching, FollowsThePlatformsRules) {
  EXPECT_EQ(sim::NameMatchesPattern(GetParam().pattern, GetParam().file), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameMatching,
    ::testing::Values(NameCase{"star_matches_nothing", u"CAB*.TMP", u"CAB.TMP", true},
                      NameCase{"star_crosses_dots", u"CAB*.TMP", u"CAB1.X.TMP", true},
                      NameCase{"extension_must_end", u"CAB*.TMP", u"CAB1.TMPX", false},
                      NameCase{"extension_must_be_last", u"CAB*.TMP", u"CAB1.TMP.BAK", false},
                      NameCase{"prefix_must_lead", u"CAB*.TMP", u"XCAB1.TMP", false},
                      NameCase{"case", u"cab*.tmp", u"CAB1.TMP", true},
                      NameCase{"question_mark_one_character", u"CAB?.TMP", u"CAB1.TMP", true},
                      NameCase{"question_mark_not_two", u"CAB?.TMP", u"CAB12.TMP", false},
                      NameCase{"question_mark_before_dot_may_be_nothing", u"CAB?.TMP", u"CAB.TMP", true},
                      NameCase{"question_mark_at_end_may_be_nothing", u"CAB.TM?", u"CAB.TM", true},
                      NameCase{"question_marks_do_not_match_a_dot", u"A??B", u"A.B", false},
                      NameCase{"star_dot_is_no_extension", u"*.", u"README", true},
                      NameCase{"star_dot_not_with_extension", u"*.", u"READ.ME", false},
                      NameCase{"star_dot_star_without_dot", u"*.*", u"README", true},
                      NameCase{"star_alone", u"*", u"a.b.c", true}, NameCase{"plain_star_at_end", u"A*", u"A.B", true},
                      NameCase{"literal", u"QVXPDAB.DLL", u"qvxpdab.dll", true},
                      NameCase{"literal_differs", u"QVXPDAB.DLL", u"QVXPPAB.DLL", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

class SimLinks : public lifetime::NativeLifetimeTest {};

TEST_F(SimLinks, LinkIsAReparsePointOpenedItselfOnlyWhenAsked) {
  fs::path target = programData_ / "target.TMP";
  lifetime::MakeFile(target);
  fs::create_symlink(target, programData_ / "link.TMP");
  fs::create_directory_symlink(shared_, programData_ / "dirlink");
  const std::u16string link = u"C:\\ProgramData\\link.TMP";

  EXPECT_EQ(GetFileAttributesW(link.c_str()), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\dirlink"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);

  WCHAR final[MAX_PATH + 1];
  HANDLE itself = CreateFileW(link.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(itself, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(itself, &info));
  EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  ASSERT_GT(GetFinalPathNameByHandleW(itself, final, MAX_PATH + 1, 0), 0u);
  EXPECT_EQ(std::u16string(final), u"\\\\?\\C:\\ProgramData\\link.TMP");

  HANDLE followed = CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(followed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileInformationByHandle(followed, &info));
  EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  ASSERT_GT(GetFinalPathNameByHandleW(followed, final, MAX_PATH + 1, 0), 0u);
  EXPECT_EQ(std::u16string(final), u"\\\\?\\C:\\ProgramData\\target.TMP");
  CloseHandle(followed);

  // Deleting through the link's own handle takes the link, not its target.
  FILE_DISPOSITION_INFO disposition{TRUE};
  EXPECT_TRUE(SetFileInformationByHandle(itself, FileDispositionInfo, &disposition, sizeof(disposition)));
  EXPECT_TRUE(lifetime::Exists(programData_ / "link.TMP")) << "the object goes when its handle is closed";
  CloseHandle(itself);
  EXPECT_FALSE(lifetime::Exists(programData_ / "link.TMP"));
  EXPECT_TRUE(lifetime::Exists(target));
}

TEST_F(SimLinks, PathsThroughALinkLeadToItsTargetAndFinalPathsSaySo) {
  fs::path outside = programData_.parent_path() / "outside";
  fs::create_directories(outside);
  lifetime::MakeFile(outside / "CAB1.TMP");
  fs::create_directory_symlink(outside, programData_ / "Away");
  HANDLE h = CreateFileW(u"C:\\programdata\\away\\cab1.tmp", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "names are found without regard to case";
  WCHAR final[MAX_PATH + 1];
  ASSERT_GT(GetFinalPathNameByHandleW(h, final, MAX_PATH + 1, 0), 0u);
  EXPECT_EQ(std::u16string(final), u"\\\\?\\" + sim::WindowsPathOf(fs::canonical(outside / "CAB1.TMP").string()));
  EXPECT_EQ(std::u16string(final).substr(0, 6), u"\\\\?\\Z:") << "outside every mapping";
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(u"C:\\ProgramData\\Away\\CAB1.TMP")) << "deletion by name follows links on the way";
  EXPECT_FALSE(lifetime::Exists(outside / "CAB1.TMP"));
}

// A freed block is filled before it enters the quarantine, unless the fill
// is switched off; either way it stays unreadable to the probe.
TEST(SimHeap, FreedBlockFillCanBeSwitchedOff) {
  for (bool fill : {true, false}) {
    sim::SetFreedBlockFill(fill);
    auto* block = static_cast<unsigned char*>(GlobalAlloc(GPTR, 64));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 64);
    GlobalFree(block);
    // Still allocated in the quarantine, so the test may look at it.
    EXPECT_EQ(block[0], fill ? 0xDD : 0x5A);
    EXPECT_EQ(block[63], fill ? 0xDD : 0x5A);
    EXPECT_FALSE(sim::IsReadable(block, 1));
  }
  sim::SetFreedBlockFill(true);
}

class SimLoader : public lifetime::NativeLifetimeTest {};

int attaches = 0;
int detaches = 0;
BOOL WINAPI CountingEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) attaches++;
  if (reason == DLL_PROCESS_DETACH) detaches++;
  return TRUE;
}
BOOL WINAPI RefusingEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) detaches++;
  return reason != DLL_PROCESS_ATTACH;
}
int Answer() { return 42; }

TEST_F(SimLoader, ReferencesAttachAndDetachInOrder) {
  attaches = detaches = 0;
  sim::RegisterModule(
      sim::ModuleSpec{u"C:\\x\\data.dll", {sim::ExportOf("Answer", &Answer)}, &CountingEntry, false, false});
  sim::RegisterModule(sim::ModuleSpec{u"C:\\Windows\\System32\\winspool.drv", {}, &CountingEntry, false, false});
  HMODULE spool = LoadLibraryExW(u"C:\\Windows\\System32\\winspool.drv", nullptr, 0);
  HMODULE data = LoadLibraryExW(u"C:\\X\\DATA.DLL", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  HMODULE again = LoadLibraryExW(u"data.dll", nullptr, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(again, data) << "one module, two references";
  EXPECT_EQ(sim::ModuleReferences(u"C:\\x\\data.dll"), 2u);
  EXPECT_EQ(attaches, 2);
  auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(data, "Answer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(data, "answer"), nullptr) << "export names keep their case";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  WCHAR path[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(data, path, MAX_PATH), 13u);
  EXPECT_EQ(std::u16string(path), u"C:\\x\\data.dll");

  FreeLibrary(again);
  EXPECT_EQ(detaches, 0);
  FreeLibrary(data);
  FreeLibrary(spool);
  EXPECT_EQ(detaches, 2);
  EXPECT_FALSE(FreeLibrary(data)) << "the handle no longer names a module";
  EXPECT_EQ(sim::LoaderEventPaths(sim::LoaderEventKind::Detach),
            (std::vector<std::u16string>{u"C:\\x\\data.dll", u"C:\\Windows\\System32\\winspool.drv"}));
  EXPECT_EQ(sim::LoaderEventCount(), sim::LoaderEvents().size());
  EXPECT_GE(sim::LoaderEventCount(), 10u) << "3 loads, 2 attaches, 3 frees and 2 detaches at least";

  sim::ClearLoaderEvents();
  EXPECT_EQ(sim::LoaderEventCount(), 0u);
  HMODULE later = LoadLibraryExW(u"C:\\x\\data.dll", nullptr, 0);
  ASSERT_NE(later, nullptr) << "the modules stay defined";
  FreeLibrary(later);
  EXPECT_EQ(sim::LoaderEventPaths(sim::LoaderEventKind::Attach), std::vector<std::u16string>{u"C:\\x\\data.dll"});
  EXPECT_EQ(sim::LoaderEventCount(), 4u);
}

TEST_F(SimLoader, RefusedAttachFailsTheLoadAfterADetach) {
  detaches = 0;
  sim::RegisterModule(sim::ModuleSpec{u"C:\\x\\bad.dll", {}, &RefusingEntry, false, false});
  EXPECT_EQ(LoadLibraryExW(u"C:\\x\\bad.dll", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  EXPECT_EQ(detaches, 1);
  EXPECT_EQ(sim::ModuleReferences(u"C:\\x\\bad.dll"), 0u);
}

TEST_F(SimLoader, ModuleRefusedToTheClientLoadsForTheSpooler) {
  sim::RegisterModule(sim::ModuleSpec{u"C:\\x\\c.dll", {}, nullptr, true, false});
  sim::SetThreadImpersonatesClient(true);
  EXPECT_EQ(LoadLibraryExW(u"C:\\x\\c.dll", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE token = RevertToPrinterSelf();
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(sim::ThreadImpersonatesClient());
  EXPECT_EQ(RevertToPrinterSelf(), nullptr) << "no longer impersonating";
  HMODULE m = LoadLibraryExW(u"C:\\x\\c.dll", nullptr, 0);
  EXPECT_NE(m, nullptr);
  EXPECT_TRUE(ImpersonatePrinterClient(token));
  EXPECT_TRUE(sim::ThreadImpersonatesClient());
  EXPECT_FALSE(ImpersonatePrinterClient(token)) << "the token was closed";
  FreeLibrary(m);
}

}  // namespace
