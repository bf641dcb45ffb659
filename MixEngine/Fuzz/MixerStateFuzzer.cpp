// libFuzzer target: a saved mix (a property list, XML or binary) rebuilt into a mixer on the null
// device and saved again. Only statuses may come back.

#include "FuzzedDictionary.h"
#include "MixerAPI.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const bool nullDevice = setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1) == 0;
    (void)nullDevice;
    CFScoped<CFPropertyListRef> plist = FuzzedDictionary(bytes, size);
    if (!plist)
        return 0;
    QZMixer* mixer = nullptr;
    if (QZMixerCreateFromState(static_cast<CFDictionaryRef>(plist.get()), &mixer) != 0)
        return 0;
    CFDictionaryRef again = nullptr;
    if (QZMixerCopyState(mixer, &again) == 0)
        CFRelease(again);
    QZMixerDestroy(mixer);
    return 0;
}
