/*
 * A single dispatch function serves every unit, so what tells units apart is data kept in two maps
 * keyed by type, subtype and manufacturer. Registry fills the maps and registers the codes. When a
 * unit is opened, the dispatcher asks the component for its codes, looks them up and copies the
 * result into per-instance storage. Later property calls read that copy, so the maps must hold
 * their final values before a unit is opened.
 */
#pragma once
// Effect units made of a channel table, registered under any codes a test names (the platform's
// own units among them), removed when the registry goes. Each answers the supported-channels
// property from its table; an absent table means the unit has no such property.

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreFoundation/CoreFoundation.h>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace effecttest
{

using Codes = std::tuple<OSType, OSType, OSType>;

// One map is shared by all sources that include this header. Entries outlast the Registry that
// wrote them, so add overwrites whatever an earlier test left under the same codes.
inline std::map<Codes, std::optional<std::vector<AUChannelInfo>>>& tables()
{
    static std::map<Codes, std::optional<std::vector<AUChannelInfo>>> made;
    return made;
}

// Units added with a state answer the class-information property: a dictionary they take back
// when it is set.
inline std::map<Codes, bool>& stateful()
{
    static std::map<Codes, bool> made;
    return made;
}

// Belongs to one open unit, from the open selector to the close selector. Two instances of the
// same component hold separate state, so setting one leaves the other alone.
struct Instance {
    std::optional<std::vector<AUChannelInfo>> table;
    bool hasState = false;
    CFPropertyListRef state = nullptr; // owned
};

inline ComponentResult entry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    auto* unit = reinterpret_cast<Instance*>(storage);
    switch (cp->what) {
    case kComponentOpenSelect: {
        auto ci = argument<ComponentInstance>(cp, 0);
        ComponentDescription d {};
        GetComponentInfo(GetComponentFromInstance(ci), &d, nullptr, nullptr, nullptr);
        const Codes codes { d.componentType, d.componentSubType, d.componentManufacturer };
        // Codes missing from the maps get default entries here: no table and no state.
        auto* made = new Instance { tables()[codes], stateful()[codes], nullptr };
        if (made->hasState) {
            const void* keys[] = { CFSTR("level") };
            const int level = 3;
            CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &level);
            const void* values[] = { number };
            made->state = CFDictionaryCreate(
                nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            // The dictionary's value callbacks retained the number, so the instance's reference to
            // the dictionary now keeps both alive. A fresh unit reports level 3 until a new state
            // is set.
            CFRelease(number);
        }
        SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(made));
        return noErr;
    }
    case kComponentCloseSelect:
        if (unit && unit->state)
            CFRelease(unit->state);
        delete unit;
        return noErr;
    case kAudioUnitInitializeSelect:
    case kAudioUnitUninitializeSelect:
        return noErr;
    case kAudioUnitGetPropertyInfoSelect: {
        // Without state, a class-information request falls through to the next test and is refused
        // there as an unknown property.
        if (argument<UInt32>(cp, 1) == kAudioUnitProperty_ClassInfo && unit->hasState) {
            if (auto* size = argument<UInt32*>(cp, 4))
                *size = sizeof(CFPropertyListRef);
            return noErr;
        }
        // A table that is present but empty passes this test and reports a size of 0, unlike an
        // absent one, which is an error.
        if (argument<UInt32>(cp, 1) != kAudioUnitProperty_SupportedNumChannels || !unit->table)
            return kAudioUnitErr_InvalidProperty;
        if (auto* size = argument<UInt32*>(cp, 4))
            *size = UInt32(unit->table->size() * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitGetPropertySelect: {
        if (argument<UInt32>(cp, 1) == kAudioUnitProperty_ClassInfo && unit->hasState) {
            // The caller receives its own reference and must release it.
            auto* out = argument<CFPropertyListRef*>(cp, 4);
            auto* size = argument<UInt32*>(cp, 5);
            if (!out || !size || *size < sizeof(CFPropertyListRef))
                return kAudioUnitErr_InvalidPropertyValue;
            *out = CFRetain(unit->state);
            *size = sizeof(CFPropertyListRef);
            return noErr;
        }
        if (argument<UInt32>(cp, 1) != kAudioUnitProperty_SupportedNumChannels || !unit->table)
            return kAudioUnitErr_InvalidProperty;
        auto* out = argument<AUChannelInfo*>(cp, 4);
        auto* size = argument<UInt32*>(cp, 5);
        const UInt32 bytes = UInt32(unit->table->size() * sizeof(AUChannelInfo));
        // With three entries of 4 bytes, a buffer of 8 is refused before anything is copied, while
        // one of 16 is accepted and its size set to 12.
        if (!size || *size < bytes)
            return kAudioUnitErr_InvalidPropertyValue;
        std::copy(unit->table->begin(), unit->table->end(), out);
        *size = bytes;
        return noErr;
    }
    case kAudioUnitSetPropertySelect: {
        if (argument<UInt32>(cp, 1) != kAudioUnitProperty_ClassInfo || !unit->hasState)
            return kAudioUnitErr_InvalidProperty;
        const auto* in = argument<const CFPropertyListRef*>(cp, 4);
        if (!in || !*in || argument<UInt32>(cp, 5) != sizeof(CFPropertyListRef))
            return kAudioUnitErr_InvalidPropertyValue;
        // Retain comes before release because the caller may pass back the very dictionary the
        // unit holds, whose last reference might otherwise go.
        CFRetain(*in);
        CFRelease(unit->state);
        unit->state = *in;
        return noErr;
    }
    default:
        return badComponentSelector;
    }
}

class Registry
{
public:
    ~Registry()
    {
        for (Component c : m_components)
            UnregisterComponent(c);
    }
    Component add(OSType type, OSType subtype, OSType maker, const char* name,
        std::optional<std::vector<AUChannelInfo>> table = std::nullopt, UInt32 version = 0x10000)
    {
        const ComponentDescription d { type, subtype, maker, 0, 0 };
        // Filled in place: moving a whole optional that may be empty makes GCC's optimiser warn of
        // reading the empty one's vector.
        stateful()[{ type, subtype, maker }] = false;
        auto& stored = tables()[{ type, subtype, maker }];
        // Clears a table left by an earlier registration, so adding the same codes without one
        // really gives a unit without the property.
        stored.reset();
        if (table)
            stored.emplace(std::move(*table));
        Component c = RegisterComponentWithVersion(&d, &entry, name, "", version);
        m_components.push_back(c);
        return c;
    }
    // A unit with a class-information state and no channel table.
    Component addWithState(OSType type, OSType subtype, OSType maker, const char* name)
    {
        // The flag is set after add, which resets it to false. Open the unit only once this has
        // returned, since instances copy the flag on opening.
        const Component c = add(type, subtype, maker, name);
        stateful()[{ type, subtype, maker }] = true;
        return c;
    }
    void remove(Component c)
    {
        UnregisterComponent(c);
        // Forgetting the component keeps the destructor from unregistering it a second time.
        std::erase(m_components, c);
    }

private:
    std::vector<Component> m_components;
};

} // namespace effecttest
