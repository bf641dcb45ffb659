#pragma once
// Facts about the machine; each answers 0 or false when the query fails.

#include <cstdint>

class HardwareUtilities
{
public:
    static std::int32_t cpuCount();
    // MHz, truncated.
    static std::int32_t cpuClockSpeed();
    // Non-zero when the processor has a vector unit (its feature bits).
    static std::int32_t hasVectorUnit();
    // Bytes, 64-bit: machines have more than 2 GiB.
    static std::int64_t physicalRAM();
    // Whether the hardware layer has a default output device.
    static bool hasAudioOutput();
};
