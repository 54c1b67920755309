#include "pproc/qvxpd/handshake/notify_server.h"

#include "pproc/qvxpd/bounded_string.h"

// Generic read for Everyone; generic all for LocalSystem and the built-in
// Administrators; each entry object- and container-inherit.
static const WCHAR kPipeSecurity[] = TEXT("D:(A;OICI;GR;;;WD)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)");

// Duplex and overlapped. The first instance also claims the name, so the
// server never joins a pipe that another process created first.
#define NOTIFY_OPEN_MODE (PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED)
// Message type and read mode, blocking; the pipe serves local status
// monitors only.
#define NOTIFY_PIPE_MODE (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS)
#define NOTIFY_BUFFER_BYTES 4096u
#define NOTIFY_LOOP_WAIT_MS 250u
#define NOTIFY_READY_WAIT_MS 4000u
#define NOTIFY_END_WAIT_MS 60000u
#define NOTIFY_END_POLL_MS 1u

static void StoreDword(BYTE* at, DWORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

static BOOL IsStopRequested(NotifyServer* server) {
  return InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&server->stopRequested), 0, 0) == 1;
}

DWORD NoticeChecksum(const BYTE* data, DWORD length) { return QvxNoticeChecksum(data, length); }

static void ComposeNotice(NotifyServer* server, DWORD jobId) {
  BYTE* notice = server->notice;
  const DWORD fields[JOB_NOTICE_BYTES / 4] = {QVX_NOTICE_MAGIC,
                                              0,
                                              0,
                                              QVX_NOTICE_PAYLOAD_BYTES,
                                              QVX_NOTICE_PAYLOAD_BYTES,
                                              0,
                                              QVX_NOTICE_HEADER_VALUE,
                                              0,
                                              jobId,
                                              0,
                                              0,
                                              0,
                                              QVX_NOTICE_PAYLOAD_VALUE4,
                                              QVX_NOTICE_PAYLOAD_VALUE5,
                                              0};
  for (DWORD i = 0; i < JOB_NOTICE_BYTES / 4; i++) {
    StoreDword(notice + 4 * i, fields[i]);
  }
  DWORD checked = QvxNoticeField(notice + offsetof(JobNotice, checkedLength));
  StoreDword(notice + offsetof(JobNotice, checksum), NoticeChecksum(notice + JOB_NOTICE_HEADER_BYTES, checked));
}

NotifyServer* StartNotifyServer(LPCWSTR printerName, DWORD jobId) {
  if (printerName == NULL) {
    return NULL;
  }
  NotifyServer* server = static_cast<NotifyServer*>(GlobalAlloc(GPTR, sizeof(NotifyServer)));
  if (server == NULL) {
    return NULL;
  }
  for (DWORD i = 0; i < NOTIFY_WAIT_COUNT; i++) {
    server->waitHandles[i] = NULL;
  }
  for (DWORD i = 0; i < NOTIFY_SLOT_COUNT; i++) {
    server->slots[i].pipe = INVALID_HANDLE_VALUE;
  }
  server->thread = NULL;
  server->stopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (server->stopEvent != NULL) {
    server->readyEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  }
  if (server->stopEvent != NULL && server->readyEvent != NULL) {
    ComposeNotice(server, jobId);
    // A longer name is cut to 259 characters without complaint.
    StringCopyBounded(server->printerName, MAX_PATH, printerName);
    server->threadId = 0;
    server->tag = NOTIFY_SERVER_TAG;
    server->stopRequested = 0;
    server->thread = CreateThread(NULL, 0, NotifyServerThread, server, 0, &server->threadId);
  }
  if (server->thread != NULL) {
    return server;
  }
  if (server->stopEvent != NULL) {
    CloseHandle(server->stopEvent);
  }
  if (server->readyEvent != NULL) {
    CloseHandle(server->readyEvent);
  }
  GlobalFree(server);
  return NULL;
}

// Starts an overlapped connect on the instance; gives the last error it left,
// or ERROR_SUCCESS when the call returned non-zero, which an overlapped
// connect never should.
static DWORD StartConnect(PipeSlot* slot) {
  slot->overlapped.Offset = 0;
  slot->overlapped.OffsetHigh = 0;
  if (ConnectNamedPipe(slot->pipe, &slot->overlapped)) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

DWORD ConnectPipeSlot(PipeSlot* slot) {
  if (slot == NULL) {
    return 0;
  }
  DWORD error = StartConnect(slot);
  // A client that opened the fresh instance and closed it again before the
  // connect leaves the instance closing (ERROR_NO_DATA): it is disconnected
  // and armed once more rather than taken for a failure, so that no local
  // program can end the server this way. A disconnected instance takes no
  // client until it is armed, so the second connect cannot meet that again.
  if (error == ERROR_NO_DATA && DisconnectNamedPipe(slot->pipe)) {
    error = StartConnect(slot);
  }
  if (error == ERROR_PIPE_CONNECTED) {
    SetEvent(slot->overlapped.hEvent);
    slot->pending = 0;
    slot->state = SlotWriting;
    return 1;
  }
  if (error == ERROR_IO_PENDING) {
    slot->pending = 1;
    slot->state = SlotConnecting;
    return 1;
  }
  return 0;
}

// 0 when the whole server must end.
static BOOL DropClient(PipeSlot* slot) {
  if (!DisconnectNamedPipe(slot->pipe)) {
    return FALSE;
  }
  return ConnectPipeSlot(slot) != 0;
}

// Serves slot `slot` after its event was signalled; FALSE when the whole
// server must end.
static BOOL ServeSlot(PipeSlot* slot, const BYTE* notice, DWORD messageLength, BYTE* scratch) {
  if (slot->pending == 1) {
    DWORD count = 0;
    BOOL completed = GetOverlappedResult(slot->pipe, &slot->overlapped, &count, FALSE);
    switch (slot->state) {
      case SlotConnecting:
        if (!completed) {
          return FALSE;
        }
        slot->state = SlotWriting;
        break;
      case SlotWriting:
        if (!completed || count != messageLength) {
          return DropClient(slot);
        }
        slot->state = SlotReading;
        break;
      case SlotReading:
        return DropClient(slot);
      default:
        return FALSE;
    }
  }
  if (slot->state == SlotWriting) {
    DWORD written = 0;
    slot->overlapped.Offset = 0;
    slot->overlapped.OffsetHigh = 0;
    if (WriteFile(slot->pipe, notice, messageLength, &written, &slot->overlapped)) {
      if (written != messageLength) {
        return DropClient(slot);
      }
      slot->pending = 0;
      slot->state = SlotReading;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      slot->pending = 1;
      return TRUE;
    } else {
      return DropClient(slot);
    }
  } else if (slot->state != SlotReading) {
    return FALSE;
  }
  // The read only tells when the client is done; what it brings is discarded.
  DWORD read = 0;
  slot->overlapped.Offset = 0;
  slot->overlapped.OffsetHigh = 0;
  if (!ReadFile(slot->pipe, scratch, NOTIFY_READ_BYTES, &read, &slot->overlapped) &&
      GetLastError() == ERROR_IO_PENDING) {
    slot->pending = 1;
    return TRUE;
  }
  return DropClient(slot);
}

// WaitForMultipleObjects names the first signalled entry of its list, so the
// slots are listed from `firstSlot` on, the one after the slot served last:
// clients that keep the low slots busy would otherwise keep a status monitor
// on a higher slot from ever being served.
DWORD WaitForSlot(NotifyServer* server, DWORD firstSlot) {
  HANDLE handles[NOTIFY_WAIT_COUNT];
  for (DWORD i = 0; i < NOTIFY_SLOT_COUNT; i++) {
    handles[i] = server->waitHandles[(firstSlot + i) % NOTIFY_SLOT_COUNT];
  }
  handles[NOTIFY_SLOT_COUNT] = server->waitHandles[NOTIFY_SLOT_COUNT];
  DWORD result = WaitForMultipleObjects(NOTIFY_WAIT_COUNT, handles, FALSE, NOTIFY_LOOP_WAIT_MS);
  if (result < NOTIFY_SLOT_COUNT) {
    return (firstSlot + result) % NOTIFY_SLOT_COUNT;
  }
  return result;
}

// Makes the security descriptor, the pipe name and the 16 armed instances,
// then serves them until a stop is requested or a failure ends the server;
// TRUE when it ended because the stop flag was seen. What it made is left in
// the record and *descriptor for the thread to close. *readySignalled tells
// whether readyEvent was signalled.
static BOOL RunServer(NotifyServer* server, PSECURITY_DESCRIPTOR* descriptor, BYTE (*scratch)[NOTIFY_READ_BYTES],
                      BOOL* readySignalled) {
  DWORD messageLength = JOB_NOTICE_HEADER_BYTES + QvxNoticeField(server->notice + offsetof(JobNotice, checkedLength));
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, descriptor, NULL)) {
    *descriptor = NULL;
    return FALSE;
  }
  WCHAR pipeName[MAX_PATH];
  // A longer name is cut to 259 characters and used as it is.
  StringPrintBounded(pipeName, MAX_PATH, QVX_NOTICE_PIPE_FORMAT, QVX_NOTICE_PIPE_MACHINE, server->printerName);
  // Not inheritable: no child process of the spooler holds the server's end.
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = *descriptor;
  attributes.bInheritHandle = FALSE;
  for (DWORD i = 0; i < NOTIFY_SLOT_COUNT; i++) {
    PipeSlot* slot = &server->slots[i];
    server->waitHandles[i] = CreateEventW(NULL, TRUE, TRUE, NULL);
    if (server->waitHandles[i] == NULL) {
      return FALSE;
    }
    slot->overlapped.Offset = 0;
    slot->overlapped.OffsetHigh = 0;
    slot->overlapped.hEvent = server->waitHandles[i];
    DWORD openMode = NOTIFY_OPEN_MODE | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    slot->pipe = CreateNamedPipeW(pipeName, openMode, NOTIFY_PIPE_MODE, NOTIFY_SLOT_COUNT, NOTIFY_BUFFER_BYTES,
                                  NOTIFY_BUFFER_BYTES, 0, &attributes);
    if (slot->pipe == INVALID_HANDLE_VALUE || ConnectPipeSlot(slot) == 0) {
      return FALSE;
    }
  }
  server->waitHandles[NOTIFY_SLOT_COUNT] = server->stopEvent;

  DWORD nextSlot = 0;
  for (;;) {
    if (IsStopRequested(server)) {
      return TRUE;
    }
    if (!*readySignalled) {
      SetEvent(server->readyEvent);
      *readySignalled = TRUE;
    }
    DWORD result = WaitForSlot(server, nextSlot);
    if (IsStopRequested(server)) {
      return TRUE;
    }
    if (result == WAIT_TIMEOUT) {
      continue;
    }
    if (result >= NOTIFY_SLOT_COUNT) {
      return FALSE;
    }
    if (!ServeSlot(&server->slots[result], server->notice, messageLength, scratch[result])) {
      return FALSE;
    }
    nextSlot = (result + 1) % NOTIFY_SLOT_COUNT;
  }
}

DWORD WINAPI NotifyServerThread(LPVOID parameter) {
  NotifyServer* server = static_cast<NotifyServer*>(parameter);
  if (server == NULL) {
    return 0;
  }
  if (server->tag != NOTIFY_SERVER_TAG) {
    SetEvent(server->readyEvent);
    return 0;
  }
  for (DWORD i = 0; i < NOTIFY_SLOT_COUNT; i++) {
    server->slots[i].pipe = INVALID_HANDLE_VALUE;
    server->waitHandles[i] = NULL;
  }
  // One read buffer per slot, on this thread's stack: every read into it has
  // completed or been cancelled by the time the instances are closed below,
  // before the thread returns.
  BYTE scratch[NOTIFY_SLOT_COUNT][NOTIFY_READ_BYTES];
  PSECURITY_DESCRIPTOR descriptor = NULL;
  BOOL readySignalled = FALSE;
  BOOL stopSeen = RunServer(server, &descriptor, scratch, &readySignalled);

  for (DWORD i = 0; i < NOTIFY_SLOT_COUNT; i++) {
    PipeSlot* slot = &server->slots[i];
    if (slot->pipe != INVALID_HANDLE_VALUE) {
      if (slot->state == SlotWriting || slot->state == SlotReading) {
        CancelIo(slot->pipe);
      }
      DisconnectNamedPipe(slot->pipe);
      CloseHandle(slot->pipe);
      slot->pipe = INVALID_HANDLE_VALUE;
    }
    if (server->waitHandles[i] != NULL) {
      CloseHandle(server->waitHandles[i]);
      server->waitHandles[i] = NULL;
    }
  }
  if (descriptor != NULL) {
    LocalFree(descriptor);
  }
  if (!readySignalled) {
    SetEvent(server->readyEvent);
  }
  return stopSeen ? 1 : 0;
}

// Returns once the thread has ended. A wait that fails tells nothing of the
// thread, so its exit code is watched instead; the thread has been asked to
// stop and ends within one loop wait.
static void AwaitThreadEnd(HANDLE thread) {
  if (WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0) {
    return;
  }
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) {
    Sleep(NOTIFY_END_POLL_MS);
  }
}

void StopNotifyServer(NotifyServer* server) {
  if (server == NULL || server->tag != NOTIFY_SERVER_TAG) {
    return;
  }
  WaitForSingleObject(server->readyEvent, NOTIFY_READY_WAIT_MS);
  InterlockedExchange(reinterpret_cast<LONG volatile*>(&server->stopRequested), 1);
  if (server->stopEvent != NULL) {
    SetEvent(server->stopEvent);
  }
  if (server->thread != NULL) {
    // The thread ends within one loop wait of the stop; should it still run
    // after the bounded wait, the record must not be released under it.
    if (WaitForSingleObject(server->thread, NOTIFY_END_WAIT_MS) != WAIT_OBJECT_0) {
      AwaitThreadEnd(server->thread);
    }
    CloseHandle(server->thread);
    server->thread = NULL;
  }
  if (server->stopEvent != NULL) {
    CloseHandle(server->stopEvent);
  }
  if (server->readyEvent != NULL) {
    CloseHandle(server->readyEvent);
  }
  server->tag = 0;
  GlobalFree(server);
}
