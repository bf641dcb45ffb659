// The device registry: built on first use, it answers for the devices and the defaults, and
// retires a device that went away.

#include "DeviceRegistry.h"

#include <CoreFoundation/AudioDeviceChoice.h>
#include <CoreFoundation/ProgramName.h>

#include "HardwareNotifier.h"

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFPreferences.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace coreaudio
{

namespace
{

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::shared_ptr<Device>> retired; // gone, still answering those who hold their id
    AudioDeviceID defaultOutput = kAudioDeviceUnknown;
    AudioDeviceID defaultInput = kAudioDeviceUnknown;
    bool built = false;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

AudioDeviceID nextDeviceID()
{
    static std::atomic<AudioDeviceID> next { 2 };
    return next.fetch_add(1);
}

AudioDeviceID firstWithInputs(const Registry& r)
{
    for (const auto& d : r.devices)
        if (d->channels(true) > 0)
            return d->id();
    return kAudioDeviceUnknown;
}

// The UID the output-device preference holds; empty when there is none.
std::string storedOutputUID()
{
    const CFScoped<CFPropertyListRef> value(CFPreferencesCopyAppValue(outputDeviceKey(), deviceDomain()));
    if (!value.get() || CFGetTypeID(value.get()) != CFStringGetTypeID())
        return {};
    char text[512] = {};
    if (!CFStringGetCString(static_cast<CFStringRef>(value.get()), text, sizeof text, kCFStringEncodingUTF8))
        return {};
    return text;
}

// The present device of that UID; null when none is.
const Device* presentWithUID(const Registry& r, const std::string& uid)
{
    for (const auto& d : r.devices)
        if (!uid.empty() && d->uid() == uid)
            return d.get();
    return nullptr;
}

void buildLocked(Registry& r)
{
    if (r.built)
        return;
    r.built = true;
    // Test switch: a machine without any output, the null device included.
    if (const char* hide = program::environment("HIDE_AUDIO_OUTPUTS");
        hide && *hide && std::strcmp(hide, "0") != 0) {
        r.defaultOutput = kAudioDeviceUnknown;
        r.defaultInput = kAudioDeviceUnknown;
        return;
    }
    r.devices.push_back(makeNullDevice(nextDeviceID()));
    const char* wanted = audiodevice::wantedUID();
    if (!audiodevice::nullWanted()) {
        // A wanted "jack:<server>" is that server; when it does not answer, the default one may.
        std::shared_ptr<Device> jack;
        if (wanted && std::strncmp(wanted, "jack:", 5) == 0 && wanted[5] != '\0')
            jack = makeJackDevice(nextDeviceID(), wanted + 5);
        if (!jack)
            jack = makeJackDevice(nextDeviceID(), {});
        if (jack)
            r.devices.push_back(jack);
    }
    // The default output: the device the environment names, else the one the preference names,
    // else JACK when present, else null. A preferred device that is absent is not forgotten.
    const Device* chosen = wanted ? presentWithUID(r, wanted) : nullptr;
    if (!chosen)
        chosen = presentWithUID(r, storedOutputUID());
    r.defaultOutput = chosen ? chosen->id() : r.devices.back()->id();
    r.defaultInput = firstWithInputs(r);
}

} // namespace

std::vector<std::shared_ptr<Device>> devices()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    buildLocked(r);
    return r.devices;
}

std::shared_ptr<Device> findDevice(AudioDeviceID id)
{
    for (auto& d : devices())
        if (d->id() == id)
            return d;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& d : r.retired)
        if (d->id() == id)
            return d;
    return nullptr;
}

AudioDeviceID defaultDevice(bool input)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    buildLocked(r);
    return input ? r.defaultInput : r.defaultOutput;
}

void setDefaultDevice(bool input, AudioDeviceID id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    buildLocked(r);
    (input ? r.defaultInput : r.defaultOutput) = id;
}

CFStringRef deviceDomain()
{
    // Made once and kept, as a constant string would be.
    static const CFStringRef kDomain = CFStringCreateWithCString(
        kCFAllocatorDefault, program::identifier("audio-devices").c_str(), kCFStringEncodingUTF8);
    return kDomain;
}

CFStringRef outputDeviceKey()
{
    return CFSTR("Output Device UID");
}

bool rememberOutputDevice(const Device& device)
{
    const std::string uid = device.uid();
    const CFScoped<CFStringRef> value(CFStringCreateWithCString(nullptr, uid.c_str(), kCFStringEncodingUTF8));
    CFPreferencesSetAppValue(outputDeviceKey(), value.get(), deviceDomain());
    return CFPreferencesAppSynchronize(deviceDomain());
}

void retireDevice(AudioDeviceID id)
{
    Registry& r = registry();
    bool outputChanged = false, inputChanged = false;
    {
        std::lock_guard lock(r.mutex);
        auto it
            = std::find_if(r.devices.begin(), r.devices.end(), [&](const auto& d) { return d->id() == id; });
        if (it == r.devices.end())
            return;
        r.retired.push_back(*it);
        r.devices.erase(it);
        if (r.defaultOutput == id) {
            r.defaultOutput = r.devices.front()->id();
            outputChanged = true;
        }
        if (r.defaultInput == id) {
            r.defaultInput = firstWithInputs(r);
            inputChanged = true;
        }
    }
    auto tell = [](AudioObjectPropertySelector selector) {
        deliverProperty(kAudioObjectSystemObject, { selector, kAudioObjectPropertyScopeGlobal, 0 });
    };
    tell(kAudioHardwarePropertyDevices);
    if (outputChanged)
        tell(kAudioHardwarePropertyDefaultOutputDevice);
    if (inputChanged)
        tell(kAudioHardwarePropertyDefaultInputDevice);
}

} // namespace coreaudio
