// The fuzz targets of one replay executable (generated per library by lw_fuzz_target).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lw
{
struct FuzzReplayEntry {
    const char* name;
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
    int (*initialize)(int* argc, char*** argv); // null when the target has none
};

// Ends with an entry whose name is null.
extern const FuzzReplayEntry fuzzReplayTable[];
} // namespace lw
