// CreateFileW for pipe clients only; the files simulation replaces it with a
// CreateFileW that serves files and hands pipe names to sim::OpenPipeClient.
#include "sim_kernel.h"
#include "sim_pipes.h"
#include "sim_pipes_internal.h"

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  if (name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!sim::IsPipePath(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return sim::OpenPipeClient(name, access, flagsAndAttributes);
}
