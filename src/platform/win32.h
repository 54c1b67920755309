// The one header module code includes for the platform.
//
// On Windows it is the SDK. Elsewhere it declares the subset of Win32 that the
// module uses, with the same names, types and 64-bit structure layouts, served
// by the simulation in src/platform/sim/.
#pragma once

#if defined(_WIN32)

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>
#include <sddl.h>
#include <shlobj.h>
#include <wchar.h>
#include <wctype.h>
#include <ctype.h>
#include <string.h>
#include <stdarg.h>
// clang-format on

// The module uses its own bounded string helpers, not strsafe.h; these are its
// result codes, spelled as the SDK spells them.
#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007A)
#endif
#ifndef STRSAFE_E_INVALID_PARAMETER
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057)
#endif

// Page-order flag of PRINTPROCESSOR_CAPS_1 that MinGW-w64's winspool.h lacks.
#ifndef BOOKLET_PRINT
#define BOOKLET_PRINT 0x00000002
#endif

#else

// The contract headers' wide literals, in the simulation's WCHAR.
#define QVX_WIDE(text) u##text

#include "sim/sim_crt.h"
#include "sim/sim_files.h"
#include "sim/sim_gdi.h"
#include "sim/sim_heap.h"
#include "sim/sim_kernel.h"
#include "sim/sim_loader.h"
#include "sim/sim_pipes.h"
#include "sim/sim_shell.h"
#include "sim/sim_spooler.h"
#include "sim/sim_system.h"
#include "sim/sim_types.h"

#endif
