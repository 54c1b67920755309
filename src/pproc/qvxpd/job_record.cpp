#include "pproc/qvxpd/job_record.h"

#include "pproc/qvxpd/datatypes.h"

JobRecord* ValidateJobHandle(HANDLE handle) {
  // The handle comes from the spooler and may name anything: the signature is
  // read in a way that cannot fault, so an unreadable address is just invalid.
  DWORD signature = 0;
  SIZE_T read = 0;
  if (handle != NULL && ReadProcessMemory(GetCurrentProcess(), handle, &signature, sizeof(signature), &read) != FALSE &&
      read == sizeof(signature) && signature == JobSignature) {
    return static_cast<JobRecord*>(handle);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return NULL;
}

static LONG volatile* StatusWord(JobRecord* record) { return reinterpret_cast<LONG volatile*>(&record->status); }

DWORD JobStatus(JobRecord* record) { return static_cast<DWORD>(InterlockedCompareExchange(StatusWord(record), 0, 0)); }

void JobStatusSet(JobRecord* record, DWORD bits) { InterlockedOr(StatusWord(record), static_cast<LONG>(bits)); }

void JobStatusClear(JobRecord* record, DWORD bits) { InterlockedAnd(StatusWord(record), static_cast<LONG>(~bits)); }

static BOOL WaitTimeIsUp(DWORD start, DWORD limit) {
  return limit != INFINITE && static_cast<DWORD>(GetTickCount() - start) > limit;
}

// A signalled event ends the wait even while the pause bit is still set: a
// resume signals before it clears the bit, and racing commands can leave the
// bit set over a signalled event, where waiting on would return at once for
// ever. A cancelled job is never waited for: a pause that lands after the
// cancel would hold it with no one left to resume it.
BOOL WaitWhileJobPaused(JobRecord* record, DWORD start, DWORD limit) {
  for (;;) {
    DWORD status = JobStatus(record);
    if ((status & StatusPaused) == 0 || (status & StatusAborted) != 0) {
      return FALSE;
    }
    if (WaitTimeIsUp(start, limit)) {
      return TRUE;
    }
    DWORD waited = WAIT_FAILED;
    if (record->pausedEvent != NULL) {
      waited = WaitForSingleObject(record->pausedEvent, JobWaitSliceMilliseconds);
    }
    if (waited == WAIT_OBJECT_0) {
      return FALSE;
    }
    if (waited != WAIT_TIMEOUT) {
      // Without a usable event (its creation failed at open, or the wait
      // fails) the status is polled once a slice.
      Sleep(JobWaitSliceMilliseconds);
    }
  }
}

// The event is signalled before the bit is cleared, so a waiter never sees the
// job running while its event is still reset.
static void ResumeJob(JobRecord* record) {
  if ((JobStatus(record) & StatusPaused) != 0) {
    SetEvent(record->pausedEvent);
    JobStatusClear(record, StatusPaused);
  }
}

extern "C" BOOL WINAPI ControlPrintProcessor(HANDLE hPrintProcessor, DWORD Command) {
  JobRecord* record = ValidateJobHandle(hPrintProcessor);
  if (record == NULL) {
    return FALSE;
  }
  switch (Command) {
    case JOB_CONTROL_PAUSE:
      ResetEvent(record->pausedEvent);
      JobStatusSet(record, StatusPaused);
      return TRUE;
    case JOB_CONTROL_RESUME:
      ResumeJob(record);
      return TRUE;
    case JOB_CONTROL_CANCEL:
      JobStatusSet(record, StatusAborted);
      if (IsEmfDatatype(record->datatype)) {
        CancelDC(record->dc);
      }
      ResumeJob(record);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
  }
}
