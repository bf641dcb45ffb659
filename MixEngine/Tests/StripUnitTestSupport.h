#pragma once
// Helpers of the strip units' tests: a private unit opened through its registration, a counting
// source that records every pull, and a render into a caller list without memory, so that the
// output's pointers show whether samples were copied.

#include "AUBase.h"
#include "InProcessRegistration.h"
#include "MixerAPI.h"

#include <CoreAudio/CanonicalFormat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace strip
{

inline AudioStreamBasicDescription CanonicalFormat(UInt32 channels, Float64 rate = 48000.0)
{
    return canonicalAudioUnitFormat(rate, channels);
}

inline AudioTimeStamp At(Float64 sampleTime)
{
    AudioTimeStamp stamp {};
    stamp.mSampleTime = sampleTime;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    return stamp;
}

// A render callback source. Sample i of channel c of a pull at sample time t is
// value[c] when ramp is off, else value[c] + t + i. Records every pull, without allocating.
struct CountingSource {
    struct Pull {
        Float64 sampleTime;
        UInt32 frames;
    };
    Float32 value[8] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    bool ramp = false;
    bool silent = false;
    Pull pulls[256] {};
    UInt32 pullCount = 0;
    AudioBufferList* lastList = nullptr;

    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
        UInt32, UInt32 frames, AudioBufferList* data)
    {
        auto& self = *static_cast<CountingSource*>(refCon);
        if (self.pullCount < 256)
            self.pulls[self.pullCount++] = { stamp->mSampleTime, frames };
        self.lastList = data;
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = self.silent
                    ? 0.0f
                    : self.value[c % 8] + (self.ramp ? Float32(stamp->mSampleTime + i) : 0.0f);
        }
        if (self.silent && flags)
            *flags |= kAudioUnitRenderAction_OutputIsSilence;
        return noErr;
    }
};

// An open private unit; closed with the object.
struct PrivateUnit {
    AudioUnit unit = nullptr;

    explicit PrivateUnit(OSType subtype)
    {
        ComponentDescription description {};
        EXPECT_EQ(QZGetPrivateAudioUnitDescription(subtype, &description), noErr);
        Component component = FindNextComponent(nullptr, &description);
        EXPECT_NE(component, nullptr);
        if (component) {
            EXPECT_EQ(OpenAComponent(component, &unit), noErr);
        }
    }
    ~PrivateUnit()
    {
        if (unit)
            CloseComponent(unit);
    }
    PrivateUnit(const PrivateUnit&) = delete;
    PrivateUnit& operator=(const PrivateUnit&) = delete;

    template <class T> T& object() { return *reinterpret_cast<T*>(GetComponentInstanceStorage(unit)); }

    OSStatus setFormat(AudioUnitScope scope, AudioUnitElement element, UInt32 channels)
    {
        const AudioStreamBasicDescription f = CanonicalFormat(channels);
        return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, &f, sizeof f);
    }
    OSStatus feed(CountingSource& source, AudioUnitElement element = 0)
    {
        AURenderCallbackStruct callback { CountingSource::Render, &source };
        return AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
            element, &callback, sizeof callback);
    }
    OSStatus connect(AudioUnit source, AudioUnitElement element = 0)
    {
        AudioUnitConnection c { source, 0, element };
        return AudioUnitSetProperty(
            unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, element, &c, sizeof c);
    }
    OSStatus setParameter(AudioUnitParameterID id, Float32 value)
    {
        return AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
    }
};

// A caller list without memory: after a render it holds the unit's own buffer pointers.
struct RenderedList {
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(8)] {};
    AudioBufferList& list = *reinterpret_cast<AudioBufferList*>(storage);
    AudioUnitRenderActionFlags flags = 0;

    OSStatus render(AudioUnit unit, Float64 sampleTime, UInt32 frames, UInt32 channels = 2, UInt32 bus = 0)
    {
        list.mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            list.mBuffers[c] = { 1, frames * 4, nullptr };
        flags = 0;
        const AudioTimeStamp stamp = At(sampleTime);
        return AudioUnitRender(unit, &flags, &stamp, bus, frames, &list);
    }
    const Float32* channel(UInt32 c) const { return static_cast<const Float32*>(list.mBuffers[c].mData); }
    std::vector<Float32> samples(UInt32 c, UInt32 frames) const
    {
        return std::vector<Float32>(channel(c), channel(c) + frames);
    }
    bool silent() const { return (flags & kAudioUnitRenderAction_OutputIsSilence) != 0; }
};

} // namespace strip
