// The loader's notifications: what process attach and detach set up and take
// down, and that nothing else does anything.
#include <gtest/gtest.h>

#include "lifetime/lifetime_support.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_loader.h"
#include "pproc/qvxpd/job_lock.h"
#include "pproc/qvxpd/module_lifetime.h"

namespace {

using lifetime::Exists;
using lifetime::MakeFile;

const std::u16string kModule = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\QVXPDAB.DLL";

class ModuleAttach : public lifetime::NativeLifetimeTest {};

TEST_F(ModuleAttach, AttachStoresTheHandleInitialisesTheLockAndSweeps) {
  MakeFile(shared_ / "CAB1.TMP");
  // Counted before the load, so that the one section added below is the work of attach.
  uint64_t sections = sim::OutstandingCriticalSections();
  HMODULE module = lifetime::LoadModuleUnderTest(kModule);
  ASSERT_NE(module, nullptr) << "loading never fails";
  EXPECT_EQ(OwnModule, reinterpret_cast<HINSTANCE>(module));
  EXPECT_EQ(sim::OutstandingCriticalSections(), sections + 1);
  // LockSemaphore serves as the sign of an initialised lock: it is set after attach and null again
  // after detach.
  EXPECT_NE(JobLock.LockSemaphore, nullptr);
  EXPECT_EQ(JobLock.SpinCount, 4000u);
  // The sweep found the module's name through OwnModule, so it was stored first.
  EXPECT_FALSE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(sim::OutstandingCriticalSections(), sections) << "process detach deletes JobLock";
  EXPECT_EQ(JobLock.LockSemaphore, nullptr);
}

TEST_F(ModuleAttach, SweepRunsOncePerLoad) {
  HMODULE module = lifetime::LoadModuleUnderTest(kModule);
  ASSERT_NE(module, nullptr);
  // Made after the first load, whose sweep has already run, so only another sweep could remove it.
  MakeFile(shared_ / "CAB1.TMP");
  // A second reference is no second load: no attach, no sweep.
  HMODULE again = LoadLibraryExW(kModule.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(again, module);
  EXPECT_TRUE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_EQ(sim::ModuleReferences(kModule), 2u);
  // Both references have to go before the module is really unloaded; with one left, the next load
  // would only add a reference and run no attach.
  FreeLibrary(again);
  FreeLibrary(module);
  // Loaded anew, it sweeps anew.
  module = LoadLibraryExW(kModule.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(Exists(shared_ / "CAB1.TMP"));
  FreeLibrary(module);
  // Three calls to LoadLibraryExW gave two attaches, for the first and the last.
  EXPECT_EQ(sim::LoaderEventPaths(sim::LoaderEventKind::Attach).size(), 2u);
}

struct OtherReason {
  const char* name;
  DWORD reason;
};

class ModuleOtherReasons : public lifetime::NativeLifetimeTest, public ::testing::WithParamInterface<OtherReason> {};

TEST_P(ModuleOtherReasons, ChangeNothing) {
  HMODULE module = lifetime::LoadModuleUnderTest(kModule);
  ASSERT_NE(module, nullptr);
  MakeFile(shared_ / "CAB1.TMP");
  // The copy serves only to compare LockSemaphore afterwards; it is not used as a lock.
  CRITICAL_SECTION lockBefore = JobLock;
  uint64_t sections = sim::OutstandingCriticalSections();
  uint64_t calls = sim::CallCountAny();
  // Differs from the loaded module's handle, so that a store to OwnModule for one of these reasons
  // would show.
  HINSTANCE other = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5000));

  // Called directly and not through the loader, which lets the test pass reasons such as 7 that
  // are no loader notification at all.
  EXPECT_EQ(ModuleAttachDetach(other, GetParam().reason, nullptr), TRUE);

  EXPECT_EQ(OwnModule, reinterpret_cast<HINSTANCE>(module));
  EXPECT_EQ(JobLock.LockSemaphore, lockBefore.LockSemaphore);
  EXPECT_EQ(sim::OutstandingCriticalSections(), sections);
  EXPECT_TRUE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_EQ(sim::CallCountAny(), calls) << "no allocation, no file or loader call";
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Reasons, ModuleOtherReasons,
                         ::testing::Values(OtherReason{"thread_attach", DLL_THREAD_ATTACH},
                                           OtherReason{"thread_detach", DLL_THREAD_DETACH}, OtherReason{"unknown", 7},
                                           OtherReason{"all_bits", 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<OtherReason>& info) { return info.param.name; });

// Whatever fails during attach, the load goes on.
TEST_F(ModuleAttach, LoadSucceedsWhenEverythingFails) {
  MakeFile(shared_ / "CAB1.TMP");
  sim::SetThreadImpersonatesClient(true);
  // LoadModuleUnderTest registers and loads in one step. Here the faults have to be set in
  // between, so that they meet the attach and not the registration.
  sim::RegisterModule(sim::ModuleSpec{kModule, {}, &ModuleAttachDetach, false, false});
  for (sim::Fault f : {sim::Fault::Alloc, sim::Fault::GetFolderPath, sim::Fault::GetModuleFileName,
                       sim::Fault::FindFirstFile, sim::Fault::DeleteFile}) {
    sim::FailAlways(f, true);
  }
  HMODULE module = LoadLibraryExW(kModule.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Cleared before the first assertion, because a failed ASSERT leaves the test at once and would
  // leave the faults switched on.
  sim::ResetFaults();
  ASSERT_NE(module, nullptr);
  // The file that the sweep removes in the first test is still there, so the faults did reach the
  // sweep, and the load succeeded all the same.
  EXPECT_TRUE(Exists(shared_ / "CAB1.TMP"));
  EXPECT_TRUE(sim::ThreadImpersonatesClient());
  FreeLibrary(module);
}

}  // namespace
