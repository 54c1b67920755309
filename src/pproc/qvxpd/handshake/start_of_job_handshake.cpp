#include "pproc/qvxpd/handshake/start_of_job_handshake.h"

#include "pproc/qvxpd/handshake/control_language_scan.h"
#include "pproc/qvxpd/handshake/driver_database.h"
#include "pproc/qvxpd/handshake/notify_server.h"

// Longest limit whose passing a modulo-2^32 comparison can still see (about 24.8 days).
#define LONGEST_HOLD_MILLISECONDS 0x7FFFFFFFu
#define PAUSE_POLL_MILLISECONDS 1u

DWORD HoldLimitMilliseconds(DWORD holdSeconds) {
  if (holdSeconds >= LONGEST_HOLD_MILLISECONDS / 1000u + 1u) {
    return LONGEST_HOLD_MILLISECONDS;
  }
  return holdSeconds * 1000u;
}

static BOOL TimeIsUp(DWORD start, DWORD limit) { return static_cast<DWORD>(GetTickCount() - start) > limit; }

static BOOL IsUncPort(LPCWSTR port) { return port != NULL && port[0] == TEXT('\\') && port[1] == TEXT('\\'); }

DWORD UsesBidiPort(LPCWSTR printerName) {
  HANDLE printer = NULL;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, NULL)) {
    return 0;
  }
  DWORD result = 0;
  DWORD needed = 0;
  PRINTER_INFO_2W* info = NULL;
  GetPrinterW(printer, 2, NULL, 0, &needed);
  if (needed != 0) {
    info = static_cast<PRINTER_INFO_2W*>(GlobalAlloc(GPTR, needed));
  }
  if (info != NULL && GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
      !IsUncPort(info->pPortName)) {
    result = info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI;
  }
  ClosePrinter(printer);
  if (info != NULL) {
    GlobalFree(info);
  }
  return result;
}

// Waits until the pause has arrived, also one that was resumed before this
// looked (or the job was cancelled, or time is up).
static void AwaitPause(JobRecord* record, PauseWatch* watch, DWORD start, DWORD limit) {
  while ((JobStatus(record) & (StatusPaused | StatusAborted)) == 0 && !PauseDelivered(watch) &&
         !TimeIsUp(start, limit)) {
    Sleep(PAUSE_POLL_MILLISECONDS);
  }
}

void WaitForJobRelease(JobRecord* record, DWORD limitMilliseconds) {
  if (record == NULL || (JobStatus(record) & StatusAborted) != 0) {
    return;
  }
  HANDLE printer = NULL;
  if (!OpenPrinterW(record->printerName, &printer, NULL)) {
    return;
  }
  // On before the pause is asked for, so that it sees the pause however soon
  // the spooler delivers it.
  PauseWatch watch;
  BeginPauseWatch(&watch, record);
  BOOL pausedBefore = (JobStatus(record) & StatusPaused) != 0;
  if (!pausedBefore) {
    SetJobW(printer, record->jobId, 0, NULL, JOB_CONTROL_PAUSE);
  }
  DWORD start = GetTickCount();
  AwaitPause(record, &watch, start, limitMilliseconds);
  BOOL timeRanOut = WaitWhileJobPaused(record, start, limitMilliseconds);

  // Only a hold whose time ran out resumes the job itself: after a resume or a
  // cancel the pause bit may still be set for a moment (the event is signalled
  // before the bit is cleared), and a resume of ours would be one too many.
  // Nor is a cancelled job resumed: a pause that reached it after its cancel
  // leaves both bits set, and the job is ending anyway.
  DWORD status = JobStatus(record);
  if (timeRanOut && !pausedBefore && (status & StatusPaused) != 0 && (status & StatusAborted) == 0) {
    SetJobW(printer, record->jobId, 0, NULL, JOB_CONTROL_RESUME);
  }
  // Last: its end waits for a command that is still under way (it holds the
  // control lock), which the decision above need not wait for.
  EndPauseWatch(&watch);
  ClosePrinter(printer);
}

static BOOL IsMaintenanceData(const BYTE* data, DWORD length) {
  if (data == NULL || length == 0) {
    return FALSE;
  }
  LONG scanned = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(length);
  return IsMaintenanceJob(data, scanned) == 1;
}

void RunStatusHandshake(JobRecord* record, const BYTE* data, DWORD length) {
  if (record == NULL || UsesBidiPort(record->printerName) != 0) {
    return;
  }
  RunHoldHandshake(record, data, length);
}

void RunHoldHandshake(JobRecord* record, const BYTE* data, DWORD length) {
  if (record == NULL) {
    return;
  }
  DriverDatabase* database = OpenDriverDatabase(record->printerName);
  if (database == NULL) {
    return;
  }
  LPVOID item = QueryDriverItem(database, HoldTimeItem);
  DWORD holdSeconds = 0;
  if (item != NULL) {
    memcpy(&holdSeconds, item, sizeof(holdSeconds));
  }
  if (holdSeconds != 0 && !IsMaintenanceData(data, length)) {
    NotifyServer* server = StartNotifyServer(record->printerName, record->jobId);
    WaitForJobRelease(record, HoldLimitMilliseconds(holdSeconds));
    StopNotifyServer(server);
  }
  CloseDriverDatabase(database);
  if (item != NULL) {
    GlobalFree(item);
  }
}
