// Recognition of a printer-maintenance job from the control-language header at
// the start of a RAW job.
#pragma once

#include "platform/win32.h"

// 1 when the data holds a header, opened by the start marker and closed by the
// end line, in which "ControlMode=Driver" is followed by "$JobType=Mnt" as the
// last key=value line that counts; 0 otherwise, and for null data or a length
// of 0 or less. Reads only the bytes from data to data + length - 1, keeps
// nothing between calls and allocates nothing.
DWORD IsMaintenanceJob(const BYTE* data, LONG length);
