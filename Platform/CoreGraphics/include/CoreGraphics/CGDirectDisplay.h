#pragma once
// Display identifiers. Display 0 is the main display (screen 0 of the X server).

#include <cstdint>

typedef uint32_t CGDirectDisplayID;
