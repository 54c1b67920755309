// ASCII to UTF-16 and back, for building test inputs and readable comparisons.
#pragma once

#include <string>

#include "platform/win32.h"

namespace qvxtest {

using WString = std::basic_string<WCHAR>;

inline WString Widen(const std::string& text) {
  WString out;
  for (char c : text) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
  return out;
}

// Characters beyond ASCII show as '?'.
inline std::string Narrow(const WString& text) {
  std::string out;
  for (WCHAR c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Up to the terminator; "(null)" for null.
inline std::string Narrow(const WCHAR* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

}  // namespace qvxtest
