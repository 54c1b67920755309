// Test control of the simulated file system: which real folders the module's
// Windows paths name, what the common application-data folder is, and which
// deletions are refused.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_types.h"

namespace sim {

// Windows paths that begin with `windowsFolder` (a drive path such as
// "C:\\ProgramData", matched without regard to case at a backslash) name the
// files beneath `realFolder`. The longest matching mapping wins. Names below it
// are looked up without regard to case, as the platform does.
void MapFolder(const std::u16string& windowsFolder, const std::string& realFolder);
// What SHGetFolderPathW gives for CSIDL_COMMON_APPDATA (fewer than 260
// characters). Until it is set the call fails with E_FAIL.
void SetCommonAppDataPath(const std::u16string& path);
// Forgets mappings, the application-data path, deletion rules, the deletion
// log and the open hook (not the pipe hook).
void ResetFiles();

// The real path a Windows path names, "" when no mapping covers it.
std::string RealPathOf(const std::u16string& windowsPath);
// The Windows name of a real path: beneath a mapping its Windows path, else
// "Z:" and the real path with backslashes (as Wine shows the host's files).
std::u16string WindowsPathOf(const std::string& realPath);

enum class DeletionRefused { Never, UnderClient, Always };
// Deleting a file whose name matches `namePattern` (the platform's wildcard
// matching, "*" for every file) fails with ERROR_ACCESS_DENIED, always or only
// while the thread impersonates the client. The last matching rule counts.
void RefuseDeletion(const std::u16string& namePattern, DeletionRefused when);

struct DeletionAttempt {
  std::u16string path;  // as the module named it (for a handle: as it was opened)
  bool throughHandle;   // SetFileInformationByHandle rather than DeleteFileW
  bool asClient;        // whether the thread impersonated the client
  bool succeeded;
};
std::vector<DeletionAttempt> DeletionAttempts();

// Runs at the start of every CreateFileW of a file (not a pipe), with the name
// it was given: a test swaps entries here to race the module.
void SetBeforeOpenHook(std::function<void(const std::u16string& name)> hook);

// CreateFileW hands names that begin with \\.\pipe\ (without regard to case)
// to this function; while none is set they go to the pipe simulation.
typedef HANDLE (*PipeOpenFunction)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE templateFile);
void SetPipeOpenHook(PipeOpenFunction open);

// The platform's matching of a FindFirstFileW pattern against a file name:
// "*" and "?" with the platform's DOS rules ("*" before a dot stops at the
// name's last dot, "?" before a dot or at the end may match nothing, ".*" and
// ".?" at the end may match no extension), without regard to case, against one
// name. FindFirstFileW tries an entry's long name and its short (8.3) name, as
// the platform does: "CAB1.TMPX" (short name "CAB1~1.TMP") matches "CAB*.TMP".
bool NameMatchesPattern(const std::u16string& pattern, const std::u16string& name);

}  // namespace sim
