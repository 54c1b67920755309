// Where a test may write files: a folder of its own under the build tree
// (QVX_TEST_ROOT natively; the working folder under Wine), and the folder of
// the running test program, where the build puts the DLL and fixtures.
#pragma once

#include <string>

namespace qvxtest {

// A fresh, empty folder for the current test, created on first use.
std::string TestDirectory();
// The folder of the running executable.
std::string ProgramDirectory();

}  // namespace qvxtest
