// The module-wide critical section. The module never enters it: every job
// record carries its address for the companion module, which may serialise
// its own work with it. Initialised at process attach, deleted at detach.
#pragma once

#include "platform/win32.h"

extern CRITICAL_SECTION JobLock;
