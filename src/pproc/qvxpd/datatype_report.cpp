#include "pproc/qvxpd/datatype_report.h"

#include "pproc/qvxpd/datatypes.h"

// The spooler reads these records by the platform's 64-bit layout.
static_assert(sizeof(DATATYPES_INFO_1W) == 8, "DATATYPES_INFO_1W layout");
static_assert(sizeof(PRINTPROCESSOR_CAPS_1) == 16, "PRINTPROCESSOR_CAPS_1 layout");
static_assert(sizeof(PRINTPROCESSOR_CAPS_2) == 36, "PRINTPROCESSOR_CAPS_2 layout");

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

  // Both levels share their first four fields; they are written through the
  // level-1 record only, so no field is stored through two record types.
  PPRINTPROCESSOR_CAPS_1 caps1 = (PPRINTPROCESSOR_CAPS_1)pData;
  DWORD index = DatatypeIndex(pValueName);
  if (nSize < sizeof(PRINTPROCESSOR_CAPS_2)) {
    *pcbNeeded = sizeof(PRINTPROCESSOR_CAPS_1);
    return FillCapabilitiesLevel1(caps1, index, dwAttributes);
  }

  DWORD result = FillCapabilitiesLevel1(caps1, index, dwAttributes);
  if (result != ERROR_SUCCESS) return result;
  caps1->dwLevel = 2;

  PPRINTPROCESSOR_CAPS_2 caps2 = (PPRINTPROCESSOR_CAPS_2)pData;
  caps2->dwDuplexHandlingCaps = 0;
  caps2->dwScalingCaps = 0;
  if (!IsEmfDatatype(index)) {
    // RAW and TEXT pages pass through as they are: right then down, no
    // borders or booklets of the processor's own.
    caps2->dwNupDirectionCaps = 1;
    caps2->dwNupBorderCaps = 0;
    caps2->dwBookletHandlingCaps = 0;
  } else if (IsRestrictedPrinter(dwAttributes)) {
    caps2->dwNupDirectionCaps = 0;
    caps2->dwNupBorderCaps = 0;
    caps2->dwBookletHandlingCaps = 0;
  } else {
    caps2->dwNupDirectionCaps = 15;
    caps2->dwNupBorderCaps = 1;
    caps2->dwBookletHandlingCaps = 1;
  }
  return ERROR_SUCCESS;
}
