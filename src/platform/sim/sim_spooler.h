// spooler: declarations grow with the module's needs.
#pragma once

#include "sim_types.h"

// Ends the calling thread's impersonation of the spooler's client; gives the
// client's token (a handle) when it was impersonating, else null.
HANDLE RevertToPrinterSelf();
// Impersonates the client of the token again and closes the token.
BOOL ImpersonatePrinterClient(HANDLE token);
