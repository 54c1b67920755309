// Access to the printer driver's database through its data module, which
// exports KVD_Access2RootDataBase. The hold time of the start-of-job
// handshake is read from it.
#pragma once

#include "platform/win32.h"

#define DRIVER_DATABASE_TAG 56u
#define SPOOLER_CLIENT_TABLE_TAG 80u
#define DATABASE_REQUEST_SIZE 88u
// The size query of KVD_Access2RootDataBase gives this status when the item exists.
#define DATABASE_ITEM_PRESENT 2u
// Seconds that a job is held at its start.
#define HoldTimeItem 58u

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

// The request every call of KVD_Access2RootDataBase receives; its layout is
// the data module's interface.
typedef struct DatabaseRequest {
  DWORD size;     // DATABASE_REQUEST_SIZE
  DWORD version;  // 2
  HANDLE clientPrinter;
  ULONG_PTR reserved16;
  ULONG_PTR reserved24;
  DWORD reserved32;
  DWORD unused36;
  ULONG_PTR reserved40;
  DWORD one;  // 1
  DWORD unused52;
  DWORD* statusValue;
  LPWSTR printerName;
  ULONG_PTR unused72;
  ULONG_PTR unused80;
} DatabaseRequest;

typedef DWORD(WINAPI* DatabaseAccessProc)(DWORD item, DatabaseRequest* request, DWORD bufferSize, LPVOID buffer,
                                          LPDWORD sizeNeeded);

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
static_assert(sizeof(DatabaseRequest) == DATABASE_REQUEST_SIZE, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, clientPrinter) == 8, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, reserved32) == 32, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, reserved40) == 40, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, one) == 48, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, statusValue) == 56, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, printerName) == 64, "DatabaseRequest layout");
static_assert(offsetof(DatabaseRequest, unused80) == 80, "DatabaseRequest layout");

DriverDatabase* OpenDriverDatabase(LPCWSTR printerName);
// The item's bytes in a block of the global heap that the caller frees, or
// null when there is no such item (or it is shorter than four bytes).
LPVOID QueryDriverItem(DriverDatabase* database, DWORD item);
void CloseDriverDatabase(DriverDatabase* database);
SpoolerClientTable* LoadSpoolerClientTable(void);
HMODULE LoadSystemLibrary(LPCWSTR fileName);
