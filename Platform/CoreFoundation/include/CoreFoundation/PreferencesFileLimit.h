#pragma once
// This stand-in's own: the largest preferences file the CF preferences store reads. A larger
// one, like one that does not parse, reads as no values and is moved aside before the next write.

#include <cstddef>

constexpr std::size_t kCFPreferencesMaxFileBytes = 16u << 20;
