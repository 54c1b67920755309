// The state that three control calls racing on one job used to leave: the
// pause bit set over a signalled event (pause A resets the event; pause B
// resets it and sets the bit; a resume signals the event and clears the bit;
// pause A sets the bit). Control calls now take turns and cannot leave it, so
// it is set by hand over the signalled event of a running job: the printing
// side's waits must not depend on the event following the bit.
#pragma once

#include "platform/win32.h"
#include "pproc/qvxpd/job_record.h"

namespace qvxtest {

inline void SetPauseBitOverASignalledEvent(HANDLE job) { JobStatusSet(static_cast<JobRecord*>(job), StatusPaused); }

}  // namespace qvxtest
