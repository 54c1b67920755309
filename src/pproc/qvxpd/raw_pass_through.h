// The system's own copy of a RAW document from the spooler to the printer,
// used when the companion module cannot be loaded.
#pragma once

#include "platform/win32.h"
#include "pproc/qvxpd/job_record.h"

// Copies the document once per copy. FALSE when the document could not be
// started, the copy buffer or a copy's data could not be had, or a read or
// write failed while the job was not cancelled; the last error then says why.
// It stands in for the companion's PrintRawJob, so it has that entry's
// calling convention.
BOOL WINAPI PrintRawPassThrough(JobRecord* record, LPWSTR documentName, DWORD datatype);
// 4096 bytes on a version 5.0 system, 65536 otherwise.
DWORD RawCopyBufferSize(void);
