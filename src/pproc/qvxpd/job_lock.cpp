#include "pproc/qvxpd/job_lock.h"

CRITICAL_SECTION JobLock;
