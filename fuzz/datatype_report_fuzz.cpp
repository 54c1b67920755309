// Both datatype-report entry points over fuzzed sizes, attribute words, levels
// and datatype names. Every buffer is a heap block of exactly the size the call
// is told, so AddressSanitizer reports any write past it; bytes inside the
// block that the answer must leave alone are checked too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pproc/qvxpd/datatype_report.h"
#include "pproc/qvxpd/datatypes.h"

namespace {

constexpr uint8_t kFill = 0xCD;
constexpr DWORD kUnset = 0xA5A5A5A5u;
constexpr DWORD kLastErrorBefore = 0xFEEDu;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Untouched(const uint8_t* p, size_t from, size_t to) {
  for (size_t i = from; i < to; i++) {
    if (p[i] != kFill) return false;
  }
  return true;
}

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    size--;
    return *data++;
  }
  DWORD Word() {
    DWORD v = 0;
    for (int i = 0; i < 4; i++) v |= DWORD(Byte()) << (8 * i);
    return v;
  }
};

// Mostly small sizes, where the boundaries are; sometimes up to 8 KiB.
DWORD BufferSize(uint8_t flags, DWORD raw) { return (flags & 0x20) ? raw % 8193 : raw % 160; }

void FuzzEnum(uint8_t flags, Input& in) {
  DWORD cbBuf = BufferSize(flags, in.Word());
  DWORD level = in.Word();
  uint8_t* buffer = nullptr;
  if (!(flags & 0x02)) {
    buffer = static_cast<uint8_t*>(std::malloc(cbBuf));
    if (cbBuf != 0) std::memset(buffer, kFill, cbBuf);
  }
  DWORD needed = kUnset;
  DWORD returned = kUnset;
  LPDWORD pNeeded = (flags & 0x04) ? nullptr : &needed;
  LPDWORD pReturned = (flags & 0x08) ? nullptr : &returned;

  SetLastError(kLastErrorBefore);
  BOOL ok = EnumPrintProcessorDatatypesW(nullptr, nullptr, level, buffer, cbBuf, pNeeded, pReturned);
  DWORD lastError = GetLastError();

  if (pNeeded == nullptr || pReturned == nullptr) {
    Check(!ok && lastError == ERROR_INVALID_PARAMETER);
    Check(needed == kUnset && returned == kUnset);
    Check(buffer == nullptr || Untouched(buffer, 0, cbBuf));
  } else if (!ok) {
    Check(needed == 136 && returned == 0);
    Check(lastError == (cbBuf < 136 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER));
    Check(buffer == nullptr || Untouched(buffer, 0, cbBuf));
  } else {
    Check(buffer != nullptr && cbBuf >= 136);
    Check(needed == 136 && returned == 5 && lastError == kLastErrorBefore);
    DWORD fromEnd = 0;
    for (DWORD i = 0; i < DATATYPE_COUNT; i++) {
      size_t bytes = (wcslen(DatatypeTable[i]) + 1) * sizeof(WCHAR);
      fromEnd += DWORD(bytes);
      LPWSTR pName = nullptr;
      std::memcpy(&pName, buffer + i * sizeof(DATATYPES_INFO_1W), sizeof(pName));
      Check(reinterpret_cast<uint8_t*>(pName) == buffer + cbBuf - fromEnd);
      Check(std::memcmp(pName, DatatypeTable[i], bytes) == 0);
    }
    Check(Untouched(buffer, DATATYPE_COUNT * sizeof(DATATYPES_INFO_1W), cbBuf - fromEnd));
  }
  std::free(buffer);
}

void FuzzCapabilities(uint8_t flags, Input& in) {
  DWORD nSize = BufferSize(flags, in.Word());
  DWORD attributes = in.Word();
  uint8_t pick = in.Byte();

  // The name: a table entry with some letters lowered, or the rest of the input.
  WCHAR* name = nullptr;
  if (!(flags & 0x08)) {
    size_t length = 0;
    if (flags & 0x10) {
      LPCWSTR source = DatatypeTable[pick % DATATYPE_COUNT];
      length = wcslen(source);
      name = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
      uint32_t lower = in.Word();
      for (size_t i = 0; i < length; i++) {
        WCHAR c = source[i];
        if (c >= 'A' && c <= 'Z' && (lower >> (i % 32) & 1)) c = WCHAR(c - 'A' + 'a');
        name[i] = c;
      }
    } else {
      length = in.size / sizeof(WCHAR);
      name = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
      std::memcpy(name, in.data, length * sizeof(WCHAR));
    }
    name[length] = 0;
  }

  uint8_t* buffer = nullptr;
  if (!(flags & 0x02)) {
    buffer = static_cast<uint8_t*>(std::malloc(nSize));
    if (nSize != 0) std::memset(buffer, kFill, nSize);
  }
  DWORD needed = kUnset;
  LPDWORD pNeeded = (flags & 0x04) ? nullptr : &needed;

  SetLastError(kLastErrorBefore);
  DWORD result = GetPrintProcessorCapabilities(name, attributes, buffer, nSize, pNeeded);
  Check(GetLastError() == kLastErrorBefore);

  if (name == nullptr || buffer == nullptr || pNeeded == nullptr) {
    Check(result == ERROR_INVALID_PARAMETER && needed == kUnset);
    Check(buffer == nullptr || Untouched(buffer, 0, nSize));
  } else if (nSize < 16) {
    Check(result == ERROR_MORE_DATA && needed == 36);
    Check(Untouched(buffer, 0, nSize));
  } else {
    DWORD level = nSize >= 36 ? 2 : 1;
    Check(needed == (level == 2 ? 36u : 16u));
    DWORD written = 0;
    std::memcpy(&written, buffer, sizeof(written));
    if (DatatypeIndex(name) == DATATYPE_COUNT) {
      Check(result == ERROR_INVALID_DATATYPE && written == 1);
      Check(Untouched(buffer, sizeof(DWORD), nSize));
    } else {
      Check(result == ERROR_SUCCESS && written == level);
      Check(Untouched(buffer, level == 2 ? 36 : 16, nSize));
    }
  }
  std::free(buffer);
  std::free(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  uint8_t flags = in.Byte();
  if (flags & 0x01) {
    FuzzCapabilities(flags, in);
  } else {
    FuzzEnum(flags, in);
  }
  return 0;
}
