// The system folder and the message box.
#pragma once

#include "sim_types.h"

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
