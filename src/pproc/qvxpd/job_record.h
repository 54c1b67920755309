// The per-job record whose address is the print-processor handle, and job
// control. The companion module reads the record directly, so its layout is
// fixed to the byte.
#pragma once

#include "platform/win32.h"
#include "pproc/qvxpd/job_lock.h"
#include "qvx/companion.h"

// The record's layout is the companion module's contract (qvx/companion.h).
// Its status word is shared with ControlPrintProcessor on other threads, which
// changes it and pausedEvent under a lock of its own; the printing side reads
// it without one. Read and change it only through JobStatus, JobStatusSet and
// JobStatusClear.
typedef QvxJobRecord JobRecord;

// Tag of a live record; cleared when the close begins.
constexpr DWORD JobSignature = QVX_JOB_SIGNATURE;
constexpr DWORD JobRecordSize = QVX_JOB_RECORD_SIZE;

// Bits of JobRecord.status; no other bit is ever set.
constexpr DWORD StatusAborted = QVX_STATUS_ABORTED;
constexpr DWORD StatusPaused = QVX_STATUS_PAUSED;

static_assert(sizeof(DWORD) == sizeof(LONG), "status is changed with the Interlocked family");

// The record at that address, or null with ERROR_INVALID_HANDLE for a null
// handle, one that is not a live record, or an address that cannot be read.
JobRecord* ValidateJobHandle(HANDLE handle);

// Atomic access to status: each change is one read-modify-write of the word.
DWORD JobStatus(JobRecord* record);
void JobStatusSet(JobRecord* record, DWORD bits);
void JobStatusClear(JobRecord* record, DWORD bits);

// Slice of every wait on pausedEvent: a waiting job looks at its status, and
// at the clock, at least this often.
constexpr DWORD JobWaitSliceMilliseconds = 100;

// Waits while the job is paused and not cancelled: until pausedEvent is
// signalled (a resume, or the cancel of a paused job), the pause bit is found
// clear or the abort bit set, or more than `limit` milliseconds have passed
// since `start` (a GetTickCount value; INFINITE waits without a limit). TRUE
// when the time ran out.
BOOL WaitWhileJobPaused(JobRecord* record, DWORD start, DWORD limit);

// JOB_CONTROL_PAUSE, JOB_CONTROL_RESUME or JOB_CONTROL_CANCEL; any other
// command gives FALSE with ERROR_INVALID_DATA and changes nothing.
extern "C" BOOL WINAPI ControlPrintProcessor(HANDLE hPrintProcessor, DWORD Command);
