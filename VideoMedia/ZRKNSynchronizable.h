#pragma once
// The frame minder's lock: the mix engine's recursive monitor, whose timed waits run on the host
// clock (CLOCK_MONOTONIC), so a change of the wall clock neither cuts them short nor stretches them.

#include "Synchronizable.h"

using ZRKNSynchronizable = Synchronizable;
