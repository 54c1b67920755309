/*
 * Gives the lifetime tests their file helpers and, off Windows, a fixture that starts each test
 * from a cleared simulation of loader, files and identity. SetUp notes the number of live critical
 * sections and maps C:\ProgramData to a real folder; TearDown compares the number and clears the
 * loader, files and identity again. LoadModuleUnderTest builds on that state, so it belongs after
 * SetUp.
 */
#include "lifetime/lifetime_support.h"

#include <fstream>
#include <system_error>

#include "pproc/qvxpd/module_lifetime.h"
#include "support/test_paths.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_files.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_loader.h"
#endif

namespace lifetime {

void MakeFile(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "leftover";
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link without a target still exists here. An error
  // other than a missing name gives false.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

#if !defined(_WIN32)
void NativeLifetimeTest::SetUp() {
  sim::ResetLoader();
  sim::ResetFiles();
  sim::ResetIdentityCounts();
  sim::SetThreadImpersonatesClient(false);
  qvxtest::LeakCheckedTest::SetUp();
  criticalSectionsBefore_ = sim::OutstandingCriticalSections();
  programData_ = std::filesystem::path(qvxtest::TestDirectory()) / "ProgramData";
  shared_ = programData_ / "TavroQK" / "ZTPrinter";
  std::filesystem::create_directories(shared_);
  sim::MapFolder(u"C:\\ProgramData", programData_.string());
  sim::SetCommonAppDataPath(u"C:\\ProgramData");
}

void NativeLifetimeTest::TearDown() {
  EXPECT_EQ(sim::OutstandingCriticalSections(), criticalSectionsBefore_) << "critical sections left initialised";
  qvxtest::LeakCheckedTest::TearDown();
  sim::SetThreadImpersonatesClient(false);
  sim::ResetLoader();
  sim::ResetFiles();
}

// Registration has to come first, because the simulated loader takes the entry to call from the
// registered spec.
HMODULE LoadModuleUnderTest(const std::u16string& path) {
  sim::ModuleSpec spec;
  spec.path = path;
  spec.entry = &ModuleAttachDetach;
  sim::RegisterModule(spec);
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
#endif

}  // namespace lifetime
