/*
 * Sets up and tears down what the reliability tests lean on, in one form for Windows and one for
 * POSIX with a simulated loader. Constructors acquire the module or pages and destructors release
 * them, so addresses from ProbeMemory hold only while that object lives. A failed load or mapping
 * leaves a null member, which Loaded, BeforeGuard and Unreadable pass on to the caller.
 */
#include "reliability/reliability_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gtest/gtest.h"
#include "support/test_paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include "platform/sim/sim_control_loader.h"
#include "pproc/qvxpd/module_lifetime.h"
#endif

namespace reliability {

const char16_t kNativeModulePath[] = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\QVXPDAB.DLL";
const char16_t kNativeCompanionPath[] = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\QVXPPAB.DLL";

#if defined(_WIN32)
ModuleLoad::ModuleLoad() {}
ModuleLoad::~ModuleLoad() {}
bool ModuleLoad::Loaded() const { return true; }
#else
ModuleLoad::ModuleLoad() {
  // The reset comes before the registration, and the registration before the load that looks the
  // path up.
  sim::ResetLoader();
  sim::ModuleSpec spec;
  spec.path = kNativeModulePath;
  spec.entry = &ModuleAttachDetach;
  sim::RegisterModule(spec);
  module_ = LoadLibraryExW(kNativeModulePath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

ModuleLoad::~ModuleLoad() {
  if (module_ != nullptr) FreeLibrary(module_);
  sim::ResetLoader();
}

bool ModuleLoad::Loaded() const { return module_ != nullptr; }
#endif

#if defined(_WIN32)
ProbeMemory::ProbeMemory() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  pages_ = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  // VirtualProtect fails without somewhere to store the old protection, so old is passed though
  // nothing reads it.
  if (pages_ != nullptr) VirtualProtect(pages_ + page_, page_, PAGE_NOACCESS, &old);
  reserved_ = static_cast<BYTE*>(VirtualAlloc(nullptr, page_, MEM_RESERVE, PAGE_NOACCESS));
}

ProbeMemory::~ProbeMemory() {
  if (pages_ != nullptr) VirtualFree(pages_, 0, MEM_RELEASE);
  if (reserved_ != nullptr) VirtualFree(reserved_, 0, MEM_RELEASE);
}
#else
ProbeMemory::ProbeMemory() {
  page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null; the test keeps that value out of the members.
  if (pages != MAP_FAILED) {
    pages_ = static_cast<BYTE*>(pages);
    mprotect(pages_ + page_, page_, PROT_NONE);
  }
  void* reserved = mmap(nullptr, page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved != MAP_FAILED) reserved_ = static_cast<BYTE*>(reserved);
}

ProbeMemory::~ProbeMemory() {
  if (pages_ != nullptr) munmap(pages_, 2 * page_);
  if (reserved_ != nullptr) munmap(reserved_, page_);
}
#endif

BYTE* ProbeMemory::BeforeGuard(size_t readable) const {
  // With a 4096-byte page, readable = 16 gives offset 4080, so byte 16 is the first to fault. Zero
  // gives the guard page itself; readable must not exceed page_.
  return pages_ == nullptr ? nullptr : pages_ + page_ - readable;
}
BYTE* ProbeMemory::Unreadable() const { return reserved_; }

ExactString::ExactString(const WString& text) : block_(new WCHAR[text.size() + 1]) {
  std::copy(text.begin(), text.end(), block_.get());
  block_[text.size()] = 0;
}

void RecordFigure(const std::string& name, uint64_t value) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info == nullptr ? "global" : std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names, which would act as folders in the file path:
  // Companion/Soak becomes Companion_Soak.
  for (char& c : test) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  std::printf("[ figure   ] %s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
  std::fflush(stdout);
  const char* root = std::getenv("QVX_TEST_ROOT");
  std::filesystem::path base =
      root != nullptr ? std::filesystem::path(root) : std::filesystem::path(qvxtest::ProgramDirectory()) / "test-dirs";
  std::filesystem::path dir = base / "figures";
  std::error_code ec;
  // The error code form does not throw, so a folder that cannot be made does not end the test; the
  // figure has already been printed.
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / (name + "." + test), std::ios::binary | std::ios::trunc);
  out << value << "\n";
}

}  // namespace reliability
