// qvx-status-monitor: reads the job notice of a printer whose job the QVXPDAB
// print processor holds, and prints the job's identifier.
#include <iostream>

#include "status_monitor_client.h"

int main(int argc, char** argv) {
  return qvxsm::RunStatusMonitor(qvxtool::ProgramArguments(argc, argv), std::cout, std::cerr);
}
