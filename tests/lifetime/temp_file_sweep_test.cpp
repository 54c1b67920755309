// The sweep of leftover temporary files at process attach: what it deletes,
// what it leaves, and that a folder or entry swapped for a link never turns it
// into a deletion anywhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lifetime/lifetime_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_files.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_loader.h"
#include "pproc/qvxpd/module_lifetime.h"
#include "reliability/reliability_support.h"

namespace {

namespace fs = std::filesystem;
using lifetime::Exists;
using lifetime::MakeFile;

const std::u16string kModule = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\QVXPDAB.DLL";

std::string IdentityName(bool asClient) { return asClient ? "as_client" : "as_spooler"; }

class SweepTest : public lifetime::NativeLifetimeTest {
 protected:
  // Loads the module with the thread's identity as given (attach sweeps) and unloads it.
  void LoadAndUnload(bool asClient, const std::u16string& module = kModule) {
    sim::SetThreadImpersonatesClient(asClient);
    HMODULE m = lifetime::LoadModuleUnderTest(module);
    ASSERT_NE(m, nullptr) << "loading never fails";
    EXPECT_EQ(sim::ThreadImpersonatesClient(), asClient) << "the thread's identity after the sweep";
    EXPECT_TRUE(FreeLibrary(m));
    sim::IdentityCounts counts = sim::GetIdentityCounts();
    EXPECT_EQ(counts.reverts, counts.impersonations) << "every token taken is given back";
    for (const sim::DeletionAttempt& a : sim::DeletionAttempts()) {
      EXPECT_TRUE(a.throughHandle) << "deleted by name: " << lifetime::Narrow(a.path);
    }
  }

  // The common application-data folder becomes `path`, which alone names the
  // test's folder, so that final paths are as long as the path.
  void UseCommonAppData(const std::u16string& path) {
    sim::ResetFiles();
    sim::MapFolder(path, programData_.string());
    sim::SetCommonAppDataPath(path);
  }

  std::vector<sim::DeletionAttempt> AttemptsOn(const std::string& name) {
    std::vector<sim::DeletionAttempt> found;
    for (const sim::DeletionAttempt& a : sim::DeletionAttempts()) {
      std::u16string path = a.path;
      std::u16string tail = u"\\" + std::u16string(name.begin(), name.end());
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
        found.push_back(a);
      }
    }
    return found;
  }
};

// ---------------------------------------------------------------------------
// Which files go

struct SweepCase {
  const char* name;
  std::u16string module;
  std::u16string appData;
  std::vector<std::string> files;
  std::set<std::string> gone;
};

const std::vector<std::string> kMixed = {"CAB1.TMP", "CAB2.TMP",  "cab3.tmp",  "CAB.TMP",      "CAB1.X.TMP", "CXY1.TMP",
                                         "CAB1.TXT", "XCAB1.TMP", "CAB1.TMPX", "CAB1.TMP.BAK", "CA1.TMP"};
// CAB1.TMPX goes too: its short name, CAB1~1.TMP, matches (as on the platform).
const std::set<std::string> kCabTmp = {"CAB1.TMP", "CAB2.TMP", "cab3.tmp", "CAB.TMP", "CAB1.X.TMP", "CAB1.TMPX"};

class SweepCases : public SweepTest, public ::testing::WithParamInterface<std::tuple<SweepCase, bool>> {};

TEST_P(SweepCases, DeletesExactlyTheMatches) {
  const SweepCase& c = std::get<0>(GetParam());
  sim::SetCommonAppDataPath(c.appData);
  for (const std::string& f : c.files) MakeFile(shared_ / f);
  LoadAndUnload(std::get<1>(GetParam()), c.module);
  for (const std::string& f : c.files) EXPECT_EQ(Exists(shared_ / f), c.gone.count(f) == 0) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepCases,
    ::testing::Combine(
        ::testing::Values(
            SweepCase{"qvxpdab_sweeps_cab_tmp", kModule, u"C:\\ProgramData", kMixed, kCabTmp},
            SweepCase{"other_name_other_letters", u"C:\\x\\QVXPDXY.DLL", u"C:\\ProgramData", kMixed, {"CXY1.TMP"}},
            SweepCase{"lower_case_module_name", u"C:\\x\\qvxpdab.dll", u"C:\\ProgramData", kMixed, kCabTmp},
            SweepCase{"module_path_without_backslash", u"QVXPDAB.DLL", u"C:\\ProgramData", kMixed, kCabTmp},
            SweepCase{"module_path_of_six", u"AB.DLL", u"C:\\ProgramData", kMixed, kCabTmp},
            SweepCase{"module_path_of_five_ends_the_sweep", u"B.DLL", u"C:\\ProgramData", kMixed, {}},
            SweepCase{"application_data_with_backslash", kModule, u"C:\\ProgramData\\", kMixed, kCabTmp},
            SweepCase{"application_data_in_other_case", kModule, u"c:\\programdata", kMixed, kCabTmp},
            SweepCase{"no_match", kModule, u"C:\\ProgramData", {"CXY1.TMP", "CAB1.TXT"}, {}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SweepCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + IdentityName(std::get<1>(info.param));
    });

// ---------------------------------------------------------------------------
// Cases that end the sweep, deletions that fail, long paths

class SweepEdges : public SweepTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool AsClient() const { return GetParam(); }
};

TEST_P(SweepEdges, FolderOver130CharactersDeletesNothing) {
  UseCommonAppData(u"C:\\" + std::u16string(110, u'a'));  // 113: the folder has 131
  MakeFile(shared_ / "CAB1.TMP");
  LoadAndUnload(AsClient());
  EXPECT_TRUE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_TRUE(sim::DeletionAttempts().empty());
}

TEST_P(SweepEdges, FolderOf130CharactersIsSwept) {
  UseCommonAppData(u"C:\\" + std::u16string(109, u'a'));  // 112: the folder has 130
  MakeFile(shared_ / "CAB1.TMP");
  LoadAndUnload(AsClient());
  EXPECT_FALSE(Exists(shared_ / "CAB1.TMP"));
}

// With a folder of 130 characters and its backslash, names of 126 to 128
// characters make paths of 257 to 259, which fit in 260, and final paths of
// 261 to 263 with their "\\?\" prefix: they are swept. Longer ones are
// passed over, and the files that a cut path would name stay.
TEST_P(SweepEdges, EntryWhosePathDoesNotFitIsPassedOver) {
  UseCommonAppData(u"C:\\" + std::u16string(109, u'a'));
  std::vector<std::string> fit;
  for (size_t x : {119, 120, 121}) fit.push_back("CAB" + std::string(x, 'x') + ".TMP");  // 126 to 128
  std::string tooLong = "CAB" + std::string(122, 'x') + ".TMP";                          // 129
  std::string muchTooLong = "CAB" + std::string(130, 'x') + ".TMP";
  std::vector<std::string> cutNames;
  for (size_t n : {128, 129}) {
    cutNames.push_back(tooLong.substr(0, n));
    cutNames.push_back(muchTooLong.substr(0, n));
  }
  for (const std::string& f : fit) MakeFile(shared_ / f);
  for (const std::string& f : {tooLong, muchTooLong}) MakeFile(shared_ / f);
  for (const std::string& f : cutNames) MakeFile(shared_ / f);
  LoadAndUnload(AsClient());
  for (const std::string& f : fit) EXPECT_FALSE(Exists(shared_ / f)) << f.size();
  EXPECT_TRUE(Exists(shared_ / tooLong));
  EXPECT_TRUE(Exists(shared_ / muchTooLong));
  for (const std::string& f : cutNames) EXPECT_TRUE(Exists(shared_ / f)) << f;
}

TEST_P(SweepEdges, NoSharedFolderDeletesNothing) {
  fs::remove_all(programData_ / "TavroQK");
  MakeFile(programData_ / "CAB1.TMP");
  LoadAndUnload(AsClient());
  EXPECT_TRUE(Exists(programData_ / "CAB1.TMP"));
  EXPECT_TRUE(sim::DeletionAttempts().empty());
}

TEST_P(SweepEdges, NoApplicationDataFolderDeletesNothing) {
  sim::ResetFiles();
  sim::MapFolder(u"C:\\ProgramData", programData_.string());
  MakeFile(shared_ / "CAB1.TMP");
  LoadAndUnload(AsClient());
  EXPECT_TRUE(Exists(shared_ / "CAB1.TMP"));
}

TEST_P(SweepEdges, FileRefusedEvenToTheSpoolerStaysAndTheOthersGo) {
  for (const char* f : {"CAB1.TMP", "CAB2.TMP", "CAB3.TMP"}) MakeFile(shared_ / f);
  sim::RefuseDeletion(u"CAB2.TMP", sim::DeletionRefused::Always);
  LoadAndUnload(AsClient());
  EXPECT_FALSE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_TRUE(Exists(shared_ / "CAB2.TMP"));
  EXPECT_FALSE(Exists(shared_ / "CAB3.TMP"));
  std::vector<sim::DeletionAttempt> tries = AttemptsOn("CAB2.TMP");
  ASSERT_EQ(tries.size(), 2u) << "one try, one retry with the spooler's rights";
  EXPECT_EQ(tries[0].asClient, AsClient());
  EXPECT_FALSE(tries[1].asClient);
}

TEST_P(SweepEdges, FilesRefusedToTheClientGoWithTheSpoolersRights) {
  for (const char* f : {"CAB1.TMP", "CAB2.TMP"}) MakeFile(shared_ / f);
  sim::RefuseDeletion(u"*", sim::DeletionRefused::UnderClient);
  LoadAndUnload(AsClient());
  EXPECT_FALSE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_FALSE(Exists(shared_ / "CAB2.TMP"));
  for (const char* f : {"CAB1.TMP", "CAB2.TMP"}) {
    std::vector<sim::DeletionAttempt> tries = AttemptsOn(f);
    ASSERT_EQ(tries.size(), AsClient() ? 2u : 1u) << f;
    EXPECT_TRUE(tries.back().succeeded);
    EXPECT_FALSE(tries.back().asClient);
  }
  EXPECT_EQ(sim::GetIdentityCounts().reverts, AsClient() ? 2u : 0u);
}

// Every call the sweep makes fails in turn; each run loads, leaves nothing
// behind and deletes only matches, and a run that nothing failed deletes them all.
struct FaultCase {
  const char* name;
  sim::Fault fault;
};

class SweepFaults : public SweepTest, public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

TEST_P(SweepFaults, EachFailureEndsQuietly) {
  const FaultCase& c = std::get<0>(GetParam());
  bool asClient = std::get<1>(GetParam());
  const uint64_t blocksBefore = sim::GetHeapStats().blocks;
  const uint64_t handlesBefore = sim::OutstandingHandlesTotal();
  for (uint64_t n = 1; n < 1000; ++n) {
    for (const char* f : {"CAB1.TMP", "CAB2.TMP", "CXY1.TMP"}) MakeFile(shared_ / f);
    sim::ResetFaults();
    sim::FailNth(c.fault, n);
    LoadAndUnload(asClient);
    bool fired = sim::FaultFired();
    sim::ResetFaults();
    EXPECT_EQ(sim::GetHeapStats().blocks, blocksBefore) << "call " << n;
    EXPECT_EQ(sim::OutstandingHandlesTotal(), handlesBefore) << "call " << n;
    EXPECT_TRUE(Exists(shared_ / "CXY1.TMP")) << "call " << n;
    if (!fired || c.fault == sim::Fault::DeleteFile) {
      // One failed deletion is made good by the retry.
      EXPECT_FALSE(Exists(shared_ / "CAB1.TMP")) << "call " << n;
      EXPECT_FALSE(Exists(shared_ / "CAB2.TMP")) << "call " << n;
    }
    if (!fired) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SweepFaults,
    ::testing::Combine(::testing::Values(FaultCase{"alloc", sim::Fault::Alloc},
                                         FaultCase{"folder_path", sim::Fault::GetFolderPath},
                                         FaultCase{"module_file_name", sim::Fault::GetModuleFileName},
                                         FaultCase{"find_first", sim::Fault::FindFirstFile},
                                         FaultCase{"delete", sim::Fault::DeleteFile}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FaultCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + IdentityName(std::get<1>(info.param));
    });

// The attach's calls of every kind (its files, its identity and the later
// kinds among them) each failing in turn, and then two failing, the second at
// each call after the first: the clean-ups that run only after an earlier
// failure. Each run loads, leaves nothing and deletes no file that does not
// match; a run in which nothing failed deletes every match.
class SweepAllCalls : public SweepTest, public ::testing::WithParamInterface<bool> {
 protected:
  // One load and unload with the given calls failing (numbered from the
  // load's own LoadLibraryExW, which is call 1 and never failed); gives the
  // failures that fired.
  uint64_t RunWithFailures(uint64_t first, uint64_t second) {
    for (const char* f : {"CAB1.TMP", "CAB2.TMP", "CXY1.TMP"}) MakeFile(shared_ / f);
    sim::ResetFaults();
    sim::ResetIdentityCounts();
    sim::SetThreadImpersonatesClient(GetParam());
    sim::FailNthOfAllKinds(first, second);
    HMODULE m = lifetime::LoadModuleUnderTest(kModule);
    EXPECT_NE(m, nullptr) << "loading never fails";
    // The unload's FreeLibrary gives its reference back even when it fails.
    if (m != nullptr) FreeLibrary(m);
    const uint64_t fired = sim::FaultsFired();
    sim::ResetFaults();
    const std::string run = "calls " + std::to_string(first) + " and " + std::to_string(second);
    EXPECT_EQ(sim::GetHeapStats().blocks, blocksBefore_) << run;
    EXPECT_EQ(sim::OutstandingHandlesTotal(), handlesBefore_) << run << ": " << qvxtest::DescribeOutstanding();
    EXPECT_TRUE(Exists(shared_ / "CXY1.TMP")) << run;
    sim::IdentityCounts counts = sim::GetIdentityCounts();
    EXPECT_LE(counts.impersonations, counts.reverts) << run << ": impersonated more often than reverted";
    if (fired == 0) {
      EXPECT_EQ(sim::ThreadImpersonatesClient(), GetParam()) << run;
      EXPECT_EQ(counts.reverts, counts.impersonations) << run;
      EXPECT_FALSE(Exists(shared_ / "CAB1.TMP")) << run;
      EXPECT_FALSE(Exists(shared_ / "CAB2.TMP")) << run;
    }
    return fired;
  }
  void SetUp() override {
    SweepTest::SetUp();
    blocksBefore_ = sim::GetHeapStats().blocks;
    handlesBefore_ = sim::OutstandingHandlesTotal();
  }
  uint64_t blocksBefore_ = 0;
  uint64_t handlesBefore_ = 0;
};

TEST_P(SweepAllCalls, EachCallFailingInTurnAndEachSecondFailureAfterIt) {
  // A run without failures tells how many calls there are.
  ASSERT_EQ(RunWithFailures(0, 0), 0u);
  uint64_t calls = 0;
  {
    for (const char* f : {"CAB1.TMP", "CAB2.TMP", "CXY1.TMP"}) MakeFile(shared_ / f);
    sim::ResetFaults();
    sim::SetThreadImpersonatesClient(GetParam());
    HMODULE m = lifetime::LoadModuleUnderTest(kModule);
    ASSERT_NE(m, nullptr);
    FreeLibrary(m);
    calls = sim::CallCountAllKinds();
    sim::ResetFaults();
  }
  ASSERT_GT(calls, 8u) << "the attach makes fewer calls than its sweep needs";
  uint64_t points = 0;
  for (uint64_t first = 2; first <= calls; ++first) {
    EXPECT_EQ(RunWithFailures(first, 0), 1u) << "call " << first;
    points++;
    for (uint64_t second = first + 1; second <= calls + 1; ++second) {
      RunWithFailures(first, second);
      points++;
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(RunWithFailures(calls + 1, 0), 0u) << "more calls than the run without failures made";
  reliability::RecordFigure("failure_points", points);
}

INSTANTIATE_TEST_SUITE_P(Identity, SweepAllCalls, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return IdentityName(info.param); });

// ---------------------------------------------------------------------------
// Reparse points and folders: nothing is deleted anywhere but in the folder

TEST_P(SweepEdges, SharedFolderThatIsALinkDeletesNothing) {
  fs::path victim = programData_ / "Victim";
  fs::create_directories(victim);
  MakeFile(victim / "CAB1.TMP");
  fs::remove_all(shared_);
  fs::create_directory_symlink(victim, shared_);
  LoadAndUnload(AsClient());
  EXPECT_TRUE(Exists(victim / "CAB1.TMP"));
  EXPECT_TRUE(sim::DeletionAttempts().empty());
}

TEST_P(SweepEdges, FolderOnTheWayThatIsALinkDeletesNothing) {
  fs::path elsewhere = programData_ / "Elsewhere";
  fs::create_directories(elsewhere / "ZTPrinter");
  MakeFile(elsewhere / "ZTPrinter" / "CAB1.TMP");
  fs::remove_all(programData_ / "TavroQK");
  fs::create_directory_symlink(elsewhere, programData_ / "TavroQK");
  LoadAndUnload(AsClient());
  EXPECT_TRUE(Exists(elsewhere / "ZTPrinter" / "CAB1.TMP"));
  EXPECT_TRUE(sim::DeletionAttempts().empty());
}

TEST_P(SweepEdges, SharedFolderThatIsAFileDeletesNothing) {
  fs::remove_all(shared_);
  MakeFile(shared_);
  MakeFile(programData_ / "TavroQK" / "CAB1.TMP");
  LoadAndUnload(AsClient());
  EXPECT_TRUE(Exists(shared_));
  EXPECT_TRUE(Exists(programData_ / "TavroQK" / "CAB1.TMP"));
}

TEST_P(SweepEdges, EntriesThatAreNotPlainFilesAreLeft) {
  fs::path outside = fs::path(programData_).parent_path() / "outside";
  fs::create_directories(outside / "folder");
  MakeFile(outside / "victim.TMP");
  MakeFile(outside / "folder" / "inner.TMP");
  MakeFile(shared_ / "CAB1.TMP");
  fs::create_symlink(outside / "victim.TMP", shared_ / "CAB2.TMP");
  fs::create_directories(shared_ / "CAB3.TMP");
  MakeFile(shared_ / "CAB3.TMP" / "inner");
  fs::create_directories(shared_ / "CAB4.TMP");
  fs::create_directory_symlink(outside / "folder", shared_ / "CAB5.TMP");
  fs::create_symlink(outside / "missing", shared_ / "CAB6.TMP");
  MakeFile(shared_ / "CAB7.TMP");
  // A link to a file in the folder itself: its target is no match and stays.
  MakeFile(shared_ / "keep.dat");
  fs::create_symlink(shared_ / "keep.dat", shared_ / "CAB8.TMP");

  LoadAndUnload(AsClient());

  EXPECT_FALSE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_FALSE(Exists(shared_ / "CAB7.TMP"));
  for (const char* f :
       {"CAB2.TMP", "CAB3.TMP", "CAB3.TMP/inner", "CAB4.TMP", "CAB5.TMP", "CAB6.TMP", "CAB8.TMP", "keep.dat"}) {
    EXPECT_TRUE(Exists(shared_ / f)) << f;
  }
  EXPECT_TRUE(Exists(outside / "victim.TMP"));
  EXPECT_TRUE(Exists(outside / "folder" / "inner.TMP"));
  for (const sim::DeletionAttempt& a : sim::DeletionAttempts()) {
    EXPECT_TRUE(a.path.ends_with(u"CAB1.TMP") || a.path.ends_with(u"CAB7.TMP")) << lifetime::Narrow(a.path);
  }
}

// The entry was a plain file when it was listed and is a link by the time it is opened.
TEST_P(SweepEdges, EntrySwappedForALinkAfterTheSearchIsLeft) {
  fs::path victim = fs::path(programData_).parent_path() / "victim.TMP";
  MakeFile(victim);
  MakeFile(shared_ / "CAB1.TMP");
  MakeFile(shared_ / "CAB2.TMP");
  bool swapped = false;
  fs::path entry = shared_ / "CAB1.TMP";
  sim::SetBeforeOpenHook([&](const std::u16string& name) {
    if (!swapped && name.ends_with(u"\\CAB1.TMP")) {
      swapped = true;
      fs::remove(entry);
      fs::create_symlink(victim, entry);
    }
  });
  LoadAndUnload(AsClient());
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(Exists(victim));
  EXPECT_TRUE(Exists(entry));
  EXPECT_FALSE(Exists(shared_ / "CAB2.TMP"));
}

struct SwapCase {
  const char* name;
  bool swapParent;  // TavroQK rather than ZTPrinter
};

class SweepSwaps : public SweepTest, public ::testing::WithParamInterface<std::tuple<SwapCase, bool>> {};

// After the folders were checked, a folder on the way is swapped for a link to
// a folder with files of the same names: the entries' final paths then lie
// elsewhere, and nothing there is deleted.
TEST_P(SweepSwaps, FolderSwappedForALinkDuringTheSweepDeletesNothingElsewhere) {
  const SwapCase& c = std::get<0>(GetParam());
  fs::path victimRoot = fs::path(programData_).parent_path() / "victim";
  fs::path victimShared = c.swapParent ? victimRoot / "ZTPrinter" : victimRoot;
  fs::create_directories(victimShared);
  for (const char* f : {"CAB1.TMP", "CAB2.TMP"}) {
    MakeFile(shared_ / f);
    MakeFile(victimShared / f);
  }
  fs::path swapped = c.swapParent ? programData_ / "TavroQK" : shared_;
  bool done = false;
  sim::SetBeforeOpenHook([&](const std::u16string& name) {
    if (!done && name.ends_with(u".TMP")) {
      done = true;
      fs::rename(swapped, swapped.string() + ".old");
      fs::create_directory_symlink(victimRoot, swapped);
    }
  });
  LoadAndUnload(std::get<1>(GetParam()));
  EXPECT_TRUE(done);
  EXPECT_TRUE(Exists(victimShared / "CAB1.TMP"));
  EXPECT_TRUE(Exists(victimShared / "CAB2.TMP"));
}

INSTANTIATE_TEST_SUITE_P(Swaps, SweepSwaps,
                         ::testing::Combine(::testing::Values(SwapCase{"shared_folder", false},
                                                              SwapCase{"folder_on_the_way", true}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SwapCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  IdentityName(std::get<1>(info.param));
                         });

// The shared folder is opened by its full name, through TavroQK once more.
// Between the two opens TavroQK is renamed and a link put in its place, to a
// folder whose ZTPrinter is a plain folder with files of the sweep's pattern:
// that ZTPrinter is not the held TavroQK's, and nothing in it goes.
struct LeadCase {
  const char* name;
  const char* target;  // where the link leads, from C:\\ProgramData once TavroQK is TavroQK.old
  const char* made;    // the ZTPrinter found there, from C:\\ProgramData before the rename
};

const LeadCase kLeads[] = {
    {"to_a_folder_outside", "../victim", "../victim/ZTPrinter"},
    {"to_a_folder_in_program_data", "Victim", "Victim/ZTPrinter"},
    // The held TavroQK's own ZTPrinter: the folder found there is one below it.
    {"to_the_shared_folder_itself", "TavroQK.old/ZTPrinter", "TavroQK/ZTPrinter/ZTPrinter"},
};

void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.name; }

class SweepSwapsAtTheOpen : public SweepTest, public ::testing::WithParamInterface<std::tuple<LeadCase, bool>> {};

TEST_P(SweepSwapsAtTheOpen, TavroQKSwappedBeforeTheSharedFolderOpensDeletesNothing) {
  const LeadCase& c = std::get<0>(GetParam());
  fs::path parent = programData_ / "TavroQK";
  fs::path target = (programData_ / c.target).lexically_normal();
  fs::path found = target / "ZTPrinter";
  fs::path made = (programData_ / c.made).lexically_normal();
  fs::create_directories(made);
  for (const char* f : {"CAB1.TMP", "CAB2.TMP"}) {
    MakeFile(shared_ / f);
    MakeFile(made / f);
  }
  bool swapped = false;
  sim::SetBeforeOpenHook([&](const std::u16string& name) {
    if (!swapped && name.ends_with(u"\\TavroQK\\ZTPrinter")) {
      swapped = true;
      fs::rename(parent, programData_ / "TavroQK.old");
      fs::create_directory_symlink(target, parent);
    }
  });
  LoadAndUnload(std::get<1>(GetParam()));
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(Exists(found / "CAB1.TMP"));
  EXPECT_TRUE(Exists(found / "CAB2.TMP"));
  EXPECT_TRUE(sim::DeletionAttempts().empty());
}

INSTANTIATE_TEST_SUITE_P(Leads, SweepSwapsAtTheOpen, ::testing::Combine(::testing::ValuesIn(kLeads), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<LeadCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  IdentityName(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Identity, SweepEdges, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return IdentityName(info.param); });

}  // namespace
