// qvx-print: sends a file (a .prn document, for example) to a printer through
// the standard printing API and reports each step with its time.
#include <iostream>

#include "print_client.h"
#include "tool_text.h"

int main(int argc, char** argv) {
  return qvxprint::RunPrintClient(qvxtool::ProgramArguments(argc, argv), std::cout, std::cerr);
}
