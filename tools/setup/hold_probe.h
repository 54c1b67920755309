// Whether a printer's jobs can be held: the installer asks the printer
// driver's data file for the hold time as the print processor does when a
// job starts (load it, call KVD_Access2RootDataBase for the hold-time item:
// a size query, then the read), so that `use` can warn about a printer the
// module will never hold.
#pragma once

#include <windows.h>

#include <string>

namespace qvxsetup {

enum class HoldVerdict {
  Held,           // the data module answers a hold time above 0
  ZeroHold,       // it answers 0: no hold
  NoItem,         // it has no hold-time item
  NoEntry,        // the data file does not export KVD_Access2RootDataBase
  CannotLoad,     // the data file cannot be loaded here
  NoDataFile,     // the driver names no data file
  BidiLocalPort,  // the module never holds a bidirectional printer on a local port
  Unknown,        // the printer or its driver could not be read
};

struct HoldProbe {
  HoldVerdict verdict = HoldVerdict::Unknown;
  DWORD seconds = 0;
  DWORD error = 0;
  std::wstring dataFile;
};

HoldProbe ProbeHoldTime(const std::wstring& printer);

// A warning for an administrator when the printer's jobs will never be held
// (what is wrong, and what to do); "" when they will.
std::string HoldWarning(const std::string& printer, const HoldProbe& probe);

}  // namespace qvxsetup
