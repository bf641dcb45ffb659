#pragma once
// What the Component Manager keeps per instance, shared with the Audio Unit calls.

#include <AudioUnit/Components.h>
#include <CoreAudio/CoreAudioTypes.h>

using AudioUnitGetParameterProcInternal = OSStatus (*)(void*, UInt32, UInt32, UInt32, Float32*);
using AudioUnitSetParameterProcInternal = OSStatus (*)(void*, UInt32, UInt32, UInt32, Float32, UInt32);
using AudioUnitRenderProcInternal
    = OSStatus (*)(void*, UInt32*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*);

struct ComponentInstanceRecord {
    static constexpr UInt32 kMagic = 0x636F6D70; // 'comp'
    UInt32 magic = kMagic;
    Component component = nullptr;
    ComponentRoutineUPP entry = nullptr;
    Handle storage = nullptr;
    AudioUnitGetParameterProcInternal fastGetParameter = nullptr;
    AudioUnitSetParameterProcInternal fastSetParameter = nullptr;
    AudioUnitRenderProcInternal fastRender = nullptr;
};

namespace componentinternal
{
bool validInstance(ComponentInstance ci);
struct BuiltIn {
    ComponentDescription description;
    ComponentRoutineUPP entry;
    const char* name;
    const char* info;
};
// The platform's own units; the registry starts with them.
const BuiltIn* builtInComponents(size_t& count);
// Registers a component with an optional version record (0: none).
Component registerVersioned(const ComponentDescription* cd, ComponentRoutineUPP entry, const char* name,
    const char* info, UInt32 version);
// Registers every LV2 plug-in found (LV2_PATH honoured); called once, before the first search that
// may match one.
void registerPlugIns();
} // namespace componentinternal
