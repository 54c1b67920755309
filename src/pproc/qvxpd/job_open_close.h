// Opening and closing a job: the spooler's first and last call for a job.
#pragma once

#include "platform/win32.h"

// A new JobRecord for the job, its address as the handle; null on failure
// with the last error ERROR_INVALID_PARAMETER (no open data or datatype),
// ERROR_INVALID_DATATYPE, or what the failing platform call left.
extern "C" HANDLE WINAPI OpenPrintProcessor(LPWSTR pPrinterName, PPRINTPROCESSOROPENDATA pPrintProcessorOpenData);

// Releases the record and everything it holds; FALSE with ERROR_INVALID_HANDLE
// for a handle that is not a live record.
extern "C" BOOL WINAPI ClosePrintProcessor(HANDLE hPrintProcessor);

// A zero-filled heap copy of the string with its terminator; null for a null
// string or when no memory can be had.
LPWSTR DuplicateString(LPCWSTR string);

// The printer's PRINTER_INFO_2W with the data it points to, in one block that
// the caller frees with GlobalFree; null on failure. *error (if given) gets 0,
// the spooler's error, or ERROR_NOT_ENOUGH_MEMORY when no buffer could be had
// or the buffer was still too small for the second call.
PRINTER_INFO_2W* GetPrinterInfo2(HANDLE printer, DWORD* error);
