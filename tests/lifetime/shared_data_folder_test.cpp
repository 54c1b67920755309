// The shared data folder below the common application-data folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "lifetime/lifetime_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_files.h"
#include "pproc/qvxpd/module_lifetime.h"

namespace {

constexpr WCHAR kSentinel = u'#';

std::u16string OfLength(size_t n, bool trailingBackslash = false) {
  std::u16string path = u"C:\\";
  while (path.size() + (trailingBackslash ? 1 : 0) < n) path.push_back(u'a');
  if (trailingBackslash) path.push_back(u'\\');
  return path;
}

struct FolderCase {
  const char* name;
  std::u16string appData;
  int result;
  std::u16string folder;  // when the result is 0
};

class SharedDataFolder : public lifetime::NativeLifetimeTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SharedDataFolder, IsBuiltBelowTheCommonApplicationData) {
  const FolderCase& c = GetParam();
  sim::SetCommonAppDataPath(c.appData);
  WCHAR output[MODULE_PATH_CHARS + 4];
  std::fill(std::begin(output), std::end(output), kSentinel);
  EXPECT_EQ(GetSharedDataFolder(output), c.result);
  if (c.result == SHARED_FOLDER_OK) {
    EXPECT_EQ(std::u16string(output), c.folder);
  } else {
    EXPECT_TRUE(std::all_of(std::begin(output), std::end(output), [](WCHAR w) { return w == kSentinel; }))
        << "written only on success";
  }
}

const std::u16string kTail = u"\\TavroQK\\ZTPrinter";  // 18 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedDataFolder,
    ::testing::Values(FolderCase{"program_data", u"C:\\ProgramData", 0, u"C:\\ProgramData\\TavroQK\\ZTPrinter"},
                      FolderCase{"trailing_backslash_not_doubled", u"C:\\ProgramData\\", 0,
                                 u"C:\\ProgramData\\TavroQK\\ZTPrinter"},
                      FolderCase{"drive_root", u"C:\\", 0, u"C:\\TavroQK\\ZTPrinter"},
                      FolderCase{"empty_gets_no_backslash", u"", 0, u"TavroQK\\ZTPrinter"},
                      FolderCase{"folder_of_130", OfLength(112), 0, OfLength(112) + kTail},
                      FolderCase{"folder_of_131", OfLength(113), SHARED_FOLDER_TOO_LONG, u""},
                      FolderCase{"folder_of_130_with_trailing_backslash", OfLength(113, true), 0,
                                 OfLength(113, true) + kTail.substr(1)},
                      FolderCase{"folder_of_260_fits_the_work_buffer", OfLength(242), SHARED_FOLDER_TOO_LONG, u""},
                      FolderCase{"folder_of_261_is_cut", OfLength(243), SHARED_FOLDER_FAILED, u""},
                      FolderCase{"longest_application_data", OfLength(259), SHARED_FOLDER_FAILED, u""}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

class SharedDataFolderErrors : public lifetime::NativeLifetimeTest {};

TEST_F(SharedDataFolderErrors, NullOutput) { EXPECT_EQ(GetSharedDataFolder(nullptr), SHARED_FOLDER_FAILED); }

TEST_F(SharedDataFolderErrors, FolderQueryFails) {
  WCHAR output[MODULE_PATH_CHARS] = {kSentinel, 0};
  sim::FailNth(sim::Fault::GetFolderPath, 1);
  EXPECT_EQ(GetSharedDataFolder(output), SHARED_FOLDER_FAILED);
  EXPECT_EQ(output[0], kSentinel);
  sim::ResetFiles();  // no common application-data folder at all
  EXPECT_EQ(GetSharedDataFolder(output), SHARED_FOLDER_FAILED);
  EXPECT_EQ(output[0], kSentinel);
}

TEST_F(SharedDataFolderErrors, EveryAllocationFailureGivesFailureOrTheFolder) {
  const uint64_t blocksBefore = sim::GetHeapStats().blocks;
  for (uint64_t n = 1;; ++n) {
    sim::ResetFaults();
    sim::FailNth(sim::Fault::Alloc, n);
    WCHAR output[MODULE_PATH_CHARS] = {kSentinel, 0};
    int result = GetSharedDataFolder(output);
    bool fired = sim::FaultFired();
    if (fired) {
      EXPECT_EQ(result, SHARED_FOLDER_FAILED) << "allocation " << n;
      EXPECT_EQ(output[0], kSentinel) << "allocation " << n;
    } else {
      EXPECT_EQ(result, SHARED_FOLDER_OK);
      EXPECT_EQ(std::u16string(output), u"C:\\ProgramData\\TavroQK\\ZTPrinter");
    }
    EXPECT_EQ(sim::GetHeapStats().blocks, blocksBefore) << "allocation " << n;
    if (!fired) break;
  }
}

}  // namespace
