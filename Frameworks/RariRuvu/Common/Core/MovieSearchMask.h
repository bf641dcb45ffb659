#pragma once
// The movie-open flags the preference "Search for Movies" chooses, for core code that opens
// movies without Qt.

#include <cstdint>

// The open-flags word for movies: 5 (media may be searched for) when "Search for Movies" is on,
// else 7.
std::int32_t LoopSearchFileTypeMask();
