#include "pproc/qvxpd/module_lifetime.h"

#include "pproc/qvxpd/bounded_string.h"
#include "pproc/qvxpd/job_lock.h"

HINSTANCE OwnModule;

BOOL WINAPI ModuleAttachDetach(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Stored first: the sweep finds the module's name through it.
    OwnModule = instance;
    (void)InitializeCriticalSectionAndSpinCount(&JobLock, JOB_LOCK_SPIN_COUNT);
    SweepTempFiles();
  } else if (reason == DLL_PROCESS_DETACH) {
    DeleteCriticalSection(&JobLock);
  }
  return TRUE;
}

BOOL GetOwnModulePath(WCHAR* buffer, WCHAR letter) {
  WCHAR* work = (WCHAR*)GlobalAlloc(GPTR, MODULE_WORK_CHARS * sizeof(WCHAR));
  if (work == NULL) return FALSE;
  // A longer path comes back cut to 259 characters with the result 260: a cut
  // path names another file, so a full buffer counts as failure.
  DWORD length = GetModuleFileNameW(OwnModule, work, MODULE_PATH_CHARS);
  if (length == 0 || length >= MODULE_PATH_CHARS || buffer == NULL) {
    GlobalFree(work);
    return FALSE;
  }
  (void)StringCopyBounded(buffer, MODULE_PATH_CHARS, work);
  if (letter != 0) {
    WCHAR* name = wcsrchr(buffer, TEXT('\\'));
    // The text from the backslash on is longer than 5 when the name has a fifth character.
    if (name != NULL && lstrlenW(name) > 5) name[5] = letter;
  }
  GlobalFree(work);
  return TRUE;
}

HMODULE LoadModuleAsSpooler(LPCWSTR path) {
  HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module != NULL) return module;
  HANDLE token = RevertToPrinterSelf();
  module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (token != NULL) (void)ImpersonatePrinterClient(token);
  return module;
}
