// Shared pieces of the reliability tests: the module set up as the spooler
// loads it, memory whose readability is known, strings as exact heap blocks,
// and the figures the tests report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/wide_text.h"

namespace reliability {

using WString = std::basic_string<WCHAR>;

using qvxtest::Narrow;
using qvxtest::Widen;

// Natively: the module under test registered with the simulated loader under
// its installed path and loaded, so that its own path (and the companion's
// beside it) are what the spooler's copy would see. Nothing to do under Wine,
// where the test support loads the real DLL.
class ModuleLoad {
 public:
  ModuleLoad();
  ~ModuleLoad();
  ModuleLoad(const ModuleLoad&) = delete;
  ModuleLoad& operator=(const ModuleLoad&) = delete;
  bool Loaded() const;

 private:
  HMODULE module_ = nullptr;
};

// The module's path natively, and the companion's beside it.
extern const char16_t kNativeModulePath[];
extern const char16_t kNativeCompanionPath[];

// A readable page followed by one that cannot be read, and a page that is
// reserved but never readable: addresses that a bad handle may hold.
class ProbeMemory {
 public:
  ProbeMemory();
  ~ProbeMemory();
  ProbeMemory(const ProbeMemory&) = delete;
  ProbeMemory& operator=(const ProbeMemory&) = delete;
  // The address `readable` bytes before the unreadable page.
  BYTE* BeforeGuard(size_t readable) const;
  BYTE* Unreadable() const;

 private:
  BYTE* pages_ = nullptr;     // two pages: readable, then guard
  BYTE* reserved_ = nullptr;  // one page, never readable
  size_t page_ = 4096;
};

// A UTF-16 string in a heap block of exactly its size (terminator included),
// so that a read past the terminator is caught by AddressSanitizer; or null.
class ExactString {
 public:
  ExactString() = default;
  explicit ExactString(const WString& text);
  static ExactString Null() { return ExactString(); }
  LPWSTR get() const { return block_.get(); }

 private:
  std::shared_ptr<WCHAR[]> block_;
};

// Reports a figure of the run: printed, and kept as a file named after it in
// the figures folder of the build tree (QVX_TEST_ROOT/figures natively, the
// program's test-dirs/figures under Wine), which CI sums up at its end.
void RecordFigure(const std::string& name, uint64_t value);

}  // namespace reliability
