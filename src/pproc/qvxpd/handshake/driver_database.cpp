#include "pproc/qvxpd/handshake/driver_database.h"

#include "pproc/qvxpd/bounded_string.h"
#include "pproc/qvxpd/module_export.h"
#include "pproc/qvxpd/module_lifetime.h"

// An item shorter than the 32-bit number read from it counts as no item.
#define SMALLEST_ITEM_SIZE 4u

static void ReleaseClientTable(SpoolerClientTable* table) {
  if (table == NULL || table->tag != SPOOLER_CLIENT_TABLE_TAG) {
    return;
  }
  if (table->module != NULL) {
    FreeLibrary(table->module);
  }
  GlobalFree(table);
}

HMODULE LoadSystemLibrary(LPCWSTR fileName) {
  WCHAR path[MAX_PATH];
  if (fileName == NULL || wcsstr(fileName, TEXT("\\")) != NULL) {
    return NULL;
  }
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 2) {
    return NULL;
  }
  if (length + static_cast<UINT>(lstrlenW(fileName)) >= MAX_PATH - 2) {
    return NULL;
  }
  path[length] = TEXT('\\');
  path[length + 1] = 0;
  HRESULT appended = StringAppendBounded(path, MAX_PATH, fileName);
  if (FAILED(appended)) {
    SetLastError(static_cast<DWORD>(appended) & 0xFFFFu);
    return NULL;
  }
  return LoadModuleAsSpooler(path);
}

SpoolerClientTable* LoadSpoolerClientTable(void) {
  SpoolerClientTable* table = static_cast<SpoolerClientTable*>(GlobalAlloc(GPTR, sizeof(SpoolerClientTable)));
  if (table == NULL) {
    return NULL;
  }
  HMODULE module = LoadSystemLibrary(TEXT("winspool.drv"));
  if (module == NULL) {
    GlobalFree(table);
    return NULL;
  }
  table->OpenPrinterW = reinterpret_cast<ClientOpenPrinterProc>(FindModuleExport(module, "OpenPrinterW"));
  table->ClosePrinter = reinterpret_cast<ClientClosePrinterProc>(FindModuleExport(module, "ClosePrinter"));
  table->GetJobW = FindModuleExport(module, "GetJobW");
  table->FindFirstPrinterChangeNotification = FindModuleExport(module, "FindFirstPrinterChangeNotification");
  table->FindNextPrinterChangeNotification = FindModuleExport(module, "FindNextPrinterChangeNotification");
  table->FindClosePrinterChangeNotification = FindModuleExport(module, "FindClosePrinterChangeNotification");
  table->FreePrinterNotifyInfo = FindModuleExport(module, "FreePrinterNotifyInfo");
  table->DocumentPropertiesW = FindModuleExport(module, "DocumentPropertiesW");
  if (table->OpenPrinterW == NULL || table->ClosePrinter == NULL || table->FindFirstPrinterChangeNotification == NULL ||
      table->FindNextPrinterChangeNotification == NULL || table->FindClosePrinterChangeNotification == NULL ||
      table->FreePrinterNotifyInfo == NULL || table->DocumentPropertiesW == NULL) {
    GlobalFree(table);
    FreeLibrary(module);
    return NULL;
  }
  table->module = module;
  table->tag = SPOOLER_CLIENT_TABLE_TAG;
  return table;
}

// What an open holds while it is under way.
typedef struct DatabaseOpening {
  HANDLE printer;
  DRIVER_INFO_2W* driverInfo;
  HMODULE dataModule;
  DatabaseAccessProc access;
  LPWSTR printerName;
  SpoolerClientTable* clientTable;
  HANDLE clientPrinter;
} DatabaseOpening;

// Gives back what a failed open took: the data module first, the client
// print library last.
static void AbandonOpening(DatabaseOpening* opening) {
  if (opening->dataModule != NULL) {
    FreeLibrary(opening->dataModule);
  }
  if (opening->printerName != NULL) {
    GlobalFree(opening->printerName);
  }
  if (opening->driverInfo != NULL) {
    GlobalFree(opening->driverInfo);
  }
  if (opening->printer != NULL) {
    ClosePrinter(opening->printer);
  }
  if (opening->clientPrinter != NULL && opening->clientTable != NULL) {
    opening->clientTable->ClosePrinter(opening->clientPrinter);
  }
  ReleaseClientTable(opening->clientTable);
}

static BOOL ReadDriverInfo(DatabaseOpening* opening) {
  DWORD needed = 0;
  GetPrinterDriverW(opening->printer, NULL, 2, NULL, 0, &needed);
  if (needed == 0) {
    return FALSE;
  }
  opening->driverInfo = static_cast<DRIVER_INFO_2W*>(GlobalAlloc(GPTR, needed));
  if (opening->driverInfo == NULL) {
    return FALSE;
  }
  return GetPrinterDriverW(opening->printer, NULL, 2, reinterpret_cast<LPBYTE>(opening->driverInfo), needed, &needed);
}

static BOOL LoadDataModule(DatabaseOpening* opening) {
  if (opening->driverInfo->pDataFile == NULL) {
    return FALSE;
  }
  opening->dataModule = LoadModuleAsSpooler(opening->driverInfo->pDataFile);
  if (opening->dataModule == NULL) {
    return FALSE;
  }
  opening->access = reinterpret_cast<DatabaseAccessProc>(FindModuleExport(opening->dataModule, QVX_DATA_MODULE_ENTRY));
  return opening->access != NULL;
}

static BOOL CopyPrinterName(DatabaseOpening* opening, LPCWSTR printerName) {
  size_t count = static_cast<size_t>(lstrlenW(printerName)) + 1;
  opening->printerName = static_cast<LPWSTR>(GlobalAlloc(GPTR, count * sizeof(WCHAR)));
  if (opening->printerName == NULL) {
    return FALSE;
  }
  StringCopyBounded(opening->printerName, count, printerName);
  return TRUE;
}

static BOOL OpenClientPrinter(DatabaseOpening* opening) {
  opening->clientTable = LoadSpoolerClientTable();
  if (opening->clientTable == NULL || opening->clientTable->OpenPrinterW == NULL) {
    return FALSE;
  }
  // A failed open leaves the handle null; the data module then gets a null handle.
  opening->clientTable->OpenPrinterW(opening->printerName, &opening->clientPrinter, NULL);
  return TRUE;
}

DriverDatabase* OpenDriverDatabase(LPCWSTR printerName) {
  if (printerName == NULL) {
    return NULL;
  }
  DatabaseOpening opening = {};
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &opening.printer, NULL)) {
    return NULL;
  }
  DriverDatabase* database = NULL;
  if (ReadDriverInfo(&opening) && LoadDataModule(&opening) && CopyPrinterName(&opening, printerName) &&
      OpenClientPrinter(&opening)) {
    database = static_cast<DriverDatabase*>(GlobalAlloc(GPTR, sizeof(DriverDatabase)));
  }
  if (database == NULL) {
    AbandonOpening(&opening);
    return NULL;
  }
  database->tag = DRIVER_DATABASE_TAG;
  database->dataModule = opening.dataModule;
  database->printerName = opening.printerName;
  database->clientPrinter = opening.clientPrinter;
  database->clientTable = opening.clientTable;
  database->access = opening.access;
  database->reserved = NULL;
  GlobalFree(opening.driverInfo);
  ClosePrinter(opening.printer);
  return database;
}

LPVOID QueryDriverItem(DriverDatabase* database, DWORD item) {
  if (database == NULL || database->tag != DRIVER_DATABASE_TAG) {
    return NULL;
  }
  DWORD statusValue = 0;
  DWORD sizeNeeded = 0;
  // Zero-filled first: the module sees no stray bytes in the fields left open.
  DatabaseRequest request;
  QvxInitDatabaseRequest(&request, database->clientPrinter, database->printerName, &statusValue);

  if (database->access(item, &request, 0, NULL, &sizeNeeded) != DATABASE_ITEM_PRESENT) {
    return NULL;
  }
  if (sizeNeeded < SMALLEST_ITEM_SIZE) {
    return NULL;
  }
  DWORD blockSize = sizeNeeded;
  LPVOID block = GlobalAlloc(GPTR, blockSize);
  if (block == NULL) {
    return NULL;
  }
  database->access(item, &request, blockSize, block, &sizeNeeded);
  return block;
}

void CloseDriverDatabase(DriverDatabase* database) {
  if (database == NULL || database->tag != DRIVER_DATABASE_TAG) {
    return;
  }
  if (database->printerName != NULL) {
    GlobalFree(database->printerName);
  }
  if (database->dataModule != NULL) {
    FreeLibrary(database->dataModule);
  }
  SpoolerClientTable* table = database->clientTable;
  if (database->clientPrinter != NULL && table != NULL && table->ClosePrinter != NULL) {
    table->ClosePrinter(database->clientPrinter);
  }
  ReleaseClientTable(table);
  GlobalFree(database);
}
