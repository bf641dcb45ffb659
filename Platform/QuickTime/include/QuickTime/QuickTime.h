#pragma once
// Umbrella header of the QuickTime stand-in.

#include <QuickTime/Movies.h>
