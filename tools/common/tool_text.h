// Text helpers shared by the command-line tools: UTF-8 on the tools' side,
// UTF-16 at the platform's calls, the program's arguments, error names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace qvxtool {

using WText = std::basic_string<WCHAR>;

// UTF-8 to UTF-16 and back; malformed input becomes U+FFFD.
WText Widen(const std::string& utf8);
std::string Narrow(const WCHAR* text);
std::string Narrow(const WText& text);

// The program's arguments after its name, as UTF-8. On Windows they come from
// the wide command line, so printer names and paths keep every character.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A path named by UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// "2 (ERROR_FILE_NOT_FOUND)" for the errors the module and the tools meet;
// just the number for others.
std::string DescribeError(DWORD error);

// A JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

// Strict number parsing for options: the whole text must be the number.
bool ParseUnsigned(const std::string& text, DWORD* value);
// Seconds, possibly with a fraction ("1.5"), at most a day.
bool ParseSeconds(const std::string& text, double* seconds);

}  // namespace qvxtool
