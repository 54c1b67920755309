#include "pproc/qvxpd/job_open_close.h"

#include "pproc/qvxpd/datatypes.h"
#include "pproc/qvxpd/job_parameters.h"
#include "pproc/qvxpd/job_record.h"

// First guess at the size of a printer's information; larger ones take a
// second call.
#define PRINTER_INFO_FIRST_BYTES 2048u
// Slack over the size the spooler asks for on the second call.
#define PRINTER_INFO_SLACK_BYTES 10u

LPWSTR DuplicateString(LPCWSTR string) {
  if (string == NULL) {
    return NULL;
  }
  SIZE_T bytes = (static_cast<SIZE_T>(lstrlenW(string)) + 1) * sizeof(WCHAR);
  LPWSTR copy = static_cast<LPWSTR>(GlobalAlloc(GPTR, bytes));
  if (copy != NULL) {
    memcpy(copy, string, bytes);
  }
  return copy;
}

static PRINTER_INFO_2W* FailPrinterInfo(DWORD* error, DWORD code) {
  if (error != NULL) {
    *error = code;
  }
  return NULL;
}

PRINTER_INFO_2W* GetPrinterInfo2(HANDLE printer, DWORD* error) {
  DWORD bytes = PRINTER_INFO_FIRST_BYTES;
  for (int attempt = 0; attempt < 2; attempt++) {
    LPBYTE buffer = static_cast<LPBYTE>(GlobalAlloc(GPTR, bytes));
    if (buffer == NULL) {
      return FailPrinterInfo(error, ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD needed = 0;
    if (GetPrinterW(printer, 2, buffer, bytes, &needed) != FALSE) {
      if (error != NULL) {
        *error = ERROR_SUCCESS;
      }
      return reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    }
    DWORD code = GetLastError();
    GlobalFree(buffer);
    if (code != ERROR_INSUFFICIENT_BUFFER) {
      return FailPrinterInfo(error, code);
    }
    bytes = needed + PRINTER_INFO_SLACK_BYTES;
  }
  // Still too small after the second call: the spooler is asked twice at most.
  return FailPrinterInfo(error, ERROR_NOT_ENOUGH_MEMORY);
}

// Whether the printer bypasses the queue, in which case the spooler cannot
// make copies and the job is printed once.
static BOOL PrintsDirectly(HANDLE printer) {
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer, NULL);
  if (info == NULL) {
    return TRUE;
  }
  BOOL direct = (info->Attributes & PRINTER_ATTRIBUTE_DIRECT) != 0;
  GlobalFree(info);
  return direct;
}

static void ApplyDirectPrinting(JobRecord* record, LPWSTR pPrinterName) {
  HANDLE printer = record->printer;
  if (record->datatype != DATATYPE_RAW) {
    printer = NULL;
    // Only the handle tells; a failed open leaves it null.
    OpenPrinterW(pPrinterName, &printer, NULL);
  }
  // INVALID_HANDLE_VALUE is the platform's constant, an integer made a pointer.
  if (printer == NULL || printer == INVALID_HANDLE_VALUE) {  // NOLINT(performance-no-int-to-ptr)
    record->copies = 1;
    return;
  }
  if (PrintsDirectly(printer)) {
    record->copies = 1;
  }
  if (record->datatype != DATATYPE_RAW) {
    ClosePrinter(printer);
  }
}

static void ReadJobParameters(JobRecord* record) {
  if (record->parameters == NULL) {
    return;
  }
  USHORT size = sizeof(DWORD);
  DWORD value = 0;
  FindParameterValue(record->parameters, TEXT("COPIES"), &size, &value);
  if (size == sizeof(DWORD)) {
    record->copies = value;
  }
  if (record->datatype == DATATYPE_TEXT) {
    size = sizeof(DWORD);
    value = 0;
    FindParameterValue(record->parameters, TEXT("TABS"), &size, &value);
    if (size == sizeof(DWORD) && value != 0) {
      record->tabSize = value;
    }
  }
}

extern "C" HANDLE WINAPI OpenPrintProcessor(LPWSTR pPrinterName, PPRINTPROCESSOROPENDATA pPrintProcessorOpenData) {
  PPRINTPROCESSOROPENDATA data = pPrintProcessorOpenData;
  if (data == NULL || data->pDatatype == NULL || data->pDatatype[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  DWORD datatype = DatatypeIndex(data->pDatatype);

  JobRecord* record = static_cast<JobRecord*>(GlobalAlloc(GPTR, sizeof(JobRecord)));
  if (record == NULL) {
    return NULL;
  }

  // The set-up that the kind of job needs. Every failure here comes before
  // the signature is written, so nothing but the record is to be released.
  HANDLE printer = NULL;
  HDC dc = NULL;
  PDEVMODEW devMode = NULL;
  if (datatype == DATATYPE_RAW) {
    if (OpenPrinterW(pPrinterName, &printer, NULL) == FALSE) {
      GlobalFree(record);
      return NULL;
    }
  } else if (IsEmfDatatype(datatype)) {
    if (data->pDevMode != NULL) {
      SIZE_T bytes = static_cast<SIZE_T>(data->pDevMode->dmSize) + data->pDevMode->dmDriverExtra;
      devMode = static_cast<PDEVMODEW>(GlobalAlloc(GPTR, bytes));
      if (devMode == NULL) {
        GlobalFree(record);
        return NULL;
      }
      memcpy(devMode, data->pDevMode, bytes);
    }
  } else if (datatype == DATATYPE_TEXT) {
    dc = CreateDCW(TEXT(""), pPrinterName, NULL, data->pDevMode);
    if (dc == NULL) {
      GlobalFree(record);
      return NULL;
    }
  } else {
    GlobalFree(record);
    SetLastError(ERROR_INVALID_DATATYPE);
    return NULL;
  }

  // From here on the open cannot fail: a missing event or string copy leaves
  // its field null.
  record->signature = JobSignature;
  record->cb = JobRecordSize;
  record->jobId = data->JobId;
  record->printer = printer;
  record->pausedEvent = CreateEventW(NULL, TRUE, TRUE, NULL);
  record->datatype = datatype;
  record->dc = dc;
  record->copies = 1;
  record->tabSize = 8;
  record->openPrinterName = DuplicateString(pPrinterName);
  record->datatypeName = DuplicateString(data->pDatatype);
  record->documentName = DuplicateString(data->pDocumentName);
  record->outputFile = DuplicateString(data->pOutputFile);
  record->parameters = DuplicateString(data->pParameters);
  record->printerName = DuplicateString(data->pPrinterName);
  record->devMode = devMode;
  record->lock = &JobLock;

  ReadJobParameters(record);
  if (record->copies > 1) {
    ApplyDirectPrinting(record, pPrinterName);
  }
  return record;
}

extern "C" BOOL WINAPI ClosePrintProcessor(HANDLE hPrintProcessor) {
  // No longer a live record, before anything it holds is gone, and no command
  // still under way on another thread acts on it.
  JobRecord* record = EndJobRecord(hPrintProcessor);
  if (record == NULL) {
    return FALSE;
  }
  if (record->printer != NULL) {
    ClosePrinter(record->printer);
  }
  if (record->dc != NULL) {
    DeleteDC(record->dc);
  }
  if (record->devMode != NULL) {
    GlobalFree(record->devMode);
  }
  if (record->printerName != NULL) {
    GlobalFree(record->printerName);
  }
  CloseHandle(record->pausedEvent);
  LPWSTR strings[] = {record->openPrinterName, record->datatypeName, record->documentName, record->outputFile,
                      record->parameters};
  for (LPWSTR string : strings) {
    if (string != NULL) {
      GlobalFree(string);
    }
  }
  GlobalFree(record);
  return TRUE;
}
