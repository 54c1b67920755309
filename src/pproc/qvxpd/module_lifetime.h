// Module lifetime: the loader's notifications, the module's own path, loading
// other modules with the spooler's rights, and the sweep of leftover
// temporary files in the shared data folder.
#pragma once

#include "platform/win32.h"

// Characters of the path buffers that callers hand in (MAX_PATH, the
// terminator counted), and of the work buffers behind them.
#define MODULE_PATH_CHARS 260
#define MODULE_WORK_CHARS 261

#define JOB_LOCK_SPIN_COUNT 4000

// Results of GetSharedDataFolder.
#define SHARED_FOLDER_OK 0
#define SHARED_FOLDER_TOO_LONG (-1)
#define SHARED_FOLDER_FAILED (-3)
// The last two names of the shared data folder's path.
#define SHARED_PARENT_NAME TEXT("TavroQK")
#define SHARED_FOLDER_NAME TEXT("ZTPrinter")
// The longest shared data folder path: with the sweep's nine characters it
// still fits a work buffer.
#define SHARED_FOLDER_MAX_CHARS 130

// The handle the loader passed at process attach; read only by GetOwnModulePath.
extern HINSTANCE OwnModule;

// The DLL's entry: process attach (1) stores the handle, initialises JobLock
// and sweeps; process detach (0) deletes JobLock; anything else is ignored.
// Always TRUE.
BOOL WINAPI ModuleAttachDetach(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The module's own full path into a buffer of MODULE_PATH_CHARS; a letter
// other than 0 is written over the fifth character of the file name when the
// name has one. TRUE when the buffer holds the path; FALSE when the path
// cannot be had or does not fit.
BOOL GetOwnModulePath(WCHAR* buffer, WCHAR letter);

// Loads a module by full path, and once more with the spooler's own rights
// when that fails; the thread impersonates the client again before it
// returns. Null when both attempts failed. The caller frees the module.
HMODULE LoadModuleAsSpooler(LPCWSTR path);

// The shared data folder, "<common application data>\TavroQK\ZTPrinter",
// into a buffer of MODULE_PATH_CHARS: SHARED_FOLDER_OK, SHARED_FOLDER_TOO_LONG
// (over SHARED_FOLDER_MAX_CHARS characters) or SHARED_FOLDER_FAILED. The
// buffer is written only on success.
int GetSharedDataFolder(WCHAR* output);

// Deletes the files "C??*.TMP" of the shared data folder, the two letters
// being the last two of the module's base name. Reports nothing.
void SweepTempFiles(void);
