// The C runtime's wide-string functions on 16-bit text, with the platform's
// integer widths (wcstoul saturates at 4294967295 as a 32-bit ULONG does).
#pragma once

// The standard headers come first, so that std:: aliases of the C library
// functions are made before the 16-bit overloads below exist.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "sim_types.h"

// Character class masks of the platform's ctype.
#define _UPPER 0x1
#define _LOWER 0x2
#define _DIGIT 0x4
#define _SPACE 0x8
#define _PUNCT 0x10
#define _CONTROL 0x20
#define _BLANK 0x40
#define _HEX 0x80
#define _ALPHA (0x0100 | _UPPER | _LOWER)

int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub);
WCHAR* wcsstr(WCHAR* s, const WCHAR* sub);
size_t wcslen(const WCHAR* s);
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base);
int iswctype(WCHAR c, unsigned short mask);
int lstrlenW(LPCWSTR s);
// Formats %s / %ls (16-bit strings), %c, %d, %i, %u, %x, %X, %lu, %ld, %%, with
// optional width and '0' flag. Returns the count written, or -1 when the output
// (without a terminator) did not fit in count characters, as the platform does.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _memicmp(const void* a, const void* b, size_t count);
