// libFuzzer target: a saved module state (a property list, XML or binary) made into a module and
// restored, and restored into a module of the engine's own level unit. Only QZError may come
// back.

#include "FuzzedDictionary.h"
#include "MixerAPI.h"
#include "QZError.h"
#include "QZModule.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    CFScoped<CFPropertyListRef> plist = FuzzedDictionary(bytes, size);
    if (!plist)
        return 0;
    auto state = static_cast<CFDictionaryRef>(plist.get());
    try {
        std::unique_ptr<QZModule> module(QZModule::CreateModuleFromState(nullptr, state, nullptr));
        module->RestoreState(state);
        CFScoped<CFMutableDictionaryRef> again(module->CopyState());
    } catch (const QZError&) {
    }
    // Whatever the description said, the values go to a unit that exists.
    try {
        ComponentDescription level {};
        QZGetPrivateAudioUnitDescription('vol ', &level);
        QZModule module;
        module.SetDescription(level);
        module.RestoreState(state);
    } catch (const QZError&) {
    }
    return 0;
}
