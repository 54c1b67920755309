// A file's version resource, read as the platform reads it
// (GetFileVersionInfoW and the fixed part, VS_FIXEDFILEINFO).
#pragma once

#include <string>

#include "setup_text.h"

namespace qvxsetup {

// `found` false when the file has no version resource (or is not there).
FileVersion ReadFileVersion(const std::wstring& file);

}  // namespace qvxsetup
