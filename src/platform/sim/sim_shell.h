// shell: declarations grow with the module's needs.
#pragma once

#include "sim_types.h"

// CSIDL_COMMON_APPDATA only: the path a test set (sim_control_files.h).
HRESULT SHGetFolderPathW(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path);
