// The installer: copies QVXPDAB.DLL (and a companion) into the spooler's
// print processor directory and registers it, reports where it stands,
// selects it for a printer and restores the printer's previous print
// processor, and removes it. Everything goes through the spooler's own API,
// so it behaves the same on Windows and under Wine.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qvxsetup {

enum ExitCode {
  kDone = 0,
  kFailed = 1,    // the spooler refused for another reason
  kUsage = 2,     // bad command line, or a file to install is missing
  kNoRights = 3,  // access denied: run as administrator
  kInUse = 4,     // the module's file is in use: stop the spooler first
  kRefused = 5,   // uninstall while printers use it; unuse without a known previous processor
  kNotFound = 6,  // no such printer, or the print processor is not installed
};

// qvx-setup [--json] COMMAND ...; the result on `out`, errors on `err`.
int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvxsetup
