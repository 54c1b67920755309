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

// Ends the record's life for every entry point: checks the handle and clears
// the signature under the control lock, so that no command acts on the record
// from then on. The record, or null with ERROR_INVALID_HANDLE as
// ValidateJobHandle gives. The close releases what it holds afterwards.
JobRecord* EndJobRecord(HANDLE handle);

// A hold's look-out for the pauses delivered to its job. The pause bit is a
// flag: a pause and a resume that both land between two looks at it leave it
// as it was, and a hold that waits to see its pause arrive would wait out its
// time. While a watch is on, every pause delivered to its record is counted
// in the watch, which the module keeps outside the record: the record's
// layout, its reserved words included, is the companion's to read.
typedef struct PauseWatch {
  JobRecord* record;
  LONG pauses;  // delivered since the watch began; read with PauseDelivered
  struct PauseWatch* next;
} PauseWatch;

// Begins counting the pauses delivered to the record. Every watch begun is
// ended with EndPauseWatch before its storage goes.
void BeginPauseWatch(PauseWatch* watch, JobRecord* record);
// Whether a pause has been delivered to the record since the watch began.
BOOL PauseDelivered(PauseWatch* watch);
void EndPauseWatch(PauseWatch* watch);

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
