#include "pproc/qvxpd/datatype_report.h"

#include "pproc/qvxpd/datatypes.h"

// The spooler reads these records by the platform's 64-bit layout.
static_assert(sizeof(DATATYPES_INFO_1W) == 8, "DATATYPES_INFO_1W layout");
static_assert(sizeof(PRINTPROCESSOR_CAPS_1) == 16, "PRINTPROCESSOR_CAPS_1 layout");
static_assert(sizeof(PRINTPROCESSOR_CAPS_2) == 36, "PRINTPROCESSOR_CAPS_2 layout");

// The fields PRINTPROCESSOR_CAPS_2 adds after the level-1 ones, in the order
// the spooler reads them. MinGW-w64's winspool.h lists them in another order,
// so they are placed through this record, never through that header's names.
struct CapsLevel2Fields {
  DWORD dwDuplexHandlingCaps;
  DWORD dwNupDirectionCaps;
  DWORD dwNupBorderCaps;
  DWORD dwBookletHandlingCaps;
  DWORD dwScalingCaps;
};
static_assert(sizeof(PRINTPROCESSOR_CAPS_1) + sizeof(CapsLevel2Fields) == sizeof(PRINTPROCESSOR_CAPS_2),
              "PRINTPROCESSOR_CAPS_2 is PRINTPROCESSOR_CAPS_1 and five more fields");
static_assert(offsetof(CapsLevel2Fields, dwScalingCaps) == 16, "CapsLevel2Fields layout");

// A direct or raw-only printer, or a local printer that is also a network
// printer, takes an EMF job one page per sheet, in order, one copy at a time.
#define CAPS_RESTRICTING_ATTRIBUTES (PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_RAW_ONLY)
#define CAPS_LOCAL_NETWORK (PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK)

static BOOL IsRestrictedPrinter(DWORD attributes) {
  return (attributes & CAPS_RESTRICTING_ATTRIBUTES) != 0 || (attributes & CAPS_LOCAL_NETWORK) == CAPS_LOCAL_NETWORK;
}

static DWORD NameBytes(LPCWSTR name) { return (DWORD)((wcslen(name) + 1) * sizeof(WCHAR)); }

extern "C" BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR pName, LPWSTR pPrintProcessorName, DWORD Level,
                                                    LPBYTE pDatatypes, DWORD cbBuf, LPDWORD pcbNeeded,
                                                    LPDWORD pcReturned) {
  (void)pName;
  (void)pPrintProcessorName;
  (void)Level;
  if (pcbNeeded == NULL || pcReturned == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;

  DWORD needed = 0;
  for (DWORD i = 0; DatatypeTable[i] != NULL; i++) {
    needed += sizeof(DATATYPES_INFO_1W) + NameBytes(DatatypeTable[i]);
  }
  *pcbNeeded = needed;
  if (needed > cbBuf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (pDatatypes == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  PDATATYPES_INFO_1W records = (PDATATYPES_INFO_1W)pDatatypes;
  LPBYTE end = pDatatypes + cbBuf;
  for (DWORD i = 0; DatatypeTable[i] != NULL; i++) {
    DWORD bytes = NameBytes(DatatypeTable[i]);
    end -= bytes;
    // Copied bytewise: the names' positions follow cbBuf, which need not be even.
    memcpy(end, DatatypeTable[i], bytes);
    records[i].pName = (LPWSTR)end;
    (*pcReturned)++;
  }
  return TRUE;
}

DWORD FillCapabilitiesLevel1(PPRINTPROCESSOR_CAPS_1 caps, DWORD index, DWORD attributes) {
  if (caps == NULL) return ERROR_INVALID_PARAMETER;
  caps->dwLevel = 1;
  if (index == DATATYPE_RAW || index == DATATYPE_TEXT) {
    caps->dwNupOptions = 1;
    caps->dwPageOrderFlags = NORMAL_PRINT;
    caps->dwNumberOfCopies = 0xFFFFFFFFu;
    return ERROR_SUCCESS;
  }
  if (!IsEmfDatatype(index)) return ERROR_INVALID_DATATYPE;
  if (IsRestrictedPrinter(attributes)) {
    caps->dwNupOptions = 1;
    caps->dwPageOrderFlags = NORMAL_PRINT;
    caps->dwNumberOfCopies = 1;
  } else {
    // 1, 2, 4, 6, 8, 9 and 16 pages per sheet.
    caps->dwNupOptions = 0x81AB;
    caps->dwPageOrderFlags = REVERSE_PRINT | BOOKLET_PRINT;
    caps->dwNumberOfCopies = 0xFFFFFFFFu;
  }
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetPrintProcessorCapabilities(LPWSTR pValueName, DWORD dwAttributes, LPBYTE pData, DWORD nSize,
                                                      LPDWORD pcbNeeded) {
  if (pcbNeeded == NULL || pData == NULL || pValueName == NULL) return ERROR_INVALID_PARAMETER;
  *pcbNeeded = sizeof(PRINTPROCESSOR_CAPS_2);
  if (nSize < sizeof(PRINTPROCESSOR_CAPS_1)) return ERROR_MORE_DATA;

  PPRINTPROCESSOR_CAPS_1 caps = (PPRINTPROCESSOR_CAPS_1)pData;
  DWORD index = DatatypeIndex(pValueName);
  if (nSize < sizeof(PRINTPROCESSOR_CAPS_2)) {
    *pcbNeeded = sizeof(PRINTPROCESSOR_CAPS_1);
    return FillCapabilitiesLevel1(caps, index, dwAttributes);
  }

  DWORD result = FillCapabilitiesLevel1(caps, index, dwAttributes);
  if (result != ERROR_SUCCESS) return result;
  caps->dwLevel = 2;

  CapsLevel2Fields* more = (CapsLevel2Fields*)(pData + sizeof(PRINTPROCESSOR_CAPS_1));
  more->dwDuplexHandlingCaps = 0;
  more->dwScalingCaps = 0;
  if (!IsEmfDatatype(index)) {
    // RAW and TEXT pages pass through as they are: right then down, and no
    // borders or booklets of the processor's own.
    more->dwNupDirectionCaps = 1;
    more->dwNupBorderCaps = 0;
    more->dwBookletHandlingCaps = 0;
  } else if (IsRestrictedPrinter(dwAttributes)) {
    more->dwNupDirectionCaps = 0;
    more->dwNupBorderCaps = 0;
    more->dwBookletHandlingCaps = 0;
  } else {
    more->dwNupDirectionCaps = 15;    // all four directions
    more->dwNupBorderCaps = 1;        // border printing
    more->dwBookletHandlingCaps = 1;  // booklet edge
  }
  return ERROR_SUCCESS;
}
