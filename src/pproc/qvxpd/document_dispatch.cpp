#include "pproc/qvxpd/document_dispatch.h"

#include "pproc/qvxpd/datatypes.h"
#include "pproc/qvxpd/handshake/start_of_job_handshake.h"
#include "pproc/qvxpd/job_record.h"
#include "pproc/qvxpd/module_export.h"
#include "pproc/qvxpd/module_lifetime.h"
#include "pproc/qvxpd/raw_pass_through.h"

// The companion's file name differs from ours in its fifth character
// (qvx/companion.h).
#define COMPANION_LETTER QVX_COMPANION_LETTER
#define COMPANION_PATH_CHARS (MAX_PATH + 1)

typedef QvxPrintRawJobProc PrintRawJobProc;
typedef QvxPrintJobProc PrintJobProc;

static void ReportUnusablePrinter(JobRecord* record) {
  // The spooler is a service: without MB_SERVICE_NOTIFICATION the box would go
  // to a desktop nobody sees and block this printing thread for good.
  MessageBoxW(NULL, TEXT("Selected printer cannot be used.\nReinstall the printer driver and try again."),
              record->printerName, MB_ICONHAND | MB_SERVICE_NOTIFICATION);
}

static BOOL PrintRaw(JobRecord* record, LPWSTR documentName, HMODULE companion) {
  PrintRawJobProc entry = PrintRawPassThrough;
  if (companion != NULL) {
    entry = reinterpret_cast<PrintRawJobProc>(FindModuleExport(companion, QVX_COMPANION_PRINT_RAW_JOB));
  }
  if (entry == NULL) {
    return FALSE;
  }
  return entry(record, documentName, record->datatype);
}

// An EMF or TEXT document, after its hold: only the companion can print it.
static BOOL PrintThroughCompanion(JobRecord* record, LPWSTR documentName, HMODULE companion, LPCSTR entryName) {
  if (companion == NULL) {
    // The hold's own calls have overwritten the thread's last error.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  PrintJobProc entry = reinterpret_cast<PrintJobProc>(FindModuleExport(companion, entryName));
  if (entry == NULL) {
    return FALSE;
  }
  return entry(record, documentName);
}

extern "C" BOOL WINAPI PrintDocumentOnPrintProcessor(HANDLE hPrintProcessor, LPWSTR pDocumentName) {
  WCHAR companionPath[COMPANION_PATH_CHARS];
  memset(companionPath, 0, sizeof(companionPath));
  BOOL result = FALSE;

  JobRecord* record = ValidateJobHandle(hPrintProcessor);
  if (record == NULL) {
    return FALSE;
  }
  if (!GetOwnModulePath(companionPath, COMPANION_LETTER)) {
    ReportUnusablePrinter(record);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  HMODULE companion = LoadModuleAsSpooler(companionPath);
  if (companion == NULL) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  DWORD datatype = record->datatype;
  if (datatype == DATATYPE_RAW) {
    result = PrintRaw(record, pDocumentName, companion);
  } else if (IsEmfDatatype(datatype)) {
    // Held at its start, with or without a companion to print it.
    RunStatusHandshake(record, NULL, 0);
    result = PrintThroughCompanion(record, pDocumentName, companion, QVX_COMPANION_PRINT_EMF_JOB);
  } else if (datatype == DATATYPE_TEXT) {
    RunStatusHandshake(record, NULL, 0);
    result = PrintThroughCompanion(record, pDocumentName, companion, QVX_COMPANION_PRINT_TEXT_JOB);
  } else {
    SetLastError(ERROR_INVALID_DATATYPE);
  }
  if (companion != NULL) {
    FreeLibrary(companion);
  }
  return result;
}
