// The job notice pipe server: while a job is held, every client of the pipe
// "\\.\pipe\QvxSM_<printer name>" receives one 60-byte JobNotice that names
// the job. One NotifyServer record and one thread per held job.
#pragma once

#include "platform/win32.h"
#include "qvx/job_notice.h"

#define NOTIFY_SERVER_TAG 5688u
#define NOTIFY_SLOT_COUNT 16u
// The slots' events, then the stop event.
#define NOTIFY_WAIT_COUNT 17u
#define NOTIFY_NOTICE_BYTES 4096u
#define NOTIFY_READ_BYTES 520u

// The notice's layout is the status monitor's contract (qvx/job_notice.h).
#define JOB_NOTICE_MAGIC QVX_NOTICE_MAGIC
#define JOB_NOTICE_HEADER_BYTES QVX_NOTICE_HEADER_BYTES
#define JOB_NOTICE_PAYLOAD_BYTES QVX_NOTICE_PAYLOAD_BYTES
#define JOB_NOTICE_BYTES QVX_NOTICE_BYTES
typedef QvxJobNotice JobNotice;

// PipeSlot.state
#define SlotConnecting 0u
#define SlotWriting 1u
#define SlotReading 2u

// One pipe instance.
struct PipeSlot {
  HANDLE pipe;            // INVALID_HANDLE_VALUE while there is none
  DWORD state;            // SlotConnecting, SlotWriting or SlotReading
  OVERLAPPED overlapped;  // every operation on the instance; hEvent is the slot's event
  DWORD pending;          // 1 while an operation started on the instance has not completed
};

struct NotifyServer {
  DWORD tag;  // NOTIFY_SERVER_TAG once the record is complete
  HANDLE thread;
  DWORD threadId;
  // 0 from a plain store before the thread is created; from then on read and
  // written with Interlocked calls only.
  DWORD stopRequested;
  HANDLE stopEvent;
  HANDLE readyEvent;  // set by the thread once all instances listen, or when it ends before that
  PipeSlot slots[NOTIFY_SLOT_COUNT];
  HANDLE waitHandles[NOTIFY_WAIT_COUNT];
  WCHAR printerName[MAX_PATH];
  BYTE notice[NOTIFY_NOTICE_BYTES];  // the first 60 bytes hold the JobNotice
};

static_assert(sizeof(PipeSlot) == 56, "PipeSlot layout");
static_assert(offsetof(NotifyServer, slots) == 40, "NotifyServer layout");
static_assert(offsetof(NotifyServer, waitHandles) == 936, "NotifyServer layout");
static_assert(offsetof(NotifyServer, printerName) == 1072, "NotifyServer layout");
static_assert(offsetof(NotifyServer, notice) == 1592, "NotifyServer layout");
static_assert(sizeof(NotifyServer) == NOTIFY_SERVER_TAG, "NotifyServer is tagged with its own size");

// Adler-32 with both sums reduced once, after the last byte, on sums that
// wrap at 2^32: equal to Adler-32 up to 5803 bytes. Null data gives 1.
DWORD NoticeChecksum(const BYTE* data, DWORD length);

// Builds the record and starts its thread; null for a null printer name or
// when the record, an event or the thread cannot be made. It does not wait
// for the pipe to exist.
NotifyServer* StartNotifyServer(LPCWSTR printerName, DWORD jobId);

// Asks the thread to end, waits for it and releases the record. Null or a
// record without the tag: nothing happens.
void StopNotifyServer(NotifyServer* server);

// The thread procedure; 1 when it ended because a stop was requested, else 0.
DWORD WINAPI NotifyServerThread(LPVOID parameter);

// Waits at most one loop wait (250 ms) for the stop event or a slot's event,
// in waitHandles; of the signalled slots it takes the first from `firstSlot`
// on (0 to 15), wrapping after 15. Gives the slot, NOTIFY_SLOT_COUNT for the
// stop event, or the wait's own result (WAIT_TIMEOUT, WAIT_FAILED).
DWORD WaitForSlot(NotifyServer* server, DWORD firstSlot);

// Arms an instance for its next client: 1 when the slot waits for a client or
// already has one, 0 on failure (state and pending unchanged) or for null.
DWORD ConnectPipeSlot(PipeSlot* slot);
