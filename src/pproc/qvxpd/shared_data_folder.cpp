#include "pproc/qvxpd/bounded_string.h"
#include "pproc/qvxpd/module_lifetime.h"

int GetSharedDataFolder(WCHAR* output) {
  if (output == NULL) return SHARED_FOLDER_FAILED;
  WCHAR* appData = (WCHAR*)GlobalAlloc(GPTR, MODULE_WORK_CHARS * sizeof(WCHAR));
  WCHAR* path = (WCHAR*)GlobalAlloc(GPTR, MODULE_WORK_CHARS * sizeof(WCHAR));
  int result = SHARED_FOLDER_FAILED;
  if (appData != NULL && path != NULL && SUCCEEDED(SHGetFolderPathW(NULL, CSIDL_COMMON_APPDATA, NULL, 0, appData)) &&
      SUCCEEDED(StringCopyBounded(path, MODULE_WORK_CHARS, appData))) {
    int length = lstrlenW(path);
    BOOL built = TRUE;
    if (length > 0 && path[length - 1] != TEXT('\\'))
      built = SUCCEEDED(StringAppendBounded(path, MODULE_WORK_CHARS, TEXT("\\")));
    built = built && SUCCEEDED(StringAppendBounded(path, MODULE_WORK_CHARS, SHARED_PARENT_NAME)) &&
            SUCCEEDED(StringAppendBounded(path, MODULE_WORK_CHARS, TEXT("\\"))) &&
            SUCCEEDED(StringAppendBounded(path, MODULE_WORK_CHARS, SHARED_FOLDER_NAME));
    if (built) {
      // Kept to 130 characters so that the sweep's pattern always fits.
      if (lstrlenW(path) > SHARED_FOLDER_MAX_CHARS) {
        result = SHARED_FOLDER_TOO_LONG;
      } else if (SUCCEEDED(StringCopyBounded(output, MODULE_PATH_CHARS, path))) {
        result = SHARED_FOLDER_OK;
      }
    }
  }
  if (path != NULL) GlobalFree(path);
  if (appData != NULL) GlobalFree(appData);
  return result;
}
