// Test control of the system folder and the recorded message boxes.
#pragma once

#include <string>
#include <vector>

#include "sim_types.h"

namespace sim {

// What GetSystemDirectoryW reports (default "C:\\Windows\\system32").
void SetSystemDirectory(const std::u16string& path);
std::u16string SystemDirectory();
// Calls of GetSystemDirectoryW since the last ResetSystem.
unsigned SystemDirectoryQueries();

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;  // "<null>" for a null caption
  UINT type;
  bool captionWasNull;
  HWND owner;
};
// Message boxes shown since the last ResetSystem; each returned IDOK at once.
std::vector<MessageBoxRecord> MessageBoxes();

void ResetSystem();

}  // namespace sim
