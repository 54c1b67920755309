// How an installer command ends, and the text helpers its commands share.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup.h"

namespace qvxsetup {

// A command's exit code, its sentence, the JSON fields after "command", and
// warnings that do not change the exit code.
struct Outcome {
  int code = kDone;
  std::string message;
  std::string json;
  std::vector<std::string> warnings;
};

inline Outcome Done(const std::string& message, const std::string& json) { return Outcome{kDone, message, json, {}}; }

// The spooler's or the system's refusal, with the exit code it calls for and
// what to do about it.
Outcome FromError(const std::string& what, DWORD error);

std::string N(const std::wstring& text);
std::wstring W(const std::string& text);
std::string JsonList(const std::vector<std::string>& items);
std::string Quoted(const std::vector<std::string>& names);
std::filesystem::path ProgramFolder();

}  // namespace qvxsetup
