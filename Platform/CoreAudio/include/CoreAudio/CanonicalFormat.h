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

// 32-bit native float, all channels in one buffer.
inline AudioStreamBasicDescription interleavedFloatFormat(Float64 sampleRate, UInt32 channels)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Field by field (rate, format, packet and frame sizes, channels, bits, flags); a field that is 0
// on either side matches anything.
inline bool formatsMatchWhereSet(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    auto same = [](auto x, auto y) { return x == 0 || y == 0 || x == y; };
    return same(a.mSampleRate, b.mSampleRate) && same(a.mFormatID, b.mFormatID)
        && same(a.mBytesPerPacket, b.mBytesPerPacket) && same(a.mFramesPerPacket, b.mFramesPerPacket)
        && same(a.mBytesPerFrame, b.mBytesPerFrame) && same(a.mChannelsPerFrame, b.mChannelsPerFrame)
        && same(a.mBitsPerChannel, b.mBitsPerChannel) && same(a.mFormatFlags, b.mFormatFlags);
}
