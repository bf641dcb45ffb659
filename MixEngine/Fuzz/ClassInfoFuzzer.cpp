// libFuzzer target: saved unit state given to a unit. The first byte chooses the form: odd, the
// rest is a whole property list (XML or binary); even, the rest is the "data" blocks of an
// otherwise valid class-info dictionary. Only the unit's own statuses may come back.

#include "AUBase.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

namespace
{

class FuzzUnit : public AUBase
{
public:
    explicit FuzzUnit(ComponentInstance instance)
        : AUBase(instance, 2, 1, 1)
    {
    }
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
};

AudioUnit OpenUnit()
{
    static AudioUnit unit = [] {
        ComponentDescription d { 'aufx', 'fuzz', 'lwfz', 0, 0 };
        Component c = RegisterComponent(&d, AUEntry<FuzzUnit>, 1, nullptr, nullptr, nullptr);
        AudioUnit u = nullptr;
        OpenAComponent(c, &u);
        return u;
    }();
    return unit;
}

CFPropertyListRef WithData(const uint8_t* bytes, size_t size)
{
    CFPropertyListRef info = nullptr;
    UInt32 infoSize = sizeof info;
    AudioUnitGetProperty(
        OpenUnit(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &infoSize);
    CFScoped<CFPropertyListRef> own(info);
    CFMutableDictionaryRef copy
        = CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(info));
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFScoped<CFStringRef> key(CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8));
    CFDictionarySetValue(copy, key.get(), data.get());
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    CFScoped<CFPropertyListRef> info;
    if (bytes[0] & 1) {
        CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes + 1, CFIndex(size - 1)));
        info.reset(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
    } else {
        info.reset(WithData(bytes + 1, size - 1));
    }
    if (!info.get())
        return 0;
    CFPropertyListRef plist = info.get();
    AudioUnitSetProperty(
        OpenUnit(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &plist, sizeof plist);
    return 0;
}
