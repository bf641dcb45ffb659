// The older property calls (AudioHardware…, AudioDevice…, AudioStream…) over the object calls.
// An older listener is called through an adapter registered as an object listener; the typed
// tables below find the adapters again when the older remove call names the procedure.

#include <CoreAudio/AudioHardware.h>

#include "DeviceRegistry.h"

#include <memory>
#include <mutex>
#include <vector>

namespace
{

// One older registration: what it was added with, and the procedure it calls. It is the client
// data of the object listener that calls it, so it lives until that listener is removed.
template <class Proc> struct LegacyListener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    Proc proc;
    void* client;
};

template <class Proc> class LegacyListenerTable
{
public:
    using Entry = LegacyListener<Proc>;

    Entry* add(const Entry& listener)
    {
        auto entry = std::make_unique<Entry>(listener);
        Entry* added = entry.get();
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        return added;
    }

    // Takes out the registrations of proc on the object and selector (and the scope, when asked);
    // the caller removes their object listeners before they are freed.
    std::vector<std::unique_ptr<Entry>> take(
        AudioObjectID object, const AudioObjectPropertyAddress& a, bool matchScope, Proc proc)
    {
        std::vector<std::unique_ptr<Entry>> taken;
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const Entry& e = **it;
            if (e.object == object && e.address.mSelector == a.mSelector
                && (!matchScope || e.address.mScope == a.mScope) && e.proc == proc) {
                taken.push_back(std::move(*it));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    // A registration whose object listener could not be added.
    void drop(const Entry* entry)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const auto& e) { return e.get() == entry; });
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

using HardwareListener = LegacyListener<AudioHardwarePropertyListenerProc>;
using DeviceListener = LegacyListener<AudioDevicePropertyListenerProc>;

// Live for the whole process, as the notification thread does.
LegacyListenerTable<AudioHardwarePropertyListenerProc>& hardwareListeners()
{
    static auto* table = new LegacyListenerTable<AudioHardwarePropertyListenerProc>;
    return *table;
}
LegacyListenerTable<AudioDevicePropertyListenerProc>& deviceListeners()
{
    static auto* table = new LegacyListenerTable<AudioDevicePropertyListenerProc>;
    return *table;
}

OSStatus callHardwareListener(
    AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client)
{
    const auto* l = static_cast<const HardwareListener*>(client);
    for (UInt32 i = 0; i < count; ++i)
        l->proc(addresses[i].mSelector, l->client);
    return noErr;
}

OSStatus callDeviceListener(
    AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client)
{
    const auto* l = static_cast<const DeviceListener*>(client);
    for (UInt32 i = 0; i < count; ++i) {
        // A change of every scope (an overload) comes in the direction the listener asked for.
        const AudioObjectPropertyScope scope = addresses[i].mScope == kAudioObjectPropertyScopeWildcard
            ? l->address.mScope
            : addresses[i].mScope;
        l->proc(object, addresses[i].mElement, scope == kAudioObjectPropertyScopeInput,
            addresses[i].mSelector, l->client);
    }
    return noErr;
}

// Adds the object listener that calls an older listener; the table keeps the adapter.
template <class Proc>
OSStatus addLegacyListener(LegacyListenerTable<Proc>& table, AudioObjectPropertyListenerProc call,
    const LegacyListener<Proc>& listener)
{
    LegacyListener<Proc>* adapter = table.add(listener);
    const OSStatus status = AudioObjectAddPropertyListener(listener.object, &listener.address, call, adapter);
    if (status != noErr)
        table.drop(adapter);
    return status;
}

// Removes every registration of proc on the object and selector; an error when there was none.
template <class Proc>
OSStatus removeLegacyListeners(LegacyListenerTable<Proc>& table, AudioObjectPropertyListenerProc call,
    AudioObjectID object, const AudioObjectPropertyAddress& a, bool matchScope, Proc proc)
{
    const auto taken = table.take(object, a, matchScope, proc);
    for (const auto& adapter : taken)
        AudioObjectRemovePropertyListener(object, &adapter->address, call, adapter.get());
    return taken.empty() ? OSStatus(kAudioHardwareIllegalOperationError) : OSStatus(noErr);
}

AudioObjectPropertyAddress deviceAddress(UInt32 channel, Boolean isInput, AudioDevicePropertyID id)
{
    return { id, isInput ? UInt32(kAudioObjectPropertyScopeInput) : UInt32(kAudioObjectPropertyScopeOutput),
        channel };
}

AudioObjectPropertyAddress hardwareAddress(AudioHardwarePropertyID id)
{
    return { id, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
}

// Size and settability, as the older …GetPropertyInfo calls answer them.
OSStatus propertyInfo(
    AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32* outSize, Boolean* outWritable)
{
    UInt32 size = 0;
    if (OSStatus s = AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, &size); s != noErr)
        return s;
    if (outSize)
        *outSize = size;
    if (outWritable)
        AudioObjectIsPropertySettable(object, &a, outWritable);
    return noErr;
}

} // namespace

extern "C" {

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    return propertyInfo(kAudioObjectSystemObject, hardwareAddress(id), outSize, outWritable);
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID id, UInt32* ioSize, void* out)
{
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, ioSize, out);
}

OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID id, UInt32 size, const void* data)
{
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, size, data);
}

OSStatus AudioHardwareAddPropertyListener(
    AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc, void* client)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    return addLegacyListener(hardwareListeners(), callHardwareListener,
        { kAudioObjectSystemObject, hardwareAddress(id), proc, client });
}

OSStatus AudioHardwareRemovePropertyListener(
    AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc)
{
    return removeLegacyListeners(hardwareListeners(), callHardwareListener, kAudioObjectSystemObject,
        hardwareAddress(id), false, proc);
}

OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    return propertyInfo(device, deviceAddress(channel, isInput, id), outSize, outWritable);
}

OSStatus AudioDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    return AudioObjectGetPropertyData(device, &a, 0, nullptr, ioSize, out);
}

OSStatus AudioDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp*, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, UInt32 size, const void* data)
{
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    return AudioObjectSetPropertyData(device, &a, 0, nullptr, size, data);
}

OSStatus AudioDeviceAddPropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc, void* client)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    if (!coreaudio::findDevice(device))
        return kAudioHardwareBadDeviceError;
    return addLegacyListener(
        deviceListeners(), callDeviceListener, { device, deviceAddress(channel, isInput, id), proc, client });
}

OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc)
{
    return removeLegacyListeners(
        deviceListeners(), callDeviceListener, device, deviceAddress(channel, isInput, id), true, proc);
}

OSStatus AudioStreamGetProperty(
    AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    const AudioObjectPropertyAddress a { id, kAudioObjectPropertyScopeGlobal, channel };
    return AudioObjectGetPropertyData(stream, &a, 0, nullptr, ioSize, out);
}

} // extern "C"
