#include "installed_files.h"

#include <fstream>
#include <iterator>

#include "setup_text.h"
#include "spooler_admin.h"
#include "tool_text.h"

namespace qvxsetup {
namespace {

constexpr int kNameAttempts = 8;

// The errors a file the spooler holds loaded is refused with: a loaded image
// cannot be written, and is refused delete with access denied. A rename then
// tells "in use" (it works) from "no rights" (it is denied as well).
bool MayBeInUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE ||
         error == ERROR_ACCESS_DENIED;
}

bool SameBytes(const std::wstring& a, const std::wstring& b) {
  std::ifstream x(std::filesystem::path(a), std::ios::binary);
  std::ifstream y(std::filesystem::path(b), std::ios::binary);
  if (!x || !y) return false;
  std::istreambuf_iterator<char> i(x), j(y), end;
  for (; i != end && j != end; ++i, ++j) {
    if (*i != *j) return false;
  }
  return i == end && j == end;
}

std::uint64_t Stamp() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// Renames folder\name aside; a failure is an Outcome that says whether the
// file is in use or the rights are missing.
Outcome RenameAside(const std::wstring& folder, const wchar_t* name, DWORD firstError, std::string* leftover) {
  std::wstring path = folder + L"\\" + name;
  std::uint64_t stamp = Stamp();
  DWORD error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string aside = LeftoverName(N(name), stamp + static_cast<std::uint64_t>(attempt));
    std::wstring to = folder + L"\\" + W(aside);
    if (MoveFileExW(path.c_str(), to.c_str(), 0)) {
      *leftover = aside;
      // Windows deletes it at its next start unless a later run has.
      MoveFileExW(to.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      return Outcome{};
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  std::string what = N(path);
  if (error == ERROR_ACCESS_DENIED) {
    return Outcome{kNoRights,
                   "cannot replace or remove " + what + " (error " + qvxtool::DescribeError(firstError) +
                       "), nor rename it aside (error " + qvxtool::DescribeError(error) +
                       "): no rights: run qvx-setup as an administrator",
                   "",
                   {}};
  }
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Outcome{kInUse,
                   what + " is in use and cannot be renamed aside (error " + qvxtool::DescribeError(error) +
                       "): stop the spooler first (net stop spooler), then run qvx-setup again",
                   "",
                   {}};
  }
  return FromError("cannot rename " + what + " aside", error);
}

}  // namespace

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Outcome PlaceFile(const std::wstring& from, const std::wstring& folder, const wchar_t* name, FileChange* change) {
  std::wstring to = folder + L"\\" + name;
  change->file = N(name);
  change->leftover.clear();
  if (FileExists(to) && SameBytes(from, to)) {
    change->placed = Placed::Unchanged;
    return Outcome{};
  }
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    change->placed = Placed::Copied;
    return Outcome{};
  }
  DWORD error = GetLastError();
  if (!MayBeInUse(error) || !FileExists(to)) return FromError("cannot copy " + N(from) + " to " + N(to), error);
  Outcome renamed = RenameAside(folder, name, error, &change->leftover);
  if (renamed.code != kDone) return renamed;
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    error = GetLastError();
    // The old file goes back under its name: the folder is as it was.
    std::wstring aside = folder + L"\\" + W(change->leftover);
    MoveFileExW(aside.c_str(), to.c_str(), 0);
    return FromError("renamed the loaded " + N(to) + " aside, but cannot copy " + N(from) + " in its place", error);
  }
  change->placed = Placed::RenamedAside;
  return Outcome{};
}

Outcome RemoveFile(const std::wstring& folder, const wchar_t* name, FileChange* change) {
  std::wstring path = folder + L"\\" + name;
  change->file = N(name);
  change->leftover.clear();
  change->placed = Placed::Copied;
  DWORD error = 0;
  if (DeleteFileW(path.c_str())) {
    // A delete can be answered TRUE and leave the file (under Wine, when the
    // file system refuses the unlink at the close); it is then treated as
    // refused.
    if (!FileExists(path)) return Outcome{};
    error = ERROR_ACCESS_DENIED;
  } else {
    error = GetLastError();
  }
  if (!MayBeInUse(error)) return FromError("cannot delete " + N(path), error);
  Outcome renamed = RenameAside(folder, name, error, &change->leftover);
  if (renamed.code == kDone) change->placed = Placed::RenamedAside;
  return renamed;
}

std::vector<std::string> Leftovers(const std::wstring& folder, bool remove, std::vector<std::string>* removed) {
  std::vector<std::string> left;
  WIN32_FIND_DATAW found;
  std::wstring pattern = folder + L"\\*.old";
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return left;
  do {
    std::string name = N(found.cFileName);
    if (!IsLeftoverOf(name, N(kModuleFile)) && !IsLeftoverOf(name, N(kCompanionFile))) continue;
    std::wstring path = folder + L"\\" + found.cFileName;
    if (remove && DeleteFileW(path.c_str())) {
      if (removed != nullptr) removed->push_back(name);
    } else {
      left.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return left;
}

}  // namespace qvxsetup
