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
// resume signals before it clears the bit, and waiting on would return at once
// until it has. A cancelled job is never waited for: a pause that lands after
// the cancel would hold it with no one left to resume it.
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

// Commands on other threads take turns: the steps of a pause landing between
// a resume's signal and its clearing of the bit would leave the job running
// with its event reset (the pause lost), and two pauses around a resume would
// leave it paused with its event signalled. One lock serves every record: the
// record's layout is fixed, and a command holds it for a few calls only.
// The handle is checked under the same lock, and the close ends the record
// under it (EndJobRecord): a command that waited for the lock, while any
// other job's held it, finds its record live or refuses the handle, and never
// acts on a record whose close has begun.
static SRWLOCK ControlLock = SRWLOCK_INIT;

// The watches on, of every record; changed and walked under ControlLock.
static PauseWatch* PauseWatches = NULL;

void BeginPauseWatch(PauseWatch* watch, JobRecord* record) {
  watch->record = record;
  watch->pauses = 0;
  AcquireSRWLockExclusive(&ControlLock);
  watch->next = PauseWatches;
  PauseWatches = watch;
  ReleaseSRWLockExclusive(&ControlLock);
}

BOOL PauseDelivered(PauseWatch* watch) { return InterlockedCompareExchange(&watch->pauses, 0, 0) != 0; }

void EndPauseWatch(PauseWatch* watch) {
  AcquireSRWLockExclusive(&ControlLock);
  PauseWatch** link = &PauseWatches;
  while (*link != NULL && *link != watch) {
    link = &(*link)->next;
  }
  if (*link != NULL) {
    *link = watch->next;
  }
  ReleaseSRWLockExclusive(&ControlLock);
}

// Called under ControlLock, once the pause has taken effect.
static void CountPause(JobRecord* record) {
  for (PauseWatch* watch = PauseWatches; watch != NULL; watch = watch->next) {
    if (watch->record == record) {
      InterlockedIncrement(&watch->pauses);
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

static void PauseJob(JobRecord* record) {
  ResetEvent(record->pausedEvent);
  JobStatusSet(record, StatusPaused);
  CountPause(record);
}

static void CancelJob(JobRecord* record) {
  JobStatusSet(record, StatusAborted);
  if (IsEmfDatatype(record->datatype)) {
    CancelDC(record->dc);
  }
  ResumeJob(record);
}

JobRecord* EndJobRecord(HANDLE handle) {
  AcquireSRWLockExclusive(&ControlLock);
  JobRecord* record = ValidateJobHandle(handle);
  if (record != NULL) {
    record->signature = 0;
  }
  ReleaseSRWLockExclusive(&ControlLock);
  return record;
}

extern "C" BOOL WINAPI ControlPrintProcessor(HANDLE hPrintProcessor, DWORD Command) {
  AcquireSRWLockExclusive(&ControlLock);
  JobRecord* record = ValidateJobHandle(hPrintProcessor);
  BOOL result = record != NULL;
  if (record != NULL) {
    switch (Command) {
      case JOB_CONTROL_PAUSE:
        PauseJob(record);
        break;
      case JOB_CONTROL_RESUME:
        ResumeJob(record);
        break;
      case JOB_CONTROL_CANCEL:
        CancelJob(record);
        break;
      default:
        SetLastError(ERROR_INVALID_DATA);
        result = FALSE;
        break;
    }
  }
  ReleaseSRWLockExclusive(&ControlLock);
  return result;
}
