#pragma once
// Facts about the machine; each answers 0 or false when the query fails.

#include <QString>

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
    // The UID LOOPWRIGHT_AUDIO_DEVICE names when the default output is another device (the one
    // named could not be opened, or no device has that UID); empty otherwise. playingName, when
    // given, gets the name of the device that plays instead (empty without any).
    static QString unavailableRequestedOutput(QString* playingName = nullptr);
};
