// The installer's files in the print processor directory: placing a file
// over one the spooler may hold loaded, removing one, and the leftovers of
// both. A loaded DLL cannot be overwritten or deleted, but it can be renamed
// within its folder; the spooler keeps running the renamed file until it
// restarts, and the next load takes the new file under the old name.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "setup_outcome.h"

namespace qvxsetup {

enum class Placed {
  Copied,        // the file was not in use: copied in its place
  Unchanged,     // the folder's file has the same bytes already
  RenamedAside,  // in use: renamed aside and the new one copied in its place
};

struct FileChange {
  std::string file;  // "QVXPDAB.DLL"
  Placed placed = Placed::Copied;
  std::string leftover;  // the name the old file got, when renamed aside
};

// Copies `from` into `folder` as `name`. A failure is an Outcome whose code
// is not kDone; the folder then holds what it held before.
Outcome PlaceFile(const std::wstring& from, const std::wstring& folder, const wchar_t* name, FileChange* change);

// Deletes folder\name, or renames it aside when it is in use (to be deleted
// by a later run, or by Windows at its next start). `change.placed` is
// Copied for a deleted file.
Outcome RemoveFile(const std::wstring& folder, const wchar_t* name, FileChange* change);

// The leftovers of earlier upgrades and uninstalls in the folder; `remove`
// deletes those that are free and lists them in `removed`.
std::vector<std::string> Leftovers(const std::wstring& folder, bool remove, std::vector<std::string>* removed);

bool FileExists(const std::wstring& path);

}  // namespace qvxsetup
