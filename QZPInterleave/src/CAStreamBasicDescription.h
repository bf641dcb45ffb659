#pragma once
// A stream format record with every field zero until set.

#include <CoreAudio/CoreAudioTypes.h>

class CAStreamBasicDescription : public AudioStreamBasicDescription
{
public:
    CAStreamBasicDescription()
        : AudioStreamBasicDescription {}
    {
    }
    explicit CAStreamBasicDescription(const AudioStreamBasicDescription& desc)
        : AudioStreamBasicDescription(desc)
    {
    }

    bool IsPCM() const { return mFormatID == kAudioFormatLinearPCM; }
    bool IsInterleaved() const { return !IsPCM() || !(mFormatFlags & kAudioFormatFlagIsNonInterleaved); }
    // Buffers a list of this format has: one per channel when non-interleaved, else one.
    UInt32 NumberChannelStreams() const { return IsInterleaved() ? 1 : mChannelsPerFrame; }
    UInt32 NumberInterleavedChannels() const { return IsInterleaved() ? mChannelsPerFrame : 1; }
};
