// The installer's names and texts that do not need the platform: the names
// it gives files it renames aside, and how it writes a file's version.
#pragma once

#include <cstdint>
#include <string>

namespace qvxsetup {

// "QVXPDAB.DLL.0123456789ABCDEF.old": an installed file renamed aside while
// the spooler held it, to be deleted once it is free. The stamp keeps the
// names of several upgrades apart.
std::string LeftoverName(const std::string& file, std::uint64_t stamp);
// Whether `name` is such a leftover of `file` (compared without case, as the
// file system does).
bool IsLeftoverOf(const std::string& name, const std::string& file);

// A file's version as "1.2.3.4", or "none" when the file has no version
// resource.
struct FileVersion {
  bool found = false;  // the file has a version resource with a fixed part
  std::uint16_t parts[4] = {0, 0, 0, 0};
};
std::string VersionText(const FileVersion& version);

}  // namespace qvxsetup
