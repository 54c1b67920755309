// The state that three control calls racing on one job leave: the pause bit
// set over a signalled event. Pause A resets the event; pause B resets it and
// sets the bit; a resume signals the event and clears the bit; pause A sets
// the bit. The event no longer holds the job, whatever the bit says.
#pragma once

#include "platform/win32.h"
#include "pproc/qvxpd/job_record.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_kernel.h"
#endif

namespace qvxtest {

using JobControlProc = BOOL (*)(HANDLE job, DWORD command);

// Natively the three calls run in that order, B and the resume from a hook on
// the reset that pause A makes. Under Wine ResetEvent has no hook, so the bit
// is set by hand over the signalled event of a running job.
inline void RaceAPauseWithItsResume(HANDLE job, JobControlProc control) {
  JobRecord* record = static_cast<JobRecord*>(job);
#if !defined(_WIN32)
  HANDLE event = record->pausedEvent;
  sim::SetResetHook(event, [job, control] {
    control(job, JOB_CONTROL_PAUSE);
    control(job, JOB_CONTROL_RESUME);
  });
  control(job, JOB_CONTROL_PAUSE);
  sim::SetResetHook(event, nullptr);
#else
  (void)control;
  JobStatusSet(record, StatusPaused);
#endif
}

}  // namespace qvxtest
