// Lookup of a numeric job parameter (KEY=number;) in the spooler's parameter string.
#pragma once

#include "platform/win32.h"

// 0 with *value set; 87 for a null argument; 122 when *size is below 4; 232
// when no entry gives a number. *size is left as it was on success and set to
// 0 on every failure.
USHORT FindParameterValue(LPCWSTR parameters, LPCWSTR key, USHORT* size, DWORD* value);
