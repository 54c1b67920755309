// Test view of the simulation's GDI: what was asked of it. Native builds only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_types.h"

namespace sim {

struct CreateDcCall {
  bool driverNull;
  std::u16string driver;
  bool deviceNull;
  std::u16string device;
  bool portNull;
  const DEVMODEW* devMode;  // the address passed, not a copy
  HDC result;               // null when the call failed
};

struct GdiRecord {
  std::vector<CreateDcCall> creates;
  std::vector<HDC> deletes;  // every DeleteDC argument, in order
  std::vector<HDC> cancels;  // every CancelDC argument, null included
};

GdiRecord GetGdiRecord();
void ResetGdiRecord();
// Whether the DC was made by CreateDCW and not deleted yet.
bool IsLiveDc(HDC dc);

}  // namespace sim
