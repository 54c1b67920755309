// The spooler's entry point for each document of a job: the document goes to
// the companion module's entry for the job's datatype.
#pragma once

#include "platform/win32.h"

extern "C" BOOL WINAPI PrintDocumentOnPrintProcessor(HANDLE hPrintProcessor, LPWSTR pDocumentName);
