#include "pproc/qvxpd/raw_pass_through.h"

#include "pproc/qvxpd/handshake/start_of_job_handshake.h"

#define SMALL_COPY_BUFFER 4096u
#define COPY_BUFFER 65536u

// What one copy needs besides the record.
typedef struct RawCopy {
  JobRecord* record;
  BYTE* buffer;
  DWORD bufferSize;
  DWORD bidi;
  BOOL firstBuffer;
  DWORD error;  // last error of the call that failed the copy
} RawCopy;

DWORD RawCopyBufferSize(void) {
  OSVERSIONINFOW version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExW(&version);
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 5 && version.dwMinorVersion == 0) {
    return SMALL_COPY_BUFFER;
  }
  return COPY_BUFFER;
}

static BOOL IsAborted(JobRecord* record) { return (JobStatus(record) & StatusAborted) != 0; }

// The error a failed read or write reports: its own, or the fallback if it
// left none.
static DWORD FailureError(DWORD fallback) {
  DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

// Writes all `length` bytes, continuing a write that took only part of them.
// FALSE when a write failed or took nothing.
static BOOL WriteAll(RawCopy* copy, DWORD length) {
  DWORD offset = 0;
  while (offset < length) {
    if (offset != 0 && IsAborted(copy->record)) {
      return TRUE;
    }
    DWORD written = 0;
    if (!WritePrinter(copy->record->printer, copy->buffer + offset, length - offset, &written)) {
      copy->error = FailureError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    if (written == 0) {
      // It would be repeated for ever; it fails the copy. The call succeeded,
      // so any last error now is an earlier call's and says nothing of it.
      copy->error = ERROR_WRITE_FAULT;
      return FALSE;
    }
    offset += written;
  }
  return TRUE;
}

// Copies one copy of the data; FALSE when a read or write failed while the job
// was not cancelled.
static BOOL CopyOnce(RawCopy* copy, HANDLE data) {
  for (;;) {
    DWORD read = 0;
    if (!ReadPrinter(data, copy->buffer, copy->bufferSize, &read)) {
      copy->error = FailureError(ERROR_READ_FAULT);
      return IsAborted(copy->record);
    }
    if (read == 0) {
      return TRUE;
    }
    if (copy->firstBuffer) {
      // The printer's bidi attribute, read once at the start, serves both.
      if (copy->bidi == 0) {
        RunHoldHandshake(copy->record, copy->buffer, read);
      }
      copy->firstBuffer = FALSE;
    }
    if (copy->bidi == 0) {
      WaitWhileJobPaused(copy->record, GetTickCount(), INFINITE);
    }
    if (IsAborted(copy->record)) {
      return TRUE;
    }
    if (!WriteAll(copy, read)) {
      return IsAborted(copy->record);
    }
  }
}

BOOL WINAPI PrintRawPassThrough(JobRecord* record, LPWSTR documentName, DWORD datatype) {
  (void)datatype;
  if (record == NULL || documentName == NULL) {
    return FALSE;
  }
  RawCopy copy = {};
  copy.record = record;
  copy.bidi = UsesBidiPort(record->printerName);
  copy.bufferSize = RawCopyBufferSize();
  copy.firstBuffer = TRUE;

  DOC_INFO_1W docInfo;
  docInfo.pDocName = record->documentName;
  docInfo.pOutputFile = record->outputFile;
  docInfo.pDatatype = record->datatypeName;
  if (!StartDocPrinterW(record->printer, 1, reinterpret_cast<LPBYTE>(&docInfo))) {
    return FALSE;
  }
  copy.buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, copy.bufferSize));
  if (copy.buffer == NULL) {
    copy.error = GetLastError();
    EndDocPrinter(record->printer);
    SetLastError(copy.error);
    return FALSE;
  }

  // A cancelled job starts no further copy: the copy in progress ends at the
  // cancel, and reading the copies left only to drop them could hold this
  // printing thread for hours.
  BOOL result = TRUE;
  for (DWORD remaining = record->copies; remaining > 0 && !IsAborted(record); remaining--) {
    HANDLE data = NULL;
    if (!OpenPrinterW(documentName, &data, NULL)) {
      copy.error = GetLastError();
      result = FALSE;
      break;
    }
    BOOL copied = CopyOnce(&copy, data);
    ClosePrinter(data);
    if (!copied) {
      result = FALSE;
      break;
    }
  }
  GlobalFree(copy.buffer);
  EndDocPrinter(record->printer);
  if (!result) {
    SetLastError(copy.error);
  }
  return result;
}
