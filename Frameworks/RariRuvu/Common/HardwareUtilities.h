#pragma once
// Facts about the machine; each answers 0 or false when the query fails.

#include <cstdint>
#include <functional>

class HardwareUtilities {
public:
    static std::int32_t cpuCount();
    // MHz, truncated.
    static std::int32_t cpuClockSpeed();
    // Non-zero when the processor has a vector unit (its feature bits).
    static std::int32_t hasVectorUnit();
    // Bytes, 64-bit: machines have more than 2 GiB.
    static std::int64_t physicalRAM();
    // Whether a default audio output device exists.
    static bool hasAudioOutput();

    // The audio layer answers hasAudioOutput through this probe (installed at start-up).
    static void setAudioOutputProbe(std::function<bool()> probe);
};
