/* What the QVXPDAB contract headers share: the Win32 types they are written
 * in, a static assertion that works in C and C++, inline functions in C and
 * C++, and wide string literals.
 *
 * The headers need the Win32 base types (DWORD, HANDLE, LPWSTR, ...) and
 * include <windows.h> for them. A build that brings its own declarations of
 * those types names its header in QVX_WIN32_HEADER instead, for example
 * -DQVX_WIN32_HEADER="my_win32.h".
 *
 * C (C89 with MSVC, C99, C11 and later) and C++ (C++11 and later), with
 * MinGW-w64 GCC, Clang and MSVC. Every layout is that of 64-bit Windows
 * (x64): 8-byte pointers and handles, little-endian numbers. */
#ifndef QVX_BASE_H
#define QVX_BASE_H

#if defined(QVX_WIN32_HEADER)
#include QVX_WIN32_HEADER
#else
#include <windows.h>
#endif

#include <stddef.h>

/* QVX_STATIC_ASSERT(condition, message): a compile-time check at file scope. */
#if defined(__cplusplus)
#define QVX_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QVX_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* C89/C99 and older MSVC C: an array type whose size is negative when the
 * condition fails, named uniquely in the translation unit (__COUNTER__ where
 * the compiler has it: the headers' lines alone would clash). */
#define QVX_STATIC_ASSERT_JOIN2(a, b) a##b
#define QVX_STATIC_ASSERT_JOIN(a, b) QVX_STATIC_ASSERT_JOIN2(a, b)
#ifdef __COUNTER__
#define QVX_STATIC_ASSERT_NAME QVX_STATIC_ASSERT_JOIN(qvx_static_assert_, __COUNTER__)
#else
#define QVX_STATIC_ASSERT_NAME QVX_STATIC_ASSERT_JOIN(qvx_static_assert_line_, __LINE__)
#endif
#define QVX_STATIC_ASSERT(condition, message) typedef char QVX_STATIC_ASSERT_NAME[(condition) ? 1 : -1]
#endif

/* QVX_INLINE: a function defined in a header, once per translation unit. */
#if defined(__cplusplus)
#define QVX_INLINE inline
#elif defined(_MSC_VER)
#define QVX_INLINE static __inline
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#define QVX_INLINE static inline
#elif defined(__GNUC__)
#define QVX_INLINE static __inline__
#else
#define QVX_INLINE static
#endif

/* QVX_WIDE("text"): the literal as WCHAR text. QVX_WIDEN(MACRO) widens the
 * literal a macro stands for. */
#ifndef QVX_WIDE
#define QVX_WIDE(text) L##text
#endif
#define QVX_WIDEN(text) QVX_WIDE(text)

#ifdef __cplusplus
#define QVX_EXTERN_C_BEGIN extern "C" {
#define QVX_EXTERN_C_END }
#else
#define QVX_EXTERN_C_BEGIN
#define QVX_EXTERN_C_END
#endif

QVX_STATIC_ASSERT(sizeof(void*) == 8, "the contracts are those of 64-bit Windows");
QVX_STATIC_ASSERT(sizeof(DWORD) == 4, "DWORD is 32 bits");

#endif /* QVX_BASE_H */
