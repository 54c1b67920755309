// qvx-setup: installs the QVXPDAB print processor into the print spooler,
// selects it for printers and removes it again.
#include <iostream>

#include "setup.h"
#include "tool_text.h"

int main(int argc, char** argv) {
  return qvxsetup::RunSetup(qvxtool::ProgramArguments(argc, argv), std::cout, std::cerr);
}
