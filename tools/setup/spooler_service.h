// The print spooler as a service: whether it runs, whether this process may
// restart it, and the restart, all through the service manager.
#pragma once

#include <windows.h>

#include <string>

namespace qvxsetup {

struct ServiceAnswer {
  bool ok = false;
  DWORD error = 0;
  DWORD state = 0;  // SERVICE_RUNNING, SERVICE_STOPPED, ...
};

ServiceAnswer SpoolerServiceState();
// Whether the service manager lets this process stop and start the spooler.
bool MayRestartSpooler();
// Stops the spooler, waits until it has stopped, starts it and waits until it
// runs (each wait bounded by the service's own wait hints, at most
// `limitMs`). `step` names the step that failed.
ServiceAnswer RestartSpooler(DWORD limitMs, std::string* step);

}  // namespace qvxsetup
