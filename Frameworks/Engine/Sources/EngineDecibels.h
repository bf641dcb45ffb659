#pragma once
// The engine's decibel conversions live with the mix engine, where the file layer reaches them too.

#include "DecibelConversions.h"
