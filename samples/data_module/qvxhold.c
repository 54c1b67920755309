/* QVXHOLD.DLL: a printer driver's data module for the QVXPDAB print
 * processor, written against qvx/data_module.h. It answers one item, the
 * hold time (QVX_HOLD_TIME_ITEM), from the printer data value
 * QvxHoldSeconds (REG_DWORD, seconds) of the printer the request names,
 * which an administrator sets per printer:
 *   qvx-setup use PRINTER --hold SECONDS
 * A printer without the value (or with a value of another type) has no hold
 * time, so its jobs are not held; 0 holds no job either. Every other item is
 * answered as missing.
 *
 * Name it as the printer driver's data file (the INF's DataFile). It runs in
 * the spooler's process, on the thread that prints the job: it keeps no
 * state, takes no lock and opens the printer only when the request brings no
 * handle. Start your own data module from it. */
#include <windows.h>
#include <winspool.h>

#include "qvx/data_module.h"

/* Any status but QVX_DATA_ITEM_PRESENT tells the print processor there is no
 * such item. */
#define NO_ITEM 0u

QvxDatabaseAccessFn KVD_Access2RootDataBase;

/* The printer's QvxHoldSeconds; FALSE when it has none. The request's
 * clientPrinter is the printer opened for this module through winspool.drv;
 * without it the module opens the printer by name. */
static BOOL ReadHoldSeconds(const QvxDatabaseRequest* request, DWORD* seconds) {
  static const WCHAR valueName[] = QVX_HOLD_SECONDS_VALUE;
  WCHAR name[sizeof(valueName) / sizeof(valueName[0])];
  HANDLE printer = request->clientPrinter;
  HANDLE opened = NULL;
  DWORD type = 0;
  DWORD value = 0;
  DWORD needed = 0;
  DWORD status;
  memcpy(name, valueName, sizeof(valueName));
  if (printer == NULL) {
    if (request->printerName == NULL || !OpenPrinterW(request->printerName, &opened, NULL)) {
      return FALSE;
    }
    printer = opened;
  }
  status = GetPrinterDataW(printer, name, &type, (LPBYTE)&value, sizeof(value), &needed);
  if (opened != NULL) {
    ClosePrinter(opened);
  }
  if (status != ERROR_SUCCESS || type != REG_DWORD || needed != sizeof(value)) {
    return FALSE;
  }
  *seconds = value;
  return TRUE;
}

/* The size query (no buffer) reports the item's 4 bytes; the read writes the
 * seconds into the print processor's block, little-endian. */
DWORD WINAPI KVD_Access2RootDataBase(DWORD item, QvxDatabaseRequest* request, DWORD bufferSize, LPVOID buffer,
                                     LPDWORD sizeNeeded) {
  DWORD seconds = 0;
  BYTE* out = (BYTE*)buffer;
  if (item != QVX_HOLD_TIME_ITEM || request == NULL || request->size < QVX_DATABASE_REQUEST_SIZE ||
      sizeNeeded == NULL) {
    return NO_ITEM;
  }
  if (!ReadHoldSeconds(request, &seconds)) {
    return NO_ITEM;
  }
  if (buffer == NULL) {
    *sizeNeeded = QVX_HOLD_TIME_ITEM_BYTES;
    return QVX_DATA_ITEM_PRESENT;
  }
  if (bufferSize < QVX_HOLD_TIME_ITEM_BYTES) {
    return NO_ITEM;
  }
  out[0] = (BYTE)seconds;
  out[1] = (BYTE)(seconds >> 8);
  out[2] = (BYTE)(seconds >> 16);
  out[3] = (BYTE)(seconds >> 24);
  return QVX_DATA_ITEM_PRESENT;
}
