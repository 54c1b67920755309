// The two entry points that describe the print processor itself rather than a
// job: the datatypes it accepts and what it can do with each of them. Both are
// answered from constant data and keep no state.
#pragma once

#include "platform/win32.h"

// Lists every datatype as DATATYPES_INFO_1W records at the start of pDatatypes,
// with the names packed downwards from pDatatypes + cbBuf. pName,
// pPrintProcessorName and Level are not looked at.
extern "C" BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR pName, LPWSTR pPrintProcessorName, DWORD Level,
                                                    LPBYTE pDatatypes, DWORD cbBuf, LPDWORD pcbNeeded,
                                                    LPDWORD pcReturned);

// Writes PRINTPROCESSOR_CAPS_2 when nSize holds one, else PRINTPROCESSOR_CAPS_1;
// returns a Win32 error code and leaves the last error alone.
extern "C" DWORD WINAPI GetPrintProcessorCapabilities(LPWSTR pValueName, DWORD dwAttributes, LPBYTE pData, DWORD nSize,
                                                      LPDWORD pcbNeeded);

// Writes the four level-1 fields for the datatype at index of DatatypeTable;
// for an index outside the table only dwLevel is written and the result is
// ERROR_INVALID_DATATYPE.
DWORD FillCapabilitiesLevel1(PPRINTPROCESSOR_CAPS_1 caps, DWORD index, DWORD attributes);
