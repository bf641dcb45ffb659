/*
 * Opens the panner as a component and lets a test set it up, feed it and pull audio from it slice
 * by slice, while also reaching the C++ object behind the instance. A test constructs a
 * PannerTestUnit with its channel counts, gives feed a PanSource, which also initialises the unit,
 * and then calls render with a PanChannels for each slice. PanChannels serves on both sides, as
 * the samples a source hands out and as the buffers a render fills. A test that connects the unit
 * into a graph skips feed and must set the callback and initialise the unit itself. Sources are
 * held by address and must outlive the rendering.
 */
#pragma once
// An open panner unit for the panner tests, with its formats and parameters set through the
// Audio Unit calls and its panner object at hand.

#include "AUSurroundPanner.h"
#include "InProcessRegistration.h"
#include "MixerAPI.h"
#include "SurroundPanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// The unit queues its registration from a static initialiser of its own object file, which a
// static library links only when something refers to it.
inline ComponentRoutineUPP volatile gPannerEntryLink = AUSurroundPannerEntry;

inline AudioStreamBasicDescription PanFormat(UInt32 channels, Float64 rate = 44100.0)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, false, 32, &format);
    return format;
}

// Non-interleaved channels of float samples, each 16-byte aligned, with the buffer list over them.
struct PanChannels {
    UInt32 channels;
    UInt32 frames;
    // Holds four floats more than the channels need, which gives channel() room to move its base
    // up to a 16-byte boundary.
    std::vector<float> samples;
    // Raw bytes, because an AudioBufferList ends in an array whose length depends on the channel
    // count. The list points into samples, so pass a PanChannels by reference: a copy's list would
    // still point at the first object's samples.
    std::vector<unsigned char> listStorage;

    PanChannels(UInt32 channelCount, UInt32 frameCount)
        : channels(channelCount)
        , frames(frameCount)
        , samples(size_t(channelCount) * Stride(frameCount) + 4, 0.0f)
        , listStorage(AudioBufferListByteSize(channelCount))
    {
        list().mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            list().mBuffers[c] = { 1, frames * 4, channel(c) };
    }
    // Rounds up to a multiple of four floats, which keeps every channel on a 16-byte boundary once
    // the first one is: 490 frames take 492 floats, 128 take 128.
    static size_t Stride(UInt32 frames) { return (size_t(frames) + 3) / 4 * 4; }
    AudioBufferList& list() { return *reinterpret_cast<AudioBufferList*>(listStorage.data()); }
    float* channel(UInt32 c)
    {
        float* base = samples.data();
        // Floats lie on 4-byte boundaries, so this takes at most three steps.
        while (reinterpret_cast<std::uintptr_t>(base) % 16 != 0)
            ++base;
        return base + c * Stride(frames);
    }
};

// The input source of a test unit: copies its channels, or flags silence.
struct PanSource {
    // Not owned, and not read while silent is set. Otherwise it needs at least as many channels
    // and frames as the unit asks for. Each pull copies from the first frame, so the same samples
    // repeat in every slice.
    PanChannels* channels = nullptr;
    bool silent = false;
    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto* source = static_cast<PanSource*>(refCon);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            if (source->silent)
                std::memset(out, 0, frames * sizeof(float));
            else
                std::memcpy(out, source->channels->channel(c), frames * sizeof(float));
        }
        // The buffers are zeroed as well as flagged, so a reader that ignores the flag still gets
        // silence.
        if (source->silent)
            *flags |= kAudioUnitRenderAction_OutputIsSilence;
        return noErr;
    }
};

struct PannerTestUnit {
    AudioUnit unit = nullptr;
    Float64 sampleRate;

    // Leaves the unit open but uninitialised, with the output format set before the input format,
    // so that a test can still change parameters and the callback.
    PannerTestUnit(UInt32 inputs, UInt32 outputs, Float64 rate = 44100.0)
        : sampleRate(rate)
    {
        ComponentDescription description {};
        QZGetPrivateAudioUnitDescription('pan*', &description);
        Component component = FindNextComponent(nullptr, &description);
        EXPECT_NE(component, nullptr);
        EXPECT_EQ(OpenAComponent(component, &unit), noErr);
        setFormat(kAudioUnitScope_Output, outputs);
        setFormat(kAudioUnitScope_Input, inputs);
    }
    ~PannerTestUnit() { CloseComponent(unit); }
    PannerTestUnit(const PannerTestUnit&) = delete;
    PannerTestUnit& operator=(const PannerTestUnit&) = delete;

    AUSurroundPanner& object()
    {
        // The instance storage is the panner object itself, so the reference is good only while
        // the unit is open.
        return *reinterpret_cast<AUSurroundPanner*>(GetComponentInstanceStorage(unit));
    }
    Panner& panner() { return object().GetPanner(); }
    // The cast to a reference throws std::bad_cast when the unit holds the other kind of panner.
    SurroundPanner& surround() { return dynamic_cast<SurroundPanner&>(panner()); }
    StereoPanner& stereo() { return dynamic_cast<StereoPanner&>(panner()); }

    OSStatus setFormat(AudioUnitScope scope, UInt32 channels)
    {
        const AudioStreamBasicDescription format = PanFormat(channels, sampleRate);
        return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
    }
    OSStatus set(AudioUnitParameterID id, float value)
    {
        return AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
    }
    float get(AudioUnitParameterID id)
    {
        // Stays as the result if the call writes nothing.
        float value = -99.0f;
        EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value), noErr);
        return value;
    }
    OSStatus setCode(AudioUnitPropertyID id, OSType code)
    {
        return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &code, sizeof code);
    }
    // Initialises the unit and feeds its input from source.
    void feed(PanSource& source)
    {
        AURenderCallbackStruct callback { PanSource::Render, &source };
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                      &callback, sizeof callback),
            noErr);
        EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    }
    // Renders the next slice into out; the sample time advances by the slice.
    OSStatus render(PanChannels& out, AudioUnitRenderActionFlags& flags)
    {
        AudioTimeStamp stamp {};
        stamp.mSampleTime = sampleTime;
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        // The clock moves on before the render and whatever its result, so a failed slice still
        // uses up its time.
        sampleTime += out.frames;
        return AudioUnitRender(unit, &flags, &stamp, 0, out.frames, &out.list());
    }
    OSStatus render(PanChannels& out)
    {
        AudioUnitRenderActionFlags flags = 0;
        return render(out, flags);
    }
    Float64 sampleTime = 0.0;

    OSType getCode(AudioUnitPropertyID id)
    {
        OSType code = 0;
        // Tells the call how much room there is, and comes back as the size written.
        UInt32 size = sizeof code;
        EXPECT_EQ(AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &code, &size), noErr);
        return code;
    }
};
