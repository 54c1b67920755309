// The sweep runs with the spooler's rights in a folder that ordinary users may
// have created and may fill, and whose entries they may rename or swap for
// junctions or links at any moment. Its handles hold nothing in place: opened
// for attributes only, they take no part in sharing, so the folders and the
// entries can be renamed while they are open. What keeps every deletion inside
// the folder is that each name the sweep opens is checked afterwards through
// the handle it got, and a final path names the object itself, every link on
// the way resolved: TavroQK and the shared folder must be plain folders (no
// reparse point), the shared folder's final path must be ZTPrinter directly in
// TavroQK's, and a match is deleted only as a plain file whose final path lies
// directly in the shared folder's, through the handle that was checked. A swap
// at any moment either makes a check fail or comes too late to change the
// object that passed it.
#include "pproc/qvxpd/bounded_string.h"
#include "pproc/qvxpd/module_lifetime.h"

// What became of one matching entry.
#define ENTRY_DELETED 0
#define ENTRY_FAILED 1       // could not be opened or deleted: worth a try with the spooler's rights
#define ENTRY_PASSED_OVER 2  // failed a check: never deleted

#define SWEEP_BUFFER_BYTES (MODULE_WORK_CHARS * sizeof(WCHAR))

// Final paths begin with "\\?\": their buffers hold a work buffer's worth of
// path besides, and paths are compared without it.
#define FINAL_PREFIX_CHARS 4
#define FINAL_PATH_CHARS (MODULE_WORK_CHARS + FINAL_PREFIX_CHARS)
#define FINAL_BUFFER_BYTES (FINAL_PATH_CHARS * sizeof(WCHAR))

// Opens the folder itself, not what a reparse point in its place leads to.
static HANDLE OpenPlainFolder(LPCWSTR path) {
  HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (folder == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
  }
  return folder;
}

// The final path of what a handle names, written into a buffer of
// FINAL_PATH_CHARS and given without its prefix; NULL when it cannot be had or
// does not fit.
static const WCHAR* FinalPathOf(HANDLE file, WCHAR* buffer) {
  DWORD length = GetFinalPathNameByHandleW(file, buffer, FINAL_PATH_CHARS, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= FINAL_PATH_CHARS) return NULL;
  if (_wcsnicmp(buffer, TEXT("\\\\?\\"), FINAL_PREFIX_CHARS) == 0) return buffer + FINAL_PREFIX_CHARS;
  return buffer;
}

// Whether a final path (NULL: none) names an entry of the folder itself, not of
// a folder below it.
static BOOL LiesDirectlyIn(LPCWSTR entryFinal, LPCWSTR folderFinal) {
  if (entryFinal == NULL) return FALSE;
  int length = lstrlenW(folderFinal);
  if (_wcsnicmp(entryFinal, folderFinal, length) != 0 || entryFinal[length] != TEXT('\\')) return FALSE;
  return entryFinal[length + 1] != 0 && wcschr(entryFinal + length + 1, TEXT('\\')) == NULL;
}

// The shared folder's final path, when it is ZTPrinter directly in TavroQK's;
// NULL otherwise. Both paths are taken through the handles held.
static const WCHAR* SharedFolderFinalPath(HANDLE parent, HANDLE shared, WCHAR* parentBuffer, WCHAR* sharedBuffer) {
  const WCHAR* parentFinal = FinalPathOf(parent, parentBuffer);
  const WCHAR* sharedFinal = FinalPathOf(shared, sharedBuffer);
  if (parentFinal == NULL || !LiesDirectlyIn(sharedFinal, parentFinal)) return NULL;
  if (_wcsicmp(sharedFinal + lstrlenW(parentFinal) + 1, SHARED_FOLDER_NAME) != 0) return NULL;
  return sharedFinal;
}

// No FILE_FLAG_BACKUP_SEMANTICS: a folder does not open, and the spooler's
// backup and restore privileges never widen what the open may do.
static int DeleteEntry(LPCWSTR path, LPCWSTR folderFinal, WCHAR* finalBuffer) {
  HANDLE file = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (file == INVALID_HANDLE_VALUE) return ENTRY_FAILED;
  int result = ENTRY_PASSED_OVER;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    result = ENTRY_FAILED;
  } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
             LiesDirectlyIn(FinalPathOf(file, finalBuffer), folderFinal)) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    result = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) ? ENTRY_DELETED
                                                                                                      : ENTRY_FAILED;
  }
  CloseHandle(file);
  return result;
}

// Appends "C", the sixth-last and fifth-last characters of the module's own
// path, and "*.TMP". FALSE when the module's path cannot be had.
static BOOL AppendPatternName(WCHAR* pattern) {
  WCHAR* own = (WCHAR*)GlobalAlloc(GPTR, MODULE_PATH_CHARS * sizeof(WCHAR));
  if (own == NULL) return FALSE;
  BOOL built = FALSE;
  if (GetOwnModulePath(own, 0)) {
    int length = lstrlenW(own);
    if (length >= 6) {
      WCHAR name[4];
      name[0] = TEXT('C');
      name[1] = own[length - 6];
      name[2] = own[length - 5];
      name[3] = 0;
      built = SUCCEEDED(StringAppendBounded(pattern, MODULE_WORK_CHARS, name)) &&
              SUCCEEDED(StringAppendBounded(pattern, MODULE_WORK_CHARS, TEXT("*.TMP")));
    }
  }
  GlobalFree(own);
  return built;
}

void SweepTempFiles(void) {
  WCHAR* folder = (WCHAR*)GlobalAlloc(GPTR, SWEEP_BUFFER_BYTES);
  WCHAR* pattern = (WCHAR*)GlobalAlloc(GPTR, SWEEP_BUFFER_BYTES);
  WCHAR* entry = (WCHAR*)GlobalAlloc(GPTR, SWEEP_BUFFER_BYTES);
  WCHAR* sharedFinal = (WCHAR*)GlobalAlloc(GPTR, FINAL_BUFFER_BYTES);
  WCHAR* entryFinal = (WCHAR*)GlobalAlloc(GPTR, FINAL_BUFFER_BYTES);
  const WCHAR* folderFinal = NULL;
  HANDLE parent = INVALID_HANDLE_VALUE;
  HANDLE shared = INVALID_HANDLE_VALUE;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found;
  WCHAR* cut;
  int length;

  if (folder == NULL || pattern == NULL || entry == NULL || sharedFinal == NULL || entryFinal == NULL) goto done;
  if (GetSharedDataFolder(folder) != SHARED_FOLDER_OK) goto done;

  // TavroQK and the shared data folder must be plain folders, the second the
  // first's ZTPrinter; the second open passes through TavroQK by name again.
  if (FAILED(StringCopyBounded(entry, MODULE_WORK_CHARS, folder))) goto done;
  cut = wcsrchr(entry, TEXT('\\'));
  if (cut == NULL) goto done;
  *cut = 0;
  parent = OpenPlainFolder(entry);
  if (parent == INVALID_HANDLE_VALUE) goto done;
  shared = OpenPlainFolder(folder);
  if (shared == INVALID_HANDLE_VALUE) goto done;
  // TavroQK's final path is wanted only here: the entries' buffer holds it.
  folderFinal = SharedFolderFinalPath(parent, shared, entryFinal, sharedFinal);
  if (folderFinal == NULL) goto done;

  length = lstrlenW(folder);
  if (length == 0 || folder[length - 1] != TEXT('\\')) {
    if (FAILED(StringAppendBounded(folder, MODULE_WORK_CHARS, TEXT("\\")))) goto done;
  }
  if (FAILED(StringCopyBounded(pattern, MODULE_WORK_CHARS, folder))) goto done;
  if (!AppendPatternName(pattern)) goto done;

  find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) goto done;
  do {
    // A path that would have to be cut names another file: passed over.
    if (FAILED(StringCopyBounded(entry, MODULE_WORK_CHARS, folder)) ||
        FAILED(StringAppendBounded(entry, MODULE_PATH_CHARS, found.cFileName))) {
      continue;
    }
    if (DeleteEntry(entry, folderFinal, entryFinal) == ENTRY_FAILED) {
      HANDLE token = RevertToPrinterSelf();
      (void)DeleteEntry(entry, folderFinal, entryFinal);
      if (token != NULL) (void)ImpersonatePrinterClient(token);
    }
  } while (FindNextFileW(find, &found));

done:
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  if (shared != INVALID_HANDLE_VALUE) CloseHandle(shared);
  if (parent != INVALID_HANDLE_VALUE) CloseHandle(parent);
  if (entryFinal != NULL) GlobalFree(entryFinal);
  if (sharedFinal != NULL) GlobalFree(sharedFinal);
  if (entry != NULL) GlobalFree(entry);
  if (pattern != NULL) GlobalFree(pattern);
  if (folder != NULL) GlobalFree(folder);
}
