#pragma once
// loop::CEngineOutputBus: an output bus of the playback engine. So far its process-wide list of
// hardware output channel layouts, from which the engine sizes its main output bus; the list is
// changed only while engines are built or destroyed (control thread), so it takes no lock.

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

class CEngineOutputBus
{
public:
    // With the list empty: one 5.1 layout (six channels).
    static void ensureDefaultOutputChannelLayout();
    // Channels of the layout at index: 2 past the end, for stereo and for unknown tags; 6 for
    // 5.1; for a bitmap layout the highest channel it names (0b1011 gives 4).
    static std::uint32_t getOutputChannelLayoutChannelCount(std::uint32_t index);
    // The list then holds a copy of this layout alone, with its mNumberChannelDescriptions
    // descriptions (layout must hold that many).
    static void addOutputChannelLayout(const AudioChannelLayout& layout);
    static void freeOutputChannelLayouts();
    static std::uint32_t numberOfOutputChannelLayouts();
};

} // namespace loop
