#include "setup_outcome.h"

#include "spooler_admin.h"
#include "tool_text.h"

namespace qvxsetup {

Outcome FromError(const std::string& what, DWORD error) {
  Outcome o;
  o.message = what + ": error " + qvxtool::DescribeError(error);
  if (error == ERROR_ACCESS_DENIED) {
    o.code = kNoRights;
    o.message += "; no rights: run qvx-setup as an administrator";
  } else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE) {
    o.code = kInUse;
    o.message += "; the file is in use: stop the spooler first (net stop spooler), then run qvx-setup again";
  } else if (error == ERROR_INVALID_PRINTER_NAME) {
    o.code = kNotFound;
    o.message += "; no such printer";
  } else if (SpoolerNotRunning(error)) {
    o.code = kFailed;
    o.message += "; the spooler is not running: start it (net start spooler), then run qvx-setup again";
  } else {
    o.code = kFailed;
  }
  return o;
}

std::string N(const std::wstring& text) { return qvxtool::Narrow(reinterpret_cast<const WCHAR*>(text.c_str())); }

std::wstring W(const std::string& text) {
  qvxtool::WText w = qvxtool::Widen(text);
  return std::wstring(w.begin(), w.end());
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += qvxtool::JsonString(items[i]);
  }
  out += ']';
  return out;
}

std::string Quoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out;
}

std::filesystem::path ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

}  // namespace qvxsetup
