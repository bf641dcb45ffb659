#pragma once
// MIDI objects told by their names, for tests and benchmarks that find outside JACK clients'
// ports through the MIDI layer.

#include <CoreMIDI/CoreMIDI.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace lwtest
{

inline std::string midiNameOf(MIDIObjectRef object)
{
    CFStringRef value = nullptr;
    if (MIDIObjectGetStringProperty(object, kMIDIPropertyName, &value) != 0)
        return {};
    char text[512] = {};
    CFStringGetCString(value, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return text;
}

// The endpoint named name of the device named device, among the count() endpoints get(i) gives;
// waits up to ten seconds for the MIDI layer to see it.
inline MIDIEndpointRef waitForEndpoint(ItemCount (*count)(), MIDIEndpointRef (*get)(ItemCount),
    const std::string& name, const std::string& device)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (ItemCount i = 0; i < count(); ++i) {
            const MIDIEndpointRef endpoint = get(i);
            MIDIEntityRef entity = 0;
            MIDIDeviceRef owner = 0;
            MIDIEndpointGetEntity(endpoint, &entity);
            MIDIEntityGetDevice(entity, &owner);
            if (midiNameOf(endpoint) == name && midiNameOf(owner) == device)
                return endpoint;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error(device + "'s " + name + " never showed");
}

} // namespace lwtest
