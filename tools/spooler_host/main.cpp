// qvx-spooler-host: runs one job through the QVXPDAB print processor on the
// test spooler and prints a timeline of it.
#include <iostream>

#include "spooler_host.h"

int main(int argc, char** argv) {
  return qvxhost::RunSpoolerHost(qvxtool::ProgramArguments(argc, argv), std::cout, std::cerr);
}
