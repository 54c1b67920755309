/* The printer driver's data module contract: how QVXPDAB.DLL asks it for a
 * job's hold time.
 *
 * The data module is the file the printer driver names as its data file
 * (DRIVER_INFO_2W pDataFile, the INF's DataFile). Before an EMF or TEXT
 * document, and on the first data of a RAW document it copies itself, the
 * print processor loads it, calls its export KVD_Access2RootDataBase for item
 * QVX_HOLD_TIME_ITEM and releases it once the hold is over. It is not asked
 * at all for a printer with bidirectional support on a port whose name does
 * not begin with two backslashes.
 *
 * Every question is two calls with one request:
 *  1. the size query: buffer NULL, bufferSize 0, *sizeNeeded 0. Answer
 *     QVX_DATA_ITEM_PRESENT and store the item's size in *sizeNeeded when the
 *     item exists; any other status means there is none.
 *  2. the read: buffer is a zero-filled block of *sizeNeeded bytes, bufferSize
 *     that size; write the item into it. Its status is not looked at.
 * The hold-time item is at least 4 bytes (a shorter one counts as none); its
 * first 4 are the hold time in seconds, a little-endian DWORD. 0, like no
 * item, means the job is not held. A maintenance job (marked in its RAW
 * control-language header) is never held.
 *
 * The module is loaded and called in the spooler's process, on the thread
 * that prints the job, with the rights of the spooler or of the job's user:
 * answer quickly, take no lock the spooler holds, show no user interface. */
#ifndef QVX_DATA_MODULE_H
#define QVX_DATA_MODULE_H

#include "qvx/qvx_base.h"

QVX_EXTERN_C_BEGIN

/* The export, looked up by this undecorated name. */
#define QVX_DATA_MODULE_ENTRY "KVD_Access2RootDataBase"

/* The item the print processor asks for: the hold time, in seconds. */
#define QVX_HOLD_TIME_ITEM 58u
#define QVX_HOLD_TIME_ITEM_BYTES 4u
/* The size query's answer for an item that exists. */
#define QVX_DATA_ITEM_PRESENT 2u

#define QVX_DATABASE_REQUEST_SIZE 88u
#define QVX_DATABASE_REQUEST_VERSION 2u
#define QVX_DATABASE_REQUEST_ONE 1u

#pragma pack(push, 8)
/* The request both calls receive, 88 bytes. The fields not named here are
 * zero or unset: read none of them. */
typedef struct QvxDatabaseRequest {
  DWORD size;           /*  0: QVX_DATABASE_REQUEST_SIZE */
  DWORD version;        /*  4: QVX_DATABASE_REQUEST_VERSION */
  HANDLE clientPrinter; /*  8: the printer, opened for the module through winspool.drv's OpenPrinterW
                             (no defaults); NULL when that open failed */
  ULONG_PTR reserved16;
  ULONG_PTR reserved24;
  DWORD reserved32;
  DWORD unused36;
  ULONG_PTR reserved40;
  DWORD one; /* 48: QVX_DATABASE_REQUEST_ONE */
  DWORD unused52;
  DWORD* statusValue; /* 56: a DWORD of the caller's, 0 before the first call; the module may write it, the
                           print processor never reads it back */
  LPWSTR printerName; /* 64: the printer's name, terminated */
  ULONG_PTR unused72;
  ULONG_PTR unused80;
} QvxDatabaseRequest;
#pragma pack(pop)

QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, size) == 0, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, version) == 4, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, clientPrinter) == 8, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, reserved32) == 32, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, reserved40) == 40, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, one) == 48, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, statusValue) == 56, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, printerName) == 64, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(offsetof(QvxDatabaseRequest, unused80) == 80, "QvxDatabaseRequest layout");
QVX_STATIC_ASSERT(sizeof(QvxDatabaseRequest) == QVX_DATABASE_REQUEST_SIZE, "QvxDatabaseRequest layout");

/* Fills a request as the print processor does before it asks: every byte 0,
 * then the fields it sets. A test of a data module can ask it the same way. */
QVX_INLINE void QvxInitDatabaseRequest(QvxDatabaseRequest* request, HANDLE clientPrinter, LPWSTR printerName,
                                       DWORD* statusValue) {
  BYTE* bytes = (BYTE*)request;
  size_t i;
  for (i = 0; i < sizeof(QvxDatabaseRequest); i++) {
    bytes[i] = 0;
  }
  request->size = QVX_DATABASE_REQUEST_SIZE;
  request->version = QVX_DATABASE_REQUEST_VERSION;
  request->clientPrinter = clientPrinter;
  request->one = QVX_DATABASE_REQUEST_ONE;
  request->statusValue = statusValue;
  request->printerName = printerName;
}

/* The export's type; declare it with
 *   QvxDatabaseAccessFn KVD_Access2RootDataBase; */
typedef DWORD WINAPI QvxDatabaseAccessFn(DWORD item, QvxDatabaseRequest* request, DWORD bufferSize, LPVOID buffer,
                                         LPDWORD sizeNeeded);
typedef QvxDatabaseAccessFn* QvxDatabaseAccessProc;

/* The printer data value (REG_DWORD, seconds) in which an administrator sets
 * a printer's hold time: `qvx-setup use PRINTER --hold SECONDS` writes it,
 * and the kit's sample data module answers QVX_HOLD_TIME_ITEM from it. It is
 * the sample's setting, not the print processor's: the print processor asks
 * only the data module. */
#define QVX_HOLD_SECONDS_VALUE QVX_WIDE("QvxHoldSeconds")

QVX_EXTERN_C_END

#endif /* QVX_DATA_MODULE_H */
