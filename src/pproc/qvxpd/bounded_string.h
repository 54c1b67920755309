// Bounded UTF-16 copy, append and formatted print. Counts are the destination's
// capacity in characters, the terminator included; results are HRESULTs:
// S_OK, STRSAFE_E_INSUFFICIENT_BUFFER (the text was cut, the destination is
// terminated) or STRSAFE_E_INVALID_PARAMETER (the destination is untouched).
#pragma once

#include "platform/win32.h"

// Largest capacity accepted, in characters.
#define BOUNDED_STRING_MAX_COUNT 0x7FFFFFFFu

HRESULT StringCopyBounded(WCHAR* destination, size_t count, const WCHAR* source);
HRESULT StringAppendBounded(WCHAR* destination, size_t count, const WCHAR* source);
HRESULT StringPrintBounded(WCHAR* destination, size_t count, const WCHAR* format, ...);
