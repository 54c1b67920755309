// Files: search, attributes, deletion and opening by handle, on real files
// beneath the folders that a test maps (see sim_control_files.h).
#pragma once

#include "sim_types.h"

// Opens an existing file or, with FILE_FLAG_BACKUP_SEMANTICS, a folder;
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself rather than its
// target. Only OPEN_EXISTING is served. Pipe names (\\.\pipe\...) go to the
// pipe simulation.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Needs FILE_READ_ATTRIBUTES (or GENERIC_READ / GENERIC_ALL) on the handle.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
// The object's current full path, "\\?\" and a drive path; flags must be 0
// (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS). Returns the length, or the size
// needed (the terminator counted) when the buffer is too small, or 0.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD count, DWORD flags);
// FileDispositionInfo only; needs DELETE on the handle. The object goes when
// its last handle is closed.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass, LPVOID information,
                                DWORD size);

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);
BOOL DeleteFileW(LPCWSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
