#pragma once
// The devices of the process and the default input and output. The registry is built on first
// use: the null device, then JACK when a server answers and LOOPWRIGHT_AUDIO_DEVICE does not ask
// for "null" (the server it names as "jack:<server>", else the default one). The default output is
// the present device LOOPWRIGHT_AUDIO_DEVICE names, else the one the output-device preference
// names, else JACK, else null. Ids are never reused; a device that goes away stays allocated for
// those who still hold its id.

#include "AudioDevice.h"

#include <CoreFoundation/CFString.h>

#include <memory>
#include <vector>

namespace coreaudio
{

// The devices present; the null device is always first.
std::vector<std::shared_ptr<Device>> devices();
// A present or retired device; null for an unknown id.
std::shared_ptr<Device> findDevice(AudioDeviceID id);

// kAudioDeviceUnknown when there is none (no device has inputs).
AudioDeviceID defaultDevice(bool input);
// The caller checked that the device exists and has channels on that side.
void setDefaultDevice(bool input, AudioDeviceID id);

// The device layer's own preferences domain, and the key under which it keeps the UID of the
// output device last chosen; the choice lasts across processes.
CFStringRef deviceDomain();
CFStringRef outputDeviceKey();
// Stores the device as the chosen output and writes the file; false when the write failed.
bool rememberOutputDevice(const Device& device);

// Notification thread: the device went away. It leaves the list, a default that named it falls
// back, and the listeners of the device list and of each changed default are told.
void retireDevice(AudioDeviceID id);

} // namespace coreaudio
