#include "MixerAPI.h"

#include "InProcessRegistration.h"
#include "QZError.h"

namespace
{

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kFormatNotSupported = -10868; // kAudioUnitErr_FormatNotSupported

} // namespace

extern "C" OSStatus QZStreamFormatBuildDescription(UInt32 channels, Float64 samplerate, UInt32 sampletype,
    Boolean bigendian, Boolean interleaved, UInt16 bitspersample, AudioStreamBasicDescription* format)
{
    if (format == nullptr)
        return kParamErr;
    if (bitspersample % 8 != 0)
        return kFormatNotSupported;
    if (sampletype == kQZSamplesAreFloat && bitspersample % 32 != 0)
        return kFormatNotSupported;

    const UInt32 bytesPerSample = bitspersample / 8u;
    AudioFormatFlags flags = kAudioFormatFlagIsPacked;
    if (!interleaved)
        flags |= kAudioFormatFlagIsNonInterleaved;
    if (sampletype == kQZSamplesAreFloat)
        flags |= kAudioFormatFlagIsFloat;
    else if (sampletype == kQZSamplesAreSignedInteger)
        flags |= kAudioFormatFlagIsSignedInteger;
    if (bigendian)
        flags |= kAudioFormatFlagIsBigEndian;

    format->mSampleRate = samplerate;
    format->mFormatID = kAudioFormatLinearPCM;
    format->mFormatFlags = flags;
    format->mBytesPerFrame = interleaved ? bytesPerSample * channels : bytesPerSample;
    format->mBytesPerPacket = format->mBytesPerFrame;
    format->mFramesPerPacket = 1;
    format->mChannelsPerFrame = channels;
    format->mBitsPerChannel = bitspersample;
    format->mReserved = 0;
    return 0;
}

extern "C" OSStatus QZGetPrivateAudioUnitDescription(OSType subtype, ComponentDescription* description)
{
    try {
        QZ_REQUIRE(description != NULL);
        *description = { kInProcessAudioUnitType, subtype, FindInProcessManufacturer(), 0, 0 };
        return 0;
    } catch (const QZError& error) {
        return error.mStatus;
    }
}
