#include "pproc/qvxpd/bounded_string.h"

static BOOL IsValidCount(size_t count) { return count != 0 && count <= BOUNDED_STRING_MAX_COUNT; }

// Copies into a destination known to be valid; cuts and terminates when needed.
static HRESULT CopyWithin(WCHAR* destination, size_t count, const WCHAR* source) {
  size_t i = 0;
  if (source != NULL) {
    while (i < count - 1 && source[i] != 0) {
      destination[i] = source[i];
      i++;
    }
  }
  destination[i] = 0;
  if (source != NULL && source[i] != 0) {
    return STRSAFE_E_INSUFFICIENT_BUFFER;
  }
  return S_OK;
}

HRESULT StringCopyBounded(WCHAR* destination, size_t count, const WCHAR* source) {
  if (!IsValidCount(count)) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return CopyWithin(destination, count, source);
}

HRESULT StringAppendBounded(WCHAR* destination, size_t count, const WCHAR* source) {
  if (!IsValidCount(count)) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t length = 0;
  while (length < count && destination[length] != 0) {
    length++;
  }
  if (length == count) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return CopyWithin(destination + length, count - length, source);
}

HRESULT StringPrintBounded(WCHAR* destination, size_t count, const WCHAR* format, ...) {
  if (!IsValidCount(count)) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t room = count - 1;
  va_list args;
  va_start(args, format);
  int written = _vsnwprintf(destination, room, format, args);
  va_end(args);
  if (written < 0 || static_cast<size_t>(written) > room) {
    destination[room] = 0;
    return STRSAFE_E_INSUFFICIENT_BUFFER;
  }
  if (static_cast<size_t>(written) == room) {
    destination[room] = 0;
  }
  return S_OK;
}
