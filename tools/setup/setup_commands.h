// The installer's commands, each ending in an Outcome; setup.cpp parses the
// command line and prints it.
#pragma once

#include <windows.h>

#include <string>

#include "setup_outcome.h"

namespace qvxsetup {

struct InstallOptions {
  std::string module;     // "" for the QVXPDAB.DLL beside qvx-setup
  std::string companion;  // "" for none
  bool restartSpooler = false;
};

Outcome Install(const InstallOptions& options);
Outcome Uninstall();
Outcome Status();

struct UseOptions {
  std::string printer;
  bool setHold = false;
  DWORD holdSeconds = 0;
};

Outcome Use(const UseOptions& options);
Outcome Unuse(const std::string& printer, const std::string& to);

}  // namespace qvxsetup
