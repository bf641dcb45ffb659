// The system's MIDI endpoints as port dictionaries with display names.

#include "QZMIDIPortLists.h"

#include "QZCSConfiguration.h"

#include <CoreFoundation/CFStringUTF8.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// Endpoints whose driver owner equals this string are left out of both lists.
const char* const kQZInterApplicationDriverOwner = "com.vardane.VardaneMIDIIACDriver";

namespace
{

// The library's log, on stderr as the platform's log call writes it.
void logEndpointError(const char* format, MIDIEndpointRef endpoint, OSStatus error)
{
    // The casts fix what a format must contain: a %p for the endpoint, then a %ld for the error.
    std::fprintf(stderr, format, reinterpret_cast<void*>(std::uintptr_t(endpoint)), long(error));
    std::fputc('\n', stderr);
}

// A null object, a missing property and an empty value all come back as an empty string, which
// callers read as having no name.
std::string stringProperty(CFStringRef property, MIDIObjectRef object)
{
    if (!object)
        return {};
    CFStringRef value = nullptr;
    if (MIDIObjectGetStringProperty(object, property, &value) != 0 || !value)
        return {};
    // Owns the reference the property call handed over, so it is released on return.
    CFScoped<CFStringRef> held(value);
    return rurize::utf8Of(value);
}

bool isOffline(MIDIObjectRef object)
{
    SInt32 offline = 0;
    // An object whose property cannot be read counts as online.
    return MIDIObjectGetIntegerProperty(object, kMIDIPropertyOffline, &offline) == 0 && offline != 0;
}

void setInt32(CFMutableDictionaryRef dictionary, CFStringRef key, SInt32 value)
{
    CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    // The dictionary retains the number, so the local reference can end here.
    CFDictionarySetValue(dictionary, key, number.get());
}

// The device an external object stands for: a device itself, an entity's device, an endpoint's
// entity's device; 0 for objects that are not external.
MIDIDeviceRef externalDeviceOf(MIDIObjectRef object, MIDIObjectType type)
{
    // Tested first so that internal objects are turned away before any call to MIDI.
    if (!(type & kMIDIObjectType_ExternalMask))
        return 0;
    switch (type) {
    case kMIDIObjectType_ExternalDevice:
        return object;
    case kMIDIObjectType_ExternalEntity: {
        MIDIDeviceRef device = 0;
        return MIDIEntityGetDevice(object, &device) == 0 ? device : 0;
    }
    case kMIDIObjectType_ExternalSource:
    case kMIDIObjectType_ExternalDestination: {
        MIDIEntityRef entity = 0;
        MIDIDeviceRef device = 0;
        // An endpoint reaches its device in two steps, through its entity, and a failure in either
        // gives 0.
        if (MIDIEndpointGetEntity(object, &entity) != 0 || !entity
            || MIDIEntityGetDevice(entity, &device) != 0)
            return 0;
        return device;
    }
    default:
        return 0;
    }
}

} // namespace

QZMIDIPortLists::~QZMIDIPortLists()
{
    invalidateLists();
}

// The lists are built on first request and reused until something invalidates them. The caller
// gets its own array, but the copy is shallow: the dictionaries in it are shared, so a later
// rebuild of the names also shows in arrays handed out earlier.
CFScoped<CFArrayRef> QZMIDIPortLists::inputPorts()
{
    if (!m_inputs)
        rebuildLists();
    return CFScoped<CFArrayRef>(CFArrayCreateCopy(nullptr, m_inputs));
}

CFScoped<CFArrayRef> QZMIDIPortLists::outputPorts()
{
    // One rebuild fills both directions, so asking for inputs first has already prepared this
    // list.
    if (!m_outputs)
        rebuildLists();
    return CFScoped<CFArrayRef>(CFArrayCreateCopy(nullptr, m_outputs));
}

// Changes the names alone, so the entries stay and are renamed in place.
void QZMIDIPortLists::setIncludeConnectedDeviceNames(bool include)
{
    if (include == m_includeConnectedNames)
        return;
    m_includeConnectedNames = include;
    rebuildNames();
}

// Changes which ports belong, so the lists are discarded, and the next request builds them under
// the new setting.
void QZMIDIPortLists::setIncludeOfflinePorts(bool include)
{
    if (include == m_includeOfflinePorts)
        return;
    invalidateLists();
    m_includeOfflinePorts = include;
}

void QZMIDIPortLists::invalidateLists()
{
    if (m_inputs)
        CFRelease(m_inputs);
    if (m_outputs)
        CFRelease(m_outputs);
    // Null marks a list as not built; without this the next request would use a released array.
    m_inputs = nullptr;
    m_outputs = nullptr;
}

void QZMIDIPortLists::rebuildLists()
{
    invalidateLists();
    m_inputs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    m_outputs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (ItemCount i = 0, n = MIDIGetNumberOfSources(); i < n; ++i)
        addEndpoint(MIDIGetSource(i), m_inputs);
    for (ItemCount i = 0, n = MIDIGetNumberOfDestinations(); i < n; ++i)
        addEndpoint(MIDIGetDestination(i), m_outputs);
    // Adds the endpoints of offline devices by walking device, entity and endpoint. Devices that
    // are online are skipped here, since the loops above cover their endpoints.
    if (m_includeOfflinePorts) {
        for (ItemCount d = 0, devices = MIDIGetNumberOfDevices(); d < devices; ++d) {
            const MIDIDeviceRef device = MIDIGetDevice(d);
            if (!isOffline(device))
                continue;
            for (ItemCount e = 0, entities = MIDIDeviceGetNumberOfEntities(device); e < entities; ++e) {
                const MIDIEntityRef entity = MIDIDeviceGetEntity(device, e);
                for (ItemCount s = 0, n = MIDIEntityGetNumberOfSources(entity); s < n; ++s)
                    addEndpoint(MIDIEntityGetSource(entity, s), m_inputs);
                for (ItemCount s = 0, n = MIDIEntityGetNumberOfDestinations(entity); s < n; ++s)
                    addEndpoint(MIDIEntityGetDestination(entity, s), m_outputs);
            }
        }
    }
    // Names come last because they are looked up through the unique IDs stored in the finished
    // entries.
    rebuildNames();
}

// Returns a new dictionary that the caller must release, or null for an endpoint that is not to be
// listed. The name is not set here.
CFMutableDictionaryRef QZMIDIPortLists::createEndpointEntry(MIDIEndpointRef endpoint) const
{
    if (stringProperty(kMIDIPropertyDriverOwner, endpoint) == kQZInterApplicationDriverOwner)
        return nullptr;
    SInt32 uniqueID = 0;
    // An entry without an ID would be of no use, since the naming step finds the endpoint again by
    // that ID.
    if (OSStatus error = MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyUniqueID, &uniqueID);
        error != 0) {
        logEndpointError("endpoint %p does not have a unique ID! (error %ld)", endpoint, error);
        return nullptr;
    }
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    setInt32(entry, QZPortUniqueIDKey, uniqueID);
    // The device ID is optional: a port without a device is still listed, just without this key.
    if (const MIDIDeviceRef device = deviceForEndpoint(endpoint)) {
        SInt32 deviceID = 0;
        if (MIDIObjectGetIntegerProperty(device, kMIDIPropertyUniqueID, &deviceID) == 0)
            setInt32(entry, QZPortDeviceUniqueIDKey, deviceID);
    }
    // The key is written for offline ports alone, so its absence means that the port is active.
    if (isOffline(endpoint))
        CFDictionarySetValue(entry, QZPortInactiveKey, kCFBooleanTrue);
    return entry;
}

// The array retains the entry, and the local reference is released on return.
void QZMIDIPortLists::addEndpoint(MIDIEndpointRef endpoint, CFMutableArrayRef list) const
{
    CFScoped<CFMutableDictionaryRef> entry(createEndpointEntry(endpoint));
    if (entry)
        CFArrayAppendValue(list, entry.get());
}

void QZMIDIPortLists::rebuildNames()
{
    if (m_inputs)
        rebuildNamesInList(m_inputs);
    if (m_outputs)
        rebuildNamesInList(m_outputs);
}

void QZMIDIPortLists::rebuildNamesInList(CFMutableArrayRef list) const
{
    // The array gives out const pointers, but the entries were created mutable, so casting that
    // away is allowed.
    for (CFIndex i = 0, n = CFArrayGetCount(list); i < n; ++i)
        fillInEndpointName(
            static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, i))));
}

// Entries store an ID, not an endpoint, so the endpoint is looked up on each pass. If it has gone
// or has no name, the ID itself becomes the name, for example "1234".
void QZMIDIPortLists::fillInEndpointName(CFMutableDictionaryRef entry) const
{
    SInt32 uniqueID = 0;
    if (auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, QZPortUniqueIDKey)))
        CFNumberGetValue(number, kCFNumberSInt32Type, &uniqueID);
    MIDIObjectRef object = 0;
    MIDIObjectType type = kMIDIObjectType_Other;
    std::string name;
    if (MIDIObjectFindByUniqueID(uniqueID, &object, &type) == 0 && object)
        name = nameForEndpoint(object);
    if (name.empty())
        name = std::to_string(uniqueID);
    CFScoped<CFStringRef> text(rurize::createCFStringFromUTF8(name));
    // If the text cannot be made into a string, a name set earlier stays in place.
    if (text)
        CFDictionarySetValue(entry, QZPortNameKey, text.get());
}

// Builds the name from up to three parts. Port "Out 1" on device "Box", wired to an external
// "Synth", becomes "Box - Out 1 (Synth)", or "Box - Out 1" with connected names switched off. An
// endpoint without a name of its own gives an empty result, even if its device has one.
std::string QZMIDIPortLists::nameForEndpoint(MIDIEndpointRef endpoint) const
{
    std::string name = namePropertyForObject(endpoint);
    if (name.empty())
        return name;
    if (const std::string deviceName = namePropertyForObject(deviceForEndpoint(endpoint));
        !deviceName.empty())
        name = deviceName + " - " + name;
    if (!m_includeConnectedNames)
        return name;
    CFDataRef data = nullptr;
    if (MIDIObjectGetDataProperty(endpoint, kMIDIPropertyConnectionUniqueID, &data) != 0 || !data)
        return name;
    CFScoped<CFDataRef> held(data);
    const CFIndex count = CFDataGetLength(data) / CFIndex(sizeof(MIDIUniqueID));
    const UInt8* bytes = CFDataGetBytePtr(data);
    // The first connection with a named external device supplies the suffix. IDs that no longer
    // resolve, and objects that are not external, are passed over.
    for (CFIndex i = 0; i < count; ++i) {
        MIDIUniqueID id = 0;
        std::memcpy(&id, bytes + i * CFIndex(sizeof id), sizeof id);
        MIDIObjectRef connected = 0;
        MIDIObjectType type = kMIDIObjectType_Other;
        if (MIDIObjectFindByUniqueID(id, &connected, &type) != 0 || !connected)
            continue;
        if (const std::string connectedName = namePropertyForObject(externalDeviceOf(connected, type));
            !connectedName.empty())
            return name + " (" + connectedName + ")";
    }
    return name;
}

// Returning 0 is an ordinary outcome for the callers: the device name is then empty and the device
// ID is left out.
MIDIDeviceRef QZMIDIPortLists::deviceForEndpoint(MIDIEndpointRef endpoint) const
{
    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    OSStatus error = MIDIEndpointGetEntity(endpoint, &entity);
    // A call that succeeds without an entity is given an error code, so the device lookup is
    // skipped and the log shows a reason.
    if (error == 0 && !entity)
        error = kMIDIObjectNotFound;
    if (error == 0)
        error = MIDIEntityGetDevice(entity, &device);
    if (error != 0 || !device) {
        logEndpointError("cannot determine device for endpoint %p (error %ld)", endpoint, error);
        return 0;
    }
    return device;
}

std::string QZMIDIPortLists::namePropertyForObject(MIDIObjectRef object) const
{
    return stringProperty(kMIDIPropertyName, object);
}
