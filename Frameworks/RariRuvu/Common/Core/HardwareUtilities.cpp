/*
 * Asks the system for processor, memory and audio facts and turns each failed query into 0, false
 * or empty text. The processor counts come from sysctl, the memory size and vector bits from
 * SystemFacts, and the audio answers from the audio hardware layer. No state is kept, so each call
 * asks again.
 */
#include "HardwareUtilities.h"

#include <CoreServices/SystemFacts.h>
#include <sys/sysctl.h>

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/AudioDeviceChoice.h>
#include <Foundation/Bridge.h>

#include <cstdlib>
#include <limits>

namespace
{

// A text property of the device; empty when it has none.
QString deviceText(AudioDeviceID device, AudioObjectPropertySelector selector)
{
    const AudioObjectPropertyAddress address { selector, kAudioObjectPropertyScopeGlobal,
        kAudioObjectPropertyElementMaster };
    CFStringRef value = nullptr;
    // The call takes the buffer's size in and gives back a CFString reference, not characters.
    UInt32 size = sizeof value;
    if (device == kAudioDeviceUnknown
        || AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value) != noErr || !value)
        return {};
    const QString text = Foundation::toQString(value);
    // The property hands over a reference the caller owns; the QString is made first, then the
    // reference is released.
    CFRelease(value);
    return text;
}

bool readInt(int which, std::int32_t* value)
{
    int mib[2] = { CTL_HW, which };
    size_t length = sizeof *value;
    return ::sysctl(mib, 2, value, &length, nullptr, 0) == 0;
}

} // namespace

std::int32_t HardwareUtilities::cpuCount()
{
    std::int32_t n = 0;
    return readInt(HW_NCPU, &n) ? n : 0;
}

std::int32_t HardwareUtilities::cpuClockSpeed()
{
    // The 64-bit name gives clocks of 2.15 GHz and above as well.
    std::uint64_t hz = 0;
    size_t length = sizeof hz;
    if (::sysctlbyname("hw.cpufrequency", &hz, &length, nullptr, 0) != 0)
        return 0;
    // 2400000000 Hz gives 2400; a result too large for 32 bits answers 0 instead of wrapping.
    const std::uint64_t mhz = hz / 1000000u;
    return mhz > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
        ? 0
        : static_cast<std::int32_t>(mhz);
}

std::int32_t HardwareUtilities::hasVectorUnit()
{
    return static_cast<std::int32_t>(SystemFacts::vectorFeatures());
}

std::int64_t HardwareUtilities::physicalRAM()
{
    const std::uint64_t bytes = SystemFacts::physicalMemoryBytes();
    return bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
        ? 0
        : static_cast<std::int64_t>(bytes);
}

bool HardwareUtilities::hasAudioOutput()
{
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDefaultOutputDevice, &size, &writable) != noErr)
        return false;
    AudioDeviceID device = kAudioDeviceUnknown;
    // The info call above wrote to size, so it is set again to the room device offers.
    size = sizeof device;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device) != noErr)
        return false;
    return device != kAudioDeviceUnknown;
}

QString HardwareUtilities::unavailableRequestedOutput(QString* playingName)
{
    const char* wanted = audiodevice::wantedUID();
    if (!wanted)
        return {};
    AudioDeviceID device = kAudioDeviceUnknown;
    UInt32 size = sizeof device;
    // After a failed query the device is unknown, deviceText answers empty, and a non-empty
    // request is reported as unavailable with an empty playing name.
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device) != noErr)
        device = kAudioDeviceUnknown;
    const QString requested = QString::fromUtf8(wanted);
    if (deviceText(device, kAudioDevicePropertyDeviceUID) == requested)
        return {};
    if (playingName)
        *playingName = deviceText(device, kAudioObjectPropertyName);
    return requested;
}
