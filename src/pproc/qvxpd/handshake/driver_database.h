// Access to the printer driver's database through its data module, which
// exports KVD_Access2RootDataBase. The hold time of the start-of-job
// handshake is read from it.
#pragma once

#include "platform/win32.h"
#include "qvx/data_module.h"

#define DRIVER_DATABASE_TAG 56u
#define SPOOLER_CLIENT_TABLE_TAG 80u
// The request, its size, the size query's answer for an item that exists and
// the hold-time item are the data module's contract (qvx/data_module.h).
#define DATABASE_REQUEST_SIZE QVX_DATABASE_REQUEST_SIZE
#define DATABASE_ITEM_PRESENT QVX_DATA_ITEM_PRESENT
// Seconds that a job is held at its start.
#define HoldTimeItem QVX_HOLD_TIME_ITEM
typedef QvxDatabaseRequest DatabaseRequest;
typedef QvxDatabaseAccessProc DatabaseAccessProc;

typedef BOOL(WINAPI* ClientOpenPrinterProc)(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
typedef BOOL(WINAPI* ClientClosePrinterProc)(HANDLE printer);

// Entry points of the system's client print library, winspool.drv.
typedef struct SpoolerClientTable {
  DWORD tag;
  HMODULE module;
  ClientOpenPrinterProc OpenPrinterW;
  ClientClosePrinterProc ClosePrinter;
  void* GetJobW;  // optional
  void* FindFirstPrinterChangeNotification;
  void* FindNextPrinterChangeNotification;
  void* FindClosePrinterChangeNotification;
  void* FreePrinterNotifyInfo;
  void* DocumentPropertiesW;
} SpoolerClientTable;

typedef struct DriverDatabase {
  DWORD tag;
  HMODULE dataModule;
  LPWSTR printerName;
  HANDLE clientPrinter;
  SpoolerClientTable* clientTable;
  DatabaseAccessProc access;
  void* reserved;
} DriverDatabase;

static_assert(sizeof(SpoolerClientTable) == SPOOLER_CLIENT_TABLE_TAG, "SpoolerClientTable is tagged by its size");
static_assert(sizeof(DriverDatabase) == DRIVER_DATABASE_TAG, "DriverDatabase is tagged by its size");

DriverDatabase* OpenDriverDatabase(LPCWSTR printerName);
// The item's bytes in a block of the global heap that the caller frees, or
// null when there is no such item (or it is shorter than four bytes).
LPVOID QueryDriverItem(DriverDatabase* database, DWORD item);
void CloseDriverDatabase(DriverDatabase* database);
SpoolerClientTable* LoadSpoolerClientTable(void);
HMODULE LoadSystemLibrary(LPCWSTR fileName);
