// IsMaintenanceJob against the byte-at-a-time reference, on exact-size heap
// copies so that any read past the end is caught. Each input is checked as it
// stands and once more with its high bytes expanded into the markers, keys,
// values and separators of a header, which lets the fuzzer build headers
// quickly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control_language_scan_reference.h"
#include "pproc/qvxpd/handshake/control_language_scan.h"

namespace {

void Check(const uint8_t* bytes, size_t size) {
  if (size > 0x7FFFFFFF) return;
  uint8_t* copy = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(copy, bytes, size);
  const LONG length = static_cast<LONG>(size);
  DWORD scan = IsMaintenanceJob(size == 0 ? nullptr : copy, length);
  uint32_t reference = qvxref::ReferenceIsMaintenanceJob(copy, static_cast<int32_t>(size));
  if (size == 0) {
    // An empty buffer at a real address gives 0 as well.
    scan |= IsMaintenanceJob(copy, 0);
  }
  free(copy);
  if (scan != reference || scan > 1) {
    fprintf(stderr, "IsMaintenanceJob gave %u, the reference %u, on %zu bytes\n", scan, reference, size);
    abort();
  }
}

// Bytes from 0x80 up stand for the pieces that headers are made of; the bytes
// below stand for themselves.
std::string Expand(const uint8_t* data, size_t size) {
  static const std::string kTokens[] = {
      std::string("\x1b[K\x02\0\0\x1fQKLSTART\n", 16),  // the start marker
      std::string("\x1b[K\x02\0\0\x08", 7),             // the stop sequence
      std::string("\x1b[K\x02\0\0", 6),                 // what they share
      std::string("\x1b[K\x02\0\0\x1fQKLSTART", 15),
      "\x1b",
      "\x1b[",
      "\x1b[K\x02",
      "QKLEND\n",
      "qklend\n",
      "QKLEND",
      "ControlMode=Driver\n",
      "$JobType=Mnt\n",
      "ControlMode",
      "cONTROLmODE",
      "Driver",
      "dRIVER",
      "$JobType",
      "$JOBTYPE",
      "Mnt",
      "mnt",
      "\n",
      "\r\n",
      "=",
      ";",
      " ",
      "|",
      "{",
      "}",
      "\x7f",
      "\x80",
      "\xff",
      std::string(1, '\0'),
  };
  const size_t count = sizeof(kTokens) / sizeof(kTokens[0]);
  std::string out;
  for (size_t i = 0; i < size; i++) {
    if (data[i] >= 0x80) {
      out += kTokens[(data[i] - 0x80u) % count];
    } else {
      out += static_cast<char>(data[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  const std::string expanded = Expand(data, size);
  Check(reinterpret_cast<const uint8_t*>(expanded.data()), expanded.size());
  return 0;
}
