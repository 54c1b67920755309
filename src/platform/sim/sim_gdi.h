// GDI: the printer device contexts of TEXT jobs. Calls are recorded for the
// tests (sim_control_gdi.h).
#pragma once

#include "sim_types.h"

HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm);
BOOL DeleteDC(HDC hdc);
BOOL CancelDC(HDC hdc);
