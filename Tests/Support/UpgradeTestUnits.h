#pragma once
// Effect units in the current layouts of the maker's own effects (type 'aufx', manufacturer
// 'KVRO', one subtype per effect), and one unit of another manufacturer, for the tests and
// benchmarks of the parameter upgrades. Parameter i of a maker's unit has ID i, the name
// "<subtype>:<i>", range 0 to 100 + i and default 10 + i; parameter 4 is expert-mode. The
// other manufacturer's unit lists IDs 100, 110, … and refuses any class info. The maker's units
// answer the private reset (45679, 4 bytes, counted) and the MIDI-range conversion (45681:
// element e, a 4-byte float v in and 2·v + e out). Main thread.

#include <AUEffectBase.h>

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/AudioUnitProperties.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lwtest
{

inline constexpr OSType kUpgradeManufacturer = 'KVRO';
inline constexpr OSType kOtherManufacturer = 'lwto';
inline constexpr OSType kOtherSubtype = 'grow';
inline constexpr UInt32 kOtherParameterCount = 6;
inline constexpr AudioUnitPropertyID kPrivateResetProperty = 45679;
inline constexpr AudioUnitPropertyID kMIDIRangeConversionProperty = 45681;
inline constexpr AudioUnitParameterID kExpertParameter = 4;

struct UpgradeUnitLayout {
    OSType subtype;
    UInt32 parameterCount;
};

// The current parameter count of each of the maker's effects.
inline constexpr UpgradeUnitLayout kUpgradeUnitLayouts[] = {
    { 147, 22 },
    { 148, 22 },
    { 151, 20 },
    { 152, 18 },
    { 154, 23 },
    { 162, 30 },
    { 181, 19 },
    { 185, 8 },
    { 191, 10 },
    { 194, 57 },
    { 196, 7 },
    { 231, 84 },
    { 236, 56 },
    { 239, 1 },
    { 240, 22 },
    { 243, 56 },
    { 246, 32 },
    { 253, 11 },
};

inline std::atomic<int>& upgradeUnitResets()
{
    static std::atomic<int> resets { 0 };
    return resets;
}

// The value the maker's units give for v stored in the MIDI range, for parameter key element.
inline float convertedFromMIDIRange(float v, UInt32 element)
{
    return v * 2.0f + float(element);
}

class UpgradeTestUnit : public AUEffectBase
{
public:
    explicit UpgradeTestUnit(ComponentInstance instance)
        : AUEffectBase(instance)
    {
        ComponentDescription d {};
        GetComponentInfo(GetComponentFromInstance(instance), &d, nullptr, nullptr, nullptr);
        m_subtype = d.componentSubType;
        m_other = d.componentManufacturer != kUpgradeManufacturer;
        UInt32 count = m_other ? kOtherParameterCount : 0;
        for (const UpgradeUnitLayout& layout : kUpgradeUnitLayouts)
            if (!m_other && layout.subtype == m_subtype)
                count = layout.parameterCount;
        for (UInt32 i = 0; i < count; ++i) {
            m_ids.push_back(m_other ? 100 + 10 * i : i);
            GetElement(kAudioUnitScope_Global, 0).SetParameter(m_ids.back(), defaultOf(i));
        }
    }
    static Float32 defaultOf(UInt32 index) { return 10.0f + Float32(index); }

    OSStatus ListParameters(AudioUnitScope scope, AudioUnitParameterID* outIDs, UInt32& outCount) override
    {
        outCount = scope == kAudioUnitScope_Global ? UInt32(m_ids.size()) : 0;
        if (outIDs && outCount)
            std::memcpy(outIDs, m_ids.data(), m_ids.size() * sizeof(AudioUnitParameterID));
        return noErr;
    }
    OSStatus DescribeParameter(AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        for (UInt32 i = 0; i < m_ids.size(); ++i) {
            if (m_ids[i] != id)
                continue;
            info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
            if (!m_other && id == kExpertParameter)
                info.flags |= kAudioUnitParameterFlag_ExpertMode;
            info.minValue = 0.0f;
            info.maxValue = 100.0f + Float32(i);
            info.defaultValue = defaultOf(i);
            info.unit = kAudioUnitParameterUnit_Generic;
            const std::string name = m_other ? "Other:" + std::to_string(i)
                                             : std::to_string(m_subtype) + ":" + std::to_string(i);
            std::snprintf(info.name, sizeof info.name, "%s", name.c_str());
            return noErr;
        }
        return kAudioUnitErr_InvalidParameter;
    }
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override
    {
        if (!m_other && (id == kPrivateResetProperty || id == kMIDIRangeConversionProperty)) {
            outSize = 4;
            outWritable = id == kPrivateResetProperty;
            return noErr;
        }
        return AUEffectBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
    }
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override
    {
        if (!m_other && id == kMIDIRangeConversionProperty) {
            Float32 value = 0.0f; // in and out
            std::memcpy(&value, data, sizeof value);
            value = convertedFromMIDIRange(value, element);
            std::memcpy(data, &value, sizeof value);
            return noErr;
        }
        return AUEffectBase::GetProperty(id, scope, element, data);
    }
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override
    {
        if (!m_other && id == kPrivateResetProperty) {
            if (size != 4)
                return kAudioUnitErr_InvalidPropertyValue;
            ++upgradeUnitResets();
            return noErr;
        }
        return AUEffectBase::SetProperty(id, scope, element, data, size);
    }
    OSStatus ApplyClassInfo(CFPropertyListRef info) override
    {
        if (m_other)
            return kAudioUnitErr_InvalidPropertyValue;
        return AUEffectBase::ApplyClassInfo(info);
    }

private:
    OSType m_subtype = 0;
    bool m_other = false;
    std::vector<AudioUnitParameterID> m_ids;
};

// Registers every unit once; answers the description of subtype (of the maker, or of the other
// manufacturer for kOtherSubtype).
inline ComponentDescription upgradeTestUnit(OSType subtype)
{
    static const bool registered = [] {
        for (const UpgradeUnitLayout& layout : kUpgradeUnitLayouts) {
            const ComponentDescription d { kAudioUnitType_Effect, layout.subtype, kUpgradeManufacturer, 0,
                0 };
            RegisterComponentWithNames(&d, AUEntry<UpgradeTestUnit>, "Test: upgraded effect", "");
        }
        const ComponentDescription other { kAudioUnitType_Effect, kOtherSubtype, kOtherManufacturer, 0, 0 };
        RegisterComponentWithNames(&other, AUEntry<UpgradeTestUnit>, "Test: grown effect", "");
        return true;
    }();
    (void)registered;
    return { kAudioUnitType_Effect, subtype,
        subtype == kOtherSubtype ? kOtherManufacturer : kUpgradeManufacturer, 0, 0 };
}

} // namespace lwtest
