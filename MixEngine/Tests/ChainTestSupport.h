#pragma once
// An owner with a source module feeding an insert chain: the source ('pass', fed by a render
// callback) plays a distinct sine on each channel, so a rendered channel tells where it came
// from. Renders pull the chain's tail unit offline.

#include "MixerAPI.h"
#include "QZError.h"
#include "QZGraphOwner.h"
#include "QZModuleChain.h"
#include "StripUnitTestSupport.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace chaintest
{

constexpr Float64 kRate = 48000.0;

// Channel c of sample time t: 0.5 × sin(2π · 250 (c + 1) · t / rate).
inline Float32 SineSample(UInt32 channel, Float64 time)
{
    return Float32(0.5 * std::sin(2.0 * std::numbers::pi * 250.0 * (channel + 1) * time / kRate));
}

inline OSStatus RenderSines(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* stamp, UInt32,
    UInt32 frames, AudioBufferList* data)
{
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
        for (UInt32 i = 0; i < frames; ++i)
            out[i] = SineSample(c, stamp->mSampleTime + i);
    }
    return noErr;
}

struct Options {
    bool trueBypass = true;
    bool multiplex = false;
    bool stereoOptimisation = false;
    bool preferStereo = false;
};

struct ChainRig {
    QZGraphOwner owner;
    QZModule source;
    QZModuleChain chain;
    UInt32 channels;

    explicit ChainRig(UInt32 channelCount, Options o = {})
        : chain(o.trueBypass, o.multiplex, o.stereoOptimisation, o.preferStereo)
        , channels(channelCount)
    {
        ComponentDescription pass {};
        EXPECT_EQ(QZGetPrivateAudioUnitDescription('pass', &pass), noErr);
        source.SetDescription(pass);
        source.Install(&owner, nullptr);
        owner.Uninitialize();
        const AudioStreamBasicDescription format = strip::CanonicalFormat(channels, kRate);
        source.SetInputFormat(format);
        source.SetOutputFormat(format);
        AURenderCallbackStruct callback { RenderSines, nullptr };
        EXPECT_EQ(AudioUnitSetProperty(source.GetUnit(), kAudioUnitProperty_SetRenderCallback,
                      kAudioUnitScope_Input, 0, &callback, sizeof callback),
            noErr);
        owner.Initialize();
        source.SetMaximumFramesPerSlice(512);
        chain.Install(&owner, &source);
        chain.SetMaximumFramesPerSlice(512);
    }

    // Every channel of one offline render of the chain's output.
    std::vector<std::vector<Float32>> Render(Float64 sampleTime, UInt32 frames = 512)
    {
        strip::RenderedList out;
        EXPECT_EQ(out.render(chain.GetTailModule()->GetUnit(), sampleTime, frames, channels), noErr);
        std::vector<std::vector<Float32>> samples;
        for (UInt32 c = 0; c < channels; ++c)
            samples.push_back(out.samples(c, frames));
        return samples;
    }

    // Largest difference of a rendered channel from gain × the source's channel.
    static Float32 Deviation(
        const std::vector<Float32>& rendered, UInt32 sourceChannel, Float64 sampleTime, Float32 gain)
    {
        Float32 worst = 0.0f;
        for (size_t i = 0; i < rendered.size(); ++i)
            worst
                = std::max(worst, std::fabs(rendered[i] - gain * SineSample(sourceChannel, sampleTime + i)));
        return worst;
    }
};

} // namespace chaintest
