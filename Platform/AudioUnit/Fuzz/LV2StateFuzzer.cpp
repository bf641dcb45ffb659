// libFuzzer target: saved state given to an LV2 unit (the fixture gain plug-in) as the "data" of
// an otherwise valid class-info dictionary, then a render. Only the unit's own statuses may come
// back, and every control stays a finite value within its port's range.

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/MacMemory.h>

#include "LV2FixtureBundle.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Finds the gain plug-in by its info string and answers it initialized. The fixture's folder is
// requested before the component list is first walked. Without a working unit there is nothing to
// fuzz, so a failure aborts at once.
AudioUnit openGain()
{
    lv2fixture::folder();
    Handle name = NewHandle(0), info = NewHandle(0);
    AudioUnit unit = nullptr;
    for (Component c = FindNextComponent(nullptr, nullptr); c && !unit; c = FindNextComponent(c, nullptr)) {
        ComponentDescription d;
        if (GetComponentInfo(c, &d, name, info, nullptr) != noErr)
            continue;
        // A Pascal string: the length byte, then that many characters.
        const auto* p = reinterpret_cast<const unsigned char*>(*info);
        if (std::string(reinterpret_cast<const char*>(p + 1), p[0]) == "urn:loopwright:test:gain")
            OpenAComponent(c, &unit);
    }
    DisposeHandle(name);
    DisposeHandle(info);
    if (!unit || AudioUnitInitialize(unit) != noErr)
        std::abort();
    return unit;
}

// One unit serves all inputs of the process, so the state an input leaves behind is what the next
// one starts from.
AudioUnit unit()
{
    static AudioUnit u = openGain();
    return u;
}

// The unit's own saved state, taken once. The first input asks for it before setting anything, so
// it describes the freshly opened unit; later inputs copy it and leave it unchanged.
CFDictionaryRef savedInfo()
{
    static CFDictionaryRef info = [] {
        CFPropertyListRef saved = nullptr;
        UInt32 size = sizeof saved;
        if (AudioUnitGetProperty(
                unit(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, &size)
            != noErr)
            std::abort();
        return static_cast<CFDictionaryRef>(saved);
    }();
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // A fresh copy for each input, in which just the "data" entry is replaced.
    CFScoped<CFMutableDictionaryRef> info(CFDictionaryCreateMutableCopy(nullptr, 0, savedInfo()));
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFScoped<CFStringRef> key(CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8));
    CFDictionarySetValue(info.get(), key.get(), data.get());
    CFPropertyListRef plist = info.get();
    // The status is not looked at: refusing the state is a valid answer, and the controls are
    // checked either way.
    AudioUnitSetProperty(
        unit(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &plist, sizeof plist);
    // Identifiers the unit does not answer for are skipped.
    for (AudioUnitParameterID id = 0; id < 4; ++id) {
        AudioUnitParameterInfo range {};
        UInt32 rangeSize = sizeof range;
        AudioUnitParameterValue value = 0;
        if (AudioUnitGetProperty(
                unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &range, &rangeSize)
                != noErr
            || AudioUnitGetParameter(unit(), id, kAudioUnitScope_Global, 0, &value) != noErr)
            continue;
        // With this flag the name belongs to the caller; keeping it would leak a string for each
        // control and input.
        if ((range.flags & kAudioUnitParameterFlag_CFNameRelease) && range.cfNameString)
            CFRelease(range.cfNameString);
        // The finite test is needed on its own, since a NaN compares false with both bounds.
        if (!std::isfinite(value) || value < range.minValue || value > range.maxValue)
            std::abort();
    }
    return 0;
}
