/*
 * A test hands over a table, which is stored under its subtype before a unit of that subtype is
 * opened. Opening looks the table up, fills the instance's values with the defaults and keeps a
 * pointer to the table. Property reads answer from the table and parameter calls from the
 * instance's values. Each property read runs in two steps: the size step decides whether the
 * property exists and the element is valid, then the read step fills the caller's buffer without
 * checking again.
 */
#pragma once
// Effect units made of a table, for the tests of editors and their hosts: parameters of every
// kind (with value names, flags, ranges), and the editor properties a unit may publish (its
// Qt-editor property as raw bytes, its list of view components). Each registered subtype keeps
// its table; each opened instance keeps its own values. Main thread.

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lwtest
{

inline constexpr OSType kParameterUnitManufacturer = 'lwts';

// A parameter has no ID of its own: its position in the table is its ID, so reordering the table
// renumbers the parameters.
struct TestParameter {
    std::string name;
    AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic;
    Float32 minValue = 0, maxValue = 1, defaultValue = 0;
    UInt32 flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    std::vector<std::string> valueNames; // indexed parameters
};

struct ParameterUnitSpec {
    std::vector<TestParameter> parameters;
    std::vector<UInt8> cocoaView; // the Qt-editor property's bytes; empty: the unit has none
    std::vector<ComponentDescription> viewComponents; // empty: no view-component list
};

namespace parameterunit
{

// The instance borrows its table and owns its values. The values are sized at open, one for each
// parameter the table held then.
struct Instance {
    const ParameterUnitSpec* spec = nullptr;
    std::vector<Float32> values;
};

// A map, because its elements stay at the same address when other subtypes are added, and open
// instances hold pointers to them.
inline std::map<OSType, ParameterUnitSpec>& specs()
{
    static std::map<OSType, ParameterUnitSpec> table;
    return table;
}

// Gives the byte size of a property or the error that refuses it. The info and read selectors both
// start here, so they agree on what exists. With three parameters the list takes 12 bytes, four
// for each ID.
inline OSStatus propertySize(const Instance& u, UInt32 id, UInt32 element, UInt32& size)
{
    const auto& params = u.spec->parameters;
    switch (id) {
    case kAudioUnitProperty_ParameterList:
        size = UInt32(params.size() * sizeof(AudioUnitParameterID));
        return noErr;
    case kAudioUnitProperty_ParameterInfo:
        // For the per-parameter properties the element carries the parameter ID, which is checked
        // here as an index into the table.
        if (element >= params.size())
            return kAudioUnitErr_InvalidParameter;
        size = sizeof(AudioUnitParameterInfo);
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings:
        // A parameter without value names refuses the property rather than answering an empty
        // array.
        if (element >= params.size() || params[element].valueNames.empty())
            return kAudioUnitErr_InvalidPropertyValue;
        size = sizeof(CFArrayRef);
        return noErr;
    case kAudioUnitProperty_CocoaUI:
        if (u.spec->cocoaView.empty())
            return kAudioUnitErr_InvalidProperty;
        size = UInt32(u.spec->cocoaView.size());
        return noErr;
    case kAudioUnitProperty_GetUIComponentList:
        if (u.spec->viewComponents.empty())
            return kAudioUnitErr_InvalidProperty;
        size = UInt32(u.spec->viewComponents.size() * sizeof(ComponentDescription));
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Call only after propertySize has accepted the same id and element, and with room for the size it
// gave: the element is used as an index and out is written without a check.
inline OSStatus readProperty(const Instance& u, UInt32 id, UInt32 element, void* out)
{
    const auto& params = u.spec->parameters;
    switch (id) {
    case kAudioUnitProperty_ParameterList: {
        auto* ids = static_cast<AudioUnitParameterID*>(out);
        for (size_t i = 0; i < params.size(); ++i)
            ids[i] = AudioUnitParameterID(i);
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
        const TestParameter& p = params[element];
        AudioUnitParameterInfo info {};
        // The struct starts zeroed and one byte is held back, so a long name is cut but still ends
        // in a null. The full name travels in cfNameString.
        std::strncpy(info.name, p.name.c_str(), sizeof info.name - 1);
        info.unit = p.unit;
        info.minValue = p.minValue;
        info.maxValue = p.maxValue;
        info.defaultValue = p.defaultValue;
        // These two flags are added to the table's own: they tell the reader that cfNameString is
        // set and that the reader must release it. Each read therefore creates a new string.
        info.flags
            = p.flags | kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
        info.cfNameString = CFStringCreateWithCString(nullptr, p.name.c_str(), kCFStringEncodingUTF8);
        std::memcpy(out, &info, sizeof info);
        return noErr;
    }
    case kAudioUnitProperty_ParameterValueStrings: {
        std::vector<CFStringRef> names;
        for (const std::string& n : params[element].valueNames)
            names.push_back(CFStringCreateWithCString(nullptr, n.c_str(), kCFStringEncodingUTF8));
        CFArrayRef array = CFArrayCreate(nullptr, reinterpret_cast<const void**>(names.data()),
            CFIndex(names.size()), &kCFTypeArrayCallBacks);
        // The array retained the names when it was created, so the local references are given up
        // here. The array itself goes to the reader, who releases it.
        for (CFStringRef n : names)
            CFRelease(n);
        std::memcpy(out, &array, sizeof array);
        return noErr;
    }
    case kAudioUnitProperty_CocoaUI: {
        // Each read hands over retained references, which the reader releases.
        const size_t count = u.spec->cocoaView.size() / sizeof(void*);
        // The bytes are taken as a row of pointers and copied out one at a time, as a byte vector
        // promises no pointer type. Null entries are passed over. Only whole pointers count: 20
        // bytes give two with 8-byte pointers, and the last four are copied without a retain.
        for (size_t i = 0; i < count; ++i) {
            CFTypeRef ref = nullptr;
            std::memcpy(&ref, u.spec->cocoaView.data() + i * sizeof(void*), sizeof ref);
            if (ref)
                CFRetain(ref);
        }
        std::memcpy(out, u.spec->cocoaView.data(), u.spec->cocoaView.size());
        return noErr;
    }
    case kAudioUnitProperty_GetUIComponentList:
        std::memcpy(
            out, u.spec->viewComponents.data(), u.spec->viewComponents.size() * sizeof(ComponentDescription));
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

inline ComponentResult entry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    auto* u = reinterpret_cast<Instance*>(storage);
    switch (cp->what) {
    case kComponentOpenSelect: {
        auto ci = argument<ComponentInstance>(cp, 0);
        ComponentDescription d {};
        // One entry function serves every subtype, so the instance asks its own component which
        // subtype it is in order to find its table.
        GetComponentInfo(GetComponentFromInstance(ci), &d, nullptr, nullptr, nullptr);
        auto it = specs().find(d.componentSubType);
        if (it == specs().end())
            return badComponentSelector;
        auto* made = new Instance { &it->second, {} };
        for (const TestParameter& p : it->second.parameters)
            made->values.push_back(p.defaultValue);
        SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(made));
        return noErr;
    }
    case kComponentCloseSelect:
        delete u;
        return noErr;
    case kAudioUnitInitializeSelect:
    case kAudioUnitUninitializeSelect:
        return noErr;
    case kAudioUnitGetPropertyInfoSelect: {
        if (argument<UInt32>(cp, 2) != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        UInt32 size = 0;
        if (OSStatus s = propertySize(*u, argument<UInt32>(cp, 1), argument<UInt32>(cp, 3), size); s != noErr)
            return s;
        // Either output may be null when the caller wants only the other.
        if (auto* out = argument<UInt32*>(cp, 4))
            *out = size;
        // Nothing is writable, in keeping with the entry function, which handles no selector for
        // setting properties.
        if (auto* writable = argument<Boolean*>(cp, 5))
            *writable = false;
        return noErr;
    }
    case kAudioUnitGetPropertySelect: {
        if (argument<UInt32>(cp, 2) != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        const UInt32 id = argument<UInt32>(cp, 1), element = argument<UInt32>(cp, 3);
        UInt32 size = 0;
        if (OSStatus s = propertySize(*u, id, element, size); s != noErr)
            return s;
        void* out = argument<void*>(cp, 4);
        UInt32* ioSize = argument<UInt32*>(cp, 5);
        // A larger buffer is accepted, and ioSize is then lowered to the bytes really written. A
        // smaller one is refused before any reference is created or retained for the reader.
        if (!out || !ioSize || *ioSize < size)
            return kAudioUnitErr_InvalidPropertyValue;
        *ioSize = size;
        return readProperty(*u, id, element, out);
    }
    case kAudioUnitGetParameterSelect: {
        const UInt32 id = argument<UInt32>(cp, 1);
        auto* v = argument<Float32*>(cp, 4);
        // The limit is the number of values made at open, not the length of the current table.
        if (id >= u->values.size() || !v)
            return kAudioUnitErr_InvalidParameter;
        *v = u->values[id];
        return noErr;
    }
    case kAudioUnitSetParameterSelect: {
        const UInt32 id = argument<UInt32>(cp, 1);
        if (id >= u->values.size())
            return kAudioUnitErr_InvalidParameter;
        // Stored as given, without clamping to the parameter's range: 1.5 stays 1.5 in a range of
        // 0 to 1.
        u->values[id] = argument<float>(cp, 4);
        return noErr;
    }
    default:
        return badComponentSelector;
    }
}

} // namespace parameterunit

// Registers (once per subtype; a later call replaces the table) and opens an effect unit.
inline AudioUnit openParameterUnit(OSType subType, const ParameterUnitSpec& spec)
{
    auto& table = parameterunit::specs();
    // Has to be asked before the assignment below, because indexing the map inserts the subtype
    // and it would then look known every time.
    const bool known = table.count(subType) != 0;
    // Assigned in place, so instances of this subtype that are already open read their properties
    // from the new table while keeping their old values.
    table[subType] = spec;
    ComponentDescription d { kAudioUnitType_Effect, subType, kParameterUnitManufacturer, 0, 0 };
    if (!known)
        RegisterComponentWithNames(&d, parameterunit::entry, "Test: parameters", "");
    Component c = FindNextComponent(nullptr, &d);
    AudioUnit unit = nullptr;
    // Null covers both a component that was not found and one that failed to open. On success the
    // caller owns the instance and closes it.
    if (!c || OpenAComponent(c, &unit) != noErr)
        return nullptr;
    return unit;
}

// The Qt-editor property in its x86-64 layout: the library's location (a CFURLRef, may be null)
// followed by one CFStringRef per factory name (null entries stay null). The table keeps one
// reference to each for as long as the process runs.
inline std::vector<UInt8> cocoaViewProperty(CFURLRef location, const std::vector<const char*>& factoryNames)
{
    static auto* kept = new std::vector<const void*>; // reachable at the leak check, after static destructors
    // The location comes first, so factory name i sits at index i + 1. A location and two names
    // make three pointers, 24 bytes.
    std::vector<const void*> refs { location };
    for (const char* n : factoryNames) {
        refs.push_back(n ? CFStringCreateWithCString(nullptr, n, kCFStringEncodingUTF8) : nullptr);
        kept->push_back(refs.back());
    }
    std::vector<UInt8> bytes(refs.size() * sizeof(void*));
    std::memcpy(bytes.data(), refs.data(), bytes.size());
    return bytes;
}

} // namespace lwtest
