// The datatypes the print processor accepts, in their fixed order.
#pragma once

#include "platform/win32.h"

#define DATATYPE_RAW 0u
#define DATATYPE_EMF_1006 1u
#define DATATYPE_EMF_1007 2u
#define DATATYPE_EMF_1008 3u
#define DATATYPE_TEXT 4u
// The number of entries, and the index of a name that is not supported.
#define DATATYPE_COUNT 5u

// Ended by a null entry.
extern const LPCWSTR DatatypeTable[DATATYPE_COUNT + 1];

// Position of the name in DatatypeTable, compared without regard to case;
// DATATYPE_COUNT when it is not there.
DWORD DatatypeIndex(LPCWSTR name);

BOOL IsEmfDatatype(DWORD index);
