#pragma once
// Rate and channel conversion between two canonical formats for a unit that pulls its input.
// prime() fills once at the largest size so that rendering allocates nothing afterwards.

#include <AudioToolbox/AudioConverter.h>
#include <AudioUnit/AUComponent.h>

namespace audiounit
{

class PullConverter
{
public:
    // Pulls `frames` frames of the source format into `list` (one buffer per channel).
    using Pull = OSStatus (*)(void* context, UInt32 frames, AudioBufferList*& list);

    ~PullConverter() { dispose(); }
    // Control thread. Returns the converter's status (-10868 for formats it cannot convert).
    OSStatus configure(const AudioStreamBasicDescription& source,
        const AudioStreamBasicDescription& destination, UInt32 maxOutputFrames, UInt32 maxInputFrames,
        UInt32 quality);
    void dispose();
    bool active() const { return m_converter != nullptr; }
    void reset();
    // Render thread.
    OSStatus fill(Pull pull, void* context, UInt32 frames, AudioBufferList& out);

private:
    static OSStatus input(AudioConverterRef, UInt32* packets, AudioBufferList* list,
        AudioStreamPacketDescription**, void* user);
    AudioConverterRef m_converter = nullptr;
    Pull m_pull = nullptr;
    void* m_context = nullptr;
    UInt32 m_maxInputFrames = 0;
    UInt32 m_channels = 0;
};

} // namespace audiounit
