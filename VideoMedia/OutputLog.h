#pragma once
// The external output's console log: one process-wide level. A message of level N is written when
// the level is N or more (0 failures, 1 set-up details, 2 per-frame tracing; -1 is silent).

#include <cstdint>

namespace videomedia
{

std::int32_t outputLogLevel();
void setOutputLogLevel(std::int32_t level);

// The test level, a bit set the pull thread reads: 1 changes between frames with and without
// sound or picture, 2 jumps of the sound ahead of the pull, 4 missed pulls.
std::int32_t outputTestLogLevel();
void setOutputTestLogLevel(std::int32_t level);

// Writes one line (printf-style) to the console when level is enabled. The line is formatted
// into a fixed buffer, so an error on the render thread does not allocate.
void outputLog(std::int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A four-character code as text for the messages.
struct FourCC {
    explicit FourCC(std::uint32_t code)
    {
        for (int i = 0; i < 4; ++i)
            text[i] = char(code >> (24 - 8 * i));
    }
    char text[5] = {};
};

// Where lines go instead of the console (tests); null restores the console.
using OutputLogSink = void (*)(const char* line);
void setOutputLogSink(OutputLogSink sink);

} // namespace videomedia
