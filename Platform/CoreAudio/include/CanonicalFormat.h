#pragma once
// The canonical stream format of audio units: 32-bit native float, one buffer per channel.

#include <CoreAudio/CoreAudioTypes.h>

inline AudioStreamBasicDescription canonicalAudioUnitFormat(Float64 sampleRate, UInt32 channels)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsAudioUnitCanonical;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}
