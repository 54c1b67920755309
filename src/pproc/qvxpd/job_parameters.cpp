#include "pproc/qvxpd/job_parameters.h"

enum ParameterScanState {
  ScanBetweenEntries,
  ScanInKey,
  ScanAfterKey,
  ScanBeforeValue,
  ScanInValue,
  ScanAfterValue,
};

// What a character does in the current state.
enum ParameterScanAction {
  ActionNext,       // move on one character
  ActionSkipEntry,  // continue after the next ';'
  ActionTakeValue,  // the value ends at this ';'
};

static BOOL IsBlank(WCHAR c) { return c == TEXT(' ') || c == TEXT('\t'); }

// Only 0 to 9: the runtime's character classes also pass digits of other
// scripts (natively they do not), some of which its conversion then reads as
// 0, so a value such as superscript two would silently give no copies.
static BOOL IsAsciiDigit(WCHAR c) { return c >= TEXT('0') && c <= TEXT('9'); }

#define LARGEST_PARAMETER_NUMBER 0xFFFFFFFFu

// The number that the digits at `digits` spell, up to the first character
// that is not one; beyond 4294967295 it stays at 4294967295.
static DWORD ReadDecimal(LPCWSTR digits) {
  DWORD number = 0;
  for (LPCWSTR at = digits; IsAsciiDigit(*at); at++) {
    DWORD digit = static_cast<DWORD>(*at - TEXT('0'));
    if (number > (LARGEST_PARAMETER_NUMBER - digit) / 10u) {
      return LARGEST_PARAMETER_NUMBER;
    }
    number = number * 10u + digit;
  }
  return number;
}

static BOOL KeyMatches(LPCWSTR keyStart, LPCWSTR key) { return _wcsnicmp(keyStart, key, lstrlenW(key)) == 0; }

static ParameterScanAction StepKey(ParameterScanState* state, WCHAR c, LPCWSTR keyStart, LPCWSTR key) {
  if (c == TEXT(';')) {
    *state = ScanBetweenEntries;
    return ActionNext;
  }
  if (!IsBlank(c) && c != TEXT('=')) {
    return ActionNext;
  }
  if (!KeyMatches(keyStart, key)) {
    return ActionSkipEntry;
  }
  *state = (c == TEXT('=')) ? ScanBeforeValue : ScanAfterKey;
  return ActionNext;
}

static ParameterScanAction Step(ParameterScanState* state, LPCWSTR at, LPCWSTR* keyStart, LPCWSTR* valueStart,
                                LPCWSTR key) {
  WCHAR c = *at;
  switch (*state) {
    case ScanBetweenEntries:
      if (c == TEXT('=')) return ActionSkipEntry;
      if (!IsBlank(c) && c != TEXT(';')) {
        *keyStart = at;
        *state = ScanInKey;
      }
      return ActionNext;
    case ScanInKey:
      return StepKey(state, c, *keyStart, key);
    case ScanAfterKey:
      if (IsBlank(c)) return ActionNext;
      if (c == TEXT('='))
        *state = ScanBeforeValue;
      else if (c == TEXT(';'))
        *state = ScanBetweenEntries;
      else
        return ActionSkipEntry;
      return ActionNext;
    case ScanBeforeValue:
      if (c == TEXT('=')) return ActionSkipEntry;
      if (c == TEXT(';')) {
        *state = ScanBetweenEntries;
      } else if (!IsBlank(c)) {
        *valueStart = at;
        *state = ScanInValue;
      }
      return ActionNext;
    case ScanInValue:
      if (c == TEXT('=')) return ActionSkipEntry;
      if (c == TEXT(';')) return ActionTakeValue;
      if (IsBlank(c)) *state = ScanAfterValue;
      return ActionNext;
    case ScanAfterValue:
    default:
      if (c == TEXT(';')) return ActionTakeValue;
      if (IsBlank(c)) return ActionNext;
      return ActionSkipEntry;
  }
}

USHORT FindParameterValue(LPCWSTR parameters, LPCWSTR key, USHORT* size, DWORD* value) {
  if (parameters == NULL || key == NULL) {
    if (size != NULL) *size = 0;
    return ERROR_INVALID_PARAMETER;
  }
  if (size == NULL) {
    return ERROR_INVALID_PARAMETER;
  }
  if (value == NULL) {
    *size = 0;
    return ERROR_INVALID_PARAMETER;
  }
  if (*size < sizeof(DWORD)) {
    *size = 0;
    return ERROR_INSUFFICIENT_BUFFER;
  }

  ParameterScanState state = ScanBetweenEntries;
  LPCWSTR keyStart = NULL;
  LPCWSTR valueStart = NULL;
  LPCWSTR at = parameters;
  while (*at != 0) {
    ParameterScanAction action = Step(&state, at, &keyStart, &valueStart, key);
    if (action == ActionTakeValue) {
      if (IsAsciiDigit(*valueStart)) {
        *value = ReadDecimal(valueStart);
        return ERROR_SUCCESS;
      }
      // Not a number: the next entry begins right after this ';'.
      state = ScanBetweenEntries;
      at++;
    } else if (action == ActionSkipEntry) {
      LPCWSTR semicolon = wcschr(at, TEXT(';'));
      if (semicolon == NULL) break;
      state = ScanBetweenEntries;
      at = semicolon + 1;
    } else {
      at++;
    }
  }
  *size = 0;
  return ERROR_NO_DATA;
}
