// The platform's own units, registered with the Component Manager before its first use.
// Third-party effects (LV2 plug-ins, LV2Units.cpp) are registered beside them from a scan, before
// the first search that may match one.

#include "ComponentInternal.h"
#include "SystemUnit.h"

#include <AudioUnit/PulledOutputUnit.h>

namespace componentinternal
{

const BuiltIn* builtInComponents(size_t& count)
{
    using namespace audiounit;
    static const BuiltIn kUnits[] = {
        { { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 },
            defaultOutputEntry, "DefaultOutputUnit", "Plays to the default output device" },
        { { kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_System, 0, 0 },
            halOutputEntry, "HALOutput", "Plays to the device set as its current device" },
        { { kAudioUnitType_Output, kAudioUnitSubType_GenericOutput, kAudioUnitManufacturer_System, 0, 0 },
            genericOutputEntry, "GenericOutput", "Rendered by pulling it" },
        { { kAudioUnitType_Output, kAudioUnitSubType_PulledOutput, kAudioUnitManufacturer_System, 0, 0 },
            pulledOutputEntry, "PulledOutput", "Rendered by the caller that takes its output" },
        { { kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer, kAudioUnitManufacturer_System, 0, 0 },
            matrixMixerEntry, "MatrixMixer", "Mixes any input channel to any output channel" },
        { { kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter, kAudioUnitManufacturer_System, 0,
              0 },
            converterEntry, "AUConverter", "Converts sample rate and channel count" },
    };
    count = sizeof kUnits / sizeof kUnits[0];
    return kUnits;
}

} // namespace componentinternal
