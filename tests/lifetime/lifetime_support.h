// Shared pieces of the module lifetime tests: a fixture with a shared data
// folder of the test's own and the thread's identity, and helpers for files.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "support/leak_check.h"
#include "support/wide_text.h"

namespace lifetime {

using WString = std::basic_string<WCHAR>;

using qvxtest::Narrow;
using qvxtest::Widen;

void MakeFile(const std::filesystem::path& path);
bool Exists(const std::filesystem::path& path);

#if !defined(_WIN32)
// Natively: C:\ProgramData is a folder of the test's own, the common
// application-data folder names it, the thread starts with the identity the
// test asks for, and nothing of the loader's or the files' state outlives the
// test: no critical section, token, module or file handle is left over.
class NativeLifetimeTest : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The real folder that C:\ProgramData names, and the shared data folder in it.
  std::filesystem::path programData_;
  std::filesystem::path shared_;
  uint64_t criticalSectionsBefore_ = 0;
};

// The module under test registered with the simulated loader at `path`, with
// ModuleAttachDetach as its entry, and loaded (attach runs the sweep).
HMODULE LoadModuleUnderTest(const std::u16string& path);
#endif

}  // namespace lifetime
