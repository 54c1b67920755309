// The start-of-job handshake with the printer's status monitor: screen the
// job, announce it on the notice pipe, pause it through the spooler and hold
// it until it is resumed, cancelled or its hold time has passed.
#pragma once

#include "platform/win32.h"
#include "pproc/qvxpd/job_record.h"

// Returns once the job may go on. `data` is the job's first RAW bytes, or null.
void RunStatusHandshake(JobRecord* record, const BYTE* data, DWORD length);
// The handshake for a printer already known not to use a bidirectional port
// (UsesBidiPort gave 0), for a caller that has read the attribute itself.
void RunHoldHandshake(JobRecord* record, const BYTE* data, DWORD length);
// PRINTER_ATTRIBUTE_ENABLE_BIDI when the printer has bidirectional support on
// a port whose name does not begin with two backslashes; 0 otherwise.
DWORD UsesBidiPort(LPCWSTR printerName);
void WaitForJobRelease(JobRecord* record, DWORD limitMilliseconds);
// The wait's limit for a hold time in seconds, clamped so that elapsed time,
// compared modulo 2^32, can always pass it.
DWORD HoldLimitMilliseconds(DWORD holdSeconds);
