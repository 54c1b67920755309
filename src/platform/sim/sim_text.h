// Text helpers of the simulation: UTF-16 as the module sees it, UTF-8 as the
// host's file system and test messages see it. Internal to the simulation.
#pragma once

#include <string>

#include "sim_types.h"

namespace sim {

std::string Utf8FromUtf16(const std::u16string& text);
std::u16string Utf16FromUtf8(const std::string& text);
// The platform folds case for names and paths; the simulation folds ASCII only.
WCHAR FoldUpper(WCHAR c);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace sim
