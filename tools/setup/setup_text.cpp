#include "setup_text.h"

#include <cctype>
#include <cstdio>

namespace qvxsetup {
namespace {

const char kLeftoverEnd[] = ".old";
constexpr size_t kStampDigits = 16;

bool SameTextIgnoringCase(const std::string& a, size_t at, const std::string& b) {
  if (a.size() - at < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[at + i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string LeftoverName(const std::string& file, std::uint64_t stamp) {
  char digits[kStampDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(stamp));
  return file + "." + digits + kLeftoverEnd;
}

bool IsLeftoverOf(const std::string& name, const std::string& file) {
  const std::string end = kLeftoverEnd;
  if (name.size() != file.size() + 1 + kStampDigits + end.size()) return false;
  if (!SameTextIgnoringCase(name, 0, file) || name[file.size()] != '.') return false;
  for (size_t i = file.size() + 1; i < file.size() + 1 + kStampDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return SameTextIgnoringCase(name, name.size() - end.size(), end);
}

std::string VersionText(const FileVersion& version) {
  if (!version.found) return "none";
  return std::to_string(version.parts[0]) + "." + std::to_string(version.parts[1]) + "." +
         std::to_string(version.parts[2]) + "." + std::to_string(version.parts[3]);
}

}  // namespace qvxsetup
