/* The Win32 base types the contract headers are written in, declared in C
 * with the sizes of 64-bit Windows, for compilers that have no Windows SDK
 * here: the native build's C view, and an MSVC-style compiler (clang-cl). */
#ifndef QVX_TEST_C_WIN32_TYPES_H
#define QVX_TEST_C_WIN32_TYPES_H

#if defined(_MSC_VER)
#define WINAPI __stdcall
typedef unsigned long DWORD; /* LLP64: long is 32 bits */
typedef unsigned __int64 ULONG_PTR;
#if defined(__cplusplus)
typedef wchar_t WCHAR;
#else
typedef unsigned short WCHAR; /* wchar_t, which C has only from <wchar.h> */
#endif
#define QVX_WIDE(text) L##text
#else
#include <stdint.h>
#define WINAPI
typedef uint32_t DWORD;
typedef uint64_t ULONG_PTR;
typedef uint16_t WCHAR;
#define QVX_WIDE(text) u##text
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef void* HANDLE;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef WCHAR* LPWSTR;
typedef struct HDC__* HDC;
typedef struct _devicemodeW* PDEVMODEW;
typedef struct _RTL_CRITICAL_SECTION* LPCRITICAL_SECTION;

#endif
