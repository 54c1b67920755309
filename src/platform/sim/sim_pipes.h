// pipes: declarations grow with the module's needs.
#pragma once

#include "sim_types.h"
