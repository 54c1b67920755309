// Looking up an exported function without casting between function types
// (which the compilers rightly warn about): the address comes back as data.
#pragma once

#include "platform/win32.h"

void* FindModuleExport(HMODULE module, LPCSTR name);
