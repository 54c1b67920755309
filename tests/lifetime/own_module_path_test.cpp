// The module's own path and the companion's name, and loading a module with
// the spooler's rights.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "lifetime/lifetime_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_loader.h"
#include "pproc/qvxpd/module_lifetime.h"

namespace {

using lifetime::NativeLifetimeTest;

// Fills buffers before a call, so that an untouched element can be told from a written one. It
// occurs in none of the paths used here.
constexpr WCHAR kSentinel = u'#';

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// The letter takes the place of the fifth character after the last backslash, the D in
// QVXPDAB.DLL. A letter of 0 leaves the path as it is.
struct OwnPathCase {
  const char* name;
  std::u16string modulePath;
  WCHAR letter;
  BOOL result;
  std::u16string expected;  // when result is TRUE
};

class OwnModulePath : public NativeLifetimeTest, public ::testing::WithParamInterface<OwnPathCase> {};

TEST_P(OwnModulePath, FromTheLoadedModule) {
  const OwnPathCase& c = GetParam();
  HMODULE module = lifetime::LoadModuleUnderTest(c.modulePath);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(OwnModule, reinterpret_cast<HINSTANCE>(module));
  // Eight elements more than the callee may use; they have to keep the sentinel whatever the
  // result.
  WCHAR buffer[MODULE_PATH_CHARS + 8];
  std::fill(std::begin(buffer), std::end(buffer), kSentinel);
  EXPECT_EQ(GetOwnModulePath(buffer, c.letter), c.result);
  if (c.result) {
    EXPECT_EQ(std::u16string(buffer), c.expected);
  } else {
    // A failed call leaves the whole buffer alone, so a caller does not find a cut path in it.
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](WCHAR w) { return w == kSentinel; }))
        << "the buffer is written only when the path fits";
  }
  // Never more than 260 characters, the terminator counted.
  for (size_t i = MODULE_PATH_CHARS; i < MODULE_PATH_CHARS + 8; ++i) EXPECT_EQ(buffer[i], kSentinel);
  EXPECT_TRUE(FreeLibrary(module));
}

const std::u16string kDir = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\";
// 259 characters: the longest path the platform gives in full in 260.
const std::u16string kLongest = u"C:\\" + Repeat(u'd', 244) + u"\\QVXPDAB.DLL";
// 260 characters: cut to 259 with the result 260, naming another file.
const std::u16string kCut = u"C:\\" + Repeat(u'd', 245) + u"\\QVXPDAB.DLL";

// ABCDE is the shortest kind of name that changes, to ABCDP, while ABCD has no fifth character and
// still succeeds. In C:\QVXPDAB.DLL\AB only AB counts as the name, so the folder keeps its D. With
// no backslash no name is found, and even QVXPDAB.DLL stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnModulePath,
    ::testing::Values(
        OwnPathCase{"companion_of_qvxpdab", kDir + u"QVXPDAB.DLL", u'P', TRUE, kDir + u"QVXPPAB.DLL"},
        OwnPathCase{"no_letter", kDir + u"QVXPDAB.DLL", 0, TRUE, kDir + u"QVXPDAB.DLL"},
        OwnPathCase{"lower_case_name_gets_the_letter_as_given", u"c:\\spool\\qvxpdab.dll", u'P', TRUE,
                    u"c:\\spool\\qvxpPab.dll"},
        OwnPathCase{"lower_case_letter", kDir + u"QVXPDAB.DLL", u'p', TRUE, kDir + u"QVXPpAB.DLL"},
        OwnPathCase{"name_of_five_characters", u"C:\\x\\ABCDE", u'P', TRUE, u"C:\\x\\ABCDP"},
        OwnPathCase{"name_of_four_characters_unchanged", u"C:\\x\\ABCD", u'P', TRUE, u"C:\\x\\ABCD"},
        OwnPathCase{"empty_name_unchanged", u"C:\\x\\", u'P', TRUE, u"C:\\x\\"},
        OwnPathCase{"no_backslash_unchanged", u"QVXPDAB.DLL", u'P', TRUE, u"QVXPDAB.DLL"},
        OwnPathCase{"only_the_last_backslash_counts", u"C:\\QVXPDAB.DLL\\AB", u'P', TRUE, u"C:\\QVXPDAB.DLL\\AB"},
        OwnPathCase{"longest_path", kLongest, u'P', TRUE, u"C:\\" + Repeat(u'd', 244) + u"\\QVXPPAB.DLL"},
        OwnPathCase{"path_the_platform_cuts", kCut, u'P', FALSE, u""},
        OwnPathCase{"path_the_platform_cuts_no_letter", kCut, 0, FALSE, u""},
        OwnPathCase{"path_far_too_long", u"C:\\" + Repeat(u'd', 400) + u"\\QVXPDAB.DLL", u'P', FALSE, u""}),
    [](const ::testing::TestParamInfo<OwnPathCase>& info) { return info.param.name; });

class OwnModulePathErrors : public NativeLifetimeTest {};

TEST_F(OwnModulePathErrors, NullBufferFails) {
  HMODULE module = lifetime::LoadModuleUnderTest(kDir + u"QVXPDAB.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(GetOwnModulePath(nullptr, u'P'));
  FreeLibrary(module);
}

TEST_F(OwnModulePathErrors, FailedModuleFileNameFails) {
  HMODULE module = lifetime::LoadModuleUnderTest(kDir + u"QVXPDAB.DLL");
  ASSERT_NE(module, nullptr);
  WCHAR buffer[MODULE_PATH_CHARS] = {kSentinel, 0};
  // Set after the load, so that the attach cannot use up the single failure meant for the call
  // below.
  sim::FailNth(sim::Fault::GetModuleFileName, 1);
  EXPECT_FALSE(GetOwnModulePath(buffer, u'P'));
  EXPECT_EQ(buffer[0], kSentinel);
  FreeLibrary(module);
}

// The handle that was stored no longer names a module once it is unloaded.
TEST_F(OwnModulePathErrors, UnloadedModuleFails) {
  HMODULE module = lifetime::LoadModuleUnderTest(kDir + u"QVXPDAB.DLL");
  ASSERT_NE(module, nullptr);
  FreeLibrary(module);
  WCHAR buffer[MODULE_PATH_CHARS];
  EXPECT_FALSE(GetOwnModulePath(buffer, u'P'));
}

// Fails the first allocation, then the second, and so on, until n is beyond the last one the call
// makes. Then no fault fires, the call has to succeed, and the loop ends. With two allocations,
// for example, it would run three times.
TEST_F(OwnModulePathErrors, EveryAllocationFailureGivesFailureOrThePath) {
  HMODULE module = lifetime::LoadModuleUnderTest(kDir + u"QVXPDAB.DLL");
  ASSERT_NE(module, nullptr);
  // Compared after each round, so a block lost on a failure path shows at the allocation that
  // caused it.
  const uint64_t blocksBefore = sim::GetHeapStats().blocks;
  for (uint64_t n = 1;; ++n) {
    sim::ResetFaults();
    sim::FailNth(sim::Fault::Alloc, n);
    WCHAR buffer[MODULE_PATH_CHARS] = {};
    BOOL ok = GetOwnModulePath(buffer, u'P');
    // Read directly after the call, so that the answer concerns the call and not the checks that
    // follow.
    bool fired = sim::FaultFired();
    if (ok) {
      EXPECT_EQ(std::u16string(buffer), kDir + u"QVXPPAB.DLL") << "allocation " << n;
    }
    EXPECT_EQ(ok, fired ? FALSE : TRUE) << "allocation " << n;
    EXPECT_EQ(sim::GetHeapStats().blocks, blocksBefore) << "allocation " << n;
    if (!fired) break;
  }
  sim::ResetFaults();
  FreeLibrary(module);
}

// Several spooler threads at once: they share nothing but OwnModule.
TEST_F(OwnModulePathErrors, ConcurrentCallersAllGetThePath) {
  // Loaded before the threads start and freed after they are joined, so OwnModule does not change
  // while they read it.
  HMODULE module = lifetime::LoadModuleUnderTest(kDir + u"QVXPDAB.DLL");
  ASSERT_NE(module, nullptr);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&right] {
      for (int i = 0; i < 50; ++i) {
        WCHAR buffer[MODULE_PATH_CHARS];
        // Threads only count their successes, and the one assertion is made after the join: 8
        // threads with 50 rounds each give 400.
        if (GetOwnModulePath(buffer, u'P') && std::u16string(buffer) == kDir + u"QVXPPAB.DLL") right++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(right.load(), 8 * 50);
  FreeLibrary(module);
}

// ---------------------------------------------------------------------------
// LoadModuleAsSpooler

const std::u16string kCompanion = kDir + u"QVXPPAB.DLL";

// Describes how the module answers each attempt, and what has to come of it. failNthLoad counts
// refused loads too: in retry_fails_too the client is refused first, and the fault then meets load
// 2.
struct LoadCase {
  const char* name;
  bool impersonating;    // the caller's identity
  bool failUnderClient;  // the module refuses the client
  bool failAlways;       // the module never loads
  uint64_t failNthLoad;  // a load that fails for other reasons (0 none)
  bool loaded;
  std::vector<bool> attemptsAsClient;  // identity of each LoadLibraryExW, in order
};

class LoadModuleAsSpoolerCases : public NativeLifetimeTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadModuleAsSpoolerCases, RetriesOnceOutsideTheImpersonation) {
  const LoadCase& c = GetParam();
  sim::ModuleSpec spec;
  spec.path = kCompanion;
  spec.failUnderClient = c.failUnderClient;
  spec.failAlways = c.failAlways;
  sim::RegisterModule(spec);
  sim::SetThreadImpersonatesClient(c.impersonating);
  if (c.failNthLoad != 0) sim::FailNth(sim::Fault::LoadLibrary, c.failNthLoad);

  HMODULE module = LoadModuleAsSpooler(kCompanion.c_str());

  EXPECT_EQ(module != nullptr, c.loaded);
  EXPECT_EQ(sim::ThreadImpersonatesClient(), c.impersonating) << "the caller's identity is given back";
  std::vector<bool> attempts;
  // Load and LoadFailed each stand for one finished attempt, so together they give the attempts in
  // order; other events, such as Attach, are passed over.
  for (const sim::LoaderEvent& e : sim::LoaderEvents()) {
    if (e.kind == sim::LoaderEventKind::Load || e.kind == sim::LoaderEventKind::LoadFailed)
      attempts.push_back(e.asClient);
  }
  EXPECT_EQ(attempts, c.attemptsAsClient);
  EXPECT_EQ(sim::ModuleReferences(kCompanion), c.loaded ? 1u : 0u) << "one reference, for the caller";
  sim::IdentityCounts counts = sim::GetIdentityCounts();
  // Also holds when the thread was not impersonating or the first load succeeded, as long as each
  // revert is paired with a return to the client.
  EXPECT_EQ(counts.reverts, counts.impersonations) << "every token taken is given back";
  if (module != nullptr) {
    EXPECT_TRUE(FreeLibrary(module));
  }
}

// The retry follows any first failure, not just a refusal of the client. A thread that
// impersonates nobody therefore tries twice under the same identity, {false, false}, while a
// client's thread gives {true, false}. A first success ends the matter after one attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadModuleAsSpoolerCases,
    ::testing::Values(LoadCase{"loads_at_once_as_client", true, false, false, 0, true, {true}},
                      LoadCase{"loads_at_once_as_spooler", false, false, false, 0, true, {false}},
                      LoadCase{"refused_to_the_client_loads_as_spooler", true, true, false, 0, true, {true, false}},
                      LoadCase{"first_failure_retried_as_client_thread", true, false, false, 1, true, {true, false}},
                      LoadCase{"first_failure_retried_as_spooler_thread", false, false, false, 1, true, {false, false}},
                      LoadCase{"both_fail_as_client", true, false, true, 0, false, {true, false}},
                      LoadCase{"both_fail_as_spooler", false, false, true, 0, false, {false, false}},
                      LoadCase{"retry_fails_too", true, true, false, 2, false, {true, false}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

class LoadModuleAsSpoolerMisc : public NativeLifetimeTest {};

TEST_F(LoadModuleAsSpoolerMisc, UnknownModuleGivesNullAfterTwoAttempts) {
  sim::SetThreadImpersonatesClient(true);
  // This path was never registered, so both attempts fail, and the client's identity still has to
  // be restored.
  EXPECT_EQ(LoadModuleAsSpooler(u"C:\\nowhere\\QVXPPAB.DLL"), nullptr);
  EXPECT_EQ(sim::LoaderEventPaths(sim::LoaderEventKind::LoadFailed).size(), 2u);
  EXPECT_TRUE(sim::ThreadImpersonatesClient());
}

TEST_F(LoadModuleAsSpoolerMisc, ThreadsKeepTheirOwnIdentity) {
  sim::ModuleSpec spec;
  spec.path = kCompanion;
  // The module refuses clients, so the four client threads succeed only through the retry, while
  // the other four load at once.
  spec.failUnderClient = true;
  sim::RegisterModule(spec);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    bool client = t % 2 == 0;
    threads.emplace_back([&right, client] {
      // Set inside the thread, because impersonation belongs to the thread that makes the call.
      sim::SetThreadImpersonatesClient(client);
      for (int i = 0; i < 25; ++i) {
        HMODULE m = LoadModuleAsSpooler(kCompanion.c_str());
        // A round counts only if the load succeeded and the thread has its own identity back, so a
        // mix-up between threads would lower the total of 200.
        if (m != nullptr && sim::ThreadImpersonatesClient() == client) right++;
        if (m != nullptr) FreeLibrary(m);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(right.load(), 8 * 25);
  // Each successful load was freed by its thread, so a reference left over would come from
  // LoadModuleAsSpooler itself.
  EXPECT_EQ(sim::ModuleReferences(kCompanion), 0u);
}

}  // namespace
