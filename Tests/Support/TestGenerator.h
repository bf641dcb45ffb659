/*
 * Component calls arrive at one entry function, which keeps a heap object for each opened instance
 * in the component's storage and passes render requests on to it. A test can steer the tone
 * through the two parameters or through the object itself, whose level, frequency and stamp count
 * are atomic. The format, the frame limit and the fallback buffer are plain members, so they must
 * not change while a render runs. A helper also opens a graph of generator, mixer and output,
 * leaving the connections to the test.
 */
#pragma once
// A generator unit for the tests of graphs and of the mix engine: no inputs, one output of
// canonical float. Each sample is level × sin(2π · frequency · (sample time + frame) / rate), or
// the level itself when the frequency is 0, so what reaches a device tells which sample times
// were rendered. It records the time stamps it was asked to render.

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreAudio/CanonicalFormat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace lwtest
{

inline constexpr OSType kGeneratorSubType = 'tgen';
inline constexpr OSType kTestManufacturer = 'lwts';
// The two IDs run from 0 without a gap; the parameter selectors rely on it when they refuse every
// ID above kFrequency.
inline constexpr AudioUnitParameterID kLevel = 0;
inline constexpr AudioUnitParameterID kFrequency = 1;

struct Generator {
    AudioStreamBasicDescription format {};
    UInt32 maxFrames = 1024;
    std::atomic<Float32> level { 0.5f };
    std::atomic<Float32> frequency { 0.0f };
    std::vector<Float32> memory;
    static constexpr size_t kStampCapacity = 4096;
    // Plain arrays, filled by the render call; only the first stampCount entries of each hold
    // data.
    AudioTimeStamp stamps[kStampCapacity];
    UInt32 stampFrames[kStampCapacity];
    std::atomic<size_t> stampCount { 0 };

    Generator()
    {
        format.mSampleRate = 48000.0;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagsAudioUnitCanonical;
        // Four bytes hold one Float32 of one channel: the layout is non-interleaved, so the frame
        // size stays 4 although there are two channels.
        format.mBytesPerPacket = format.mBytesPerFrame = 4;
        format.mFramesPerPacket = 1;
        format.mChannelsPerFrame = 2;
        format.mBitsPerChannel = 32;
        memory.resize(size_t(maxFrames) * 2);
    }

    // Computes in double and narrows at the end, so large sample times keep their phase. With
    // level 0.5, frequency 12000 and rate 48000, time 1 is a quarter period and gives 0.5; time 2
    // gives about 0.
    static Float32 sample(Float32 level, Float32 frequency, Float64 rate, Float64 time)
    {
        if (frequency == 0.0f)
            return level;
        return Float32(level * std::sin(2.0 * std::numbers::pi * frequency * time / rate));
    }

    OSStatus render(const AudioTimeStamp* ts, UInt32 frames, AudioBufferList* data)
    {
        // Refused before anything is recorded, so the stamps list only requests within the limit.
        // The limit also keeps a channel inside its part of the fallback buffer.
        if (frames > maxFrames)
            return kAudioUnitErr_TooManyFramesToProcess;
        // The entry is written before the count is raised, so a thread that loads the count finds
        // all entries below it filled. Load and store are separate steps, which takes a single
        // rendering thread. After 4096 entries recording stops, but the tone goes on.
        const size_t n = stampCount.load();
        if (n < kStampCapacity) {
            stamps[n] = *ts;
            stampFrames[n] = frames;
            stampCount.store(n + 1);
        }
        // Read once per call, so a parameter change from another thread takes effect at the next
        // render and never in the middle of a buffer.
        const Float32 l = level.load(), f = frequency.load();
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            // A null data pointer asks the unit to supply the buffer. Each channel gets its own
            // run of maxFrames samples: with 1024 frames, channel 1 starts at sample 1024. The
            // samples last only until the next such render or a change of format or frame limit.
            if (!data->mBuffers[c].mData)
                data->mBuffers[c].mData = memory.data() + size_t(c) * maxFrames;
            data->mBuffers[c].mDataByteSize = frames * 4;
            auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = sample(l, f, format.mSampleRate, ts->mSampleTime + i);
        }
        return noErr;
    }
};

// The storage handle is the Generator made at open and deleted at close, so a pointer to it must
// not outlive the instance.
inline ComponentResult generatorEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    auto* g = reinterpret_cast<Generator*>(storage);
    switch (cp->what) {
    case kComponentOpenSelect: {
        auto ci = argument<ComponentInstance>(cp, 0);
        SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(new Generator));
        return noErr;
    }
    case kComponentCloseSelect:
        delete g;
        return noErr;
    case kAudioUnitInitializeSelect:
    case kAudioUnitUninitializeSelect:
    case kAudioUnitResetSelect:
    case kAudioUnitAddRenderNotifySelect:
    case kAudioUnitRemoveRenderNotifySelect:
        return noErr;
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect: {
        // Both selectors work out the size here, so the size announced is the size copied. Scope
        // and element are not looked at: every bus reports the same values.
        const UInt32 id = argument<UInt32>(cp, 1);
        UInt32 size = 0;
        if (id == kAudioUnitProperty_StreamFormat)
            size = sizeof(AudioStreamBasicDescription);
        else if (id == kAudioUnitProperty_MaximumFramesPerSlice)
            size = 4;
        else
            return kAudioUnitErr_InvalidProperty;
        if (cp->what == kAudioUnitGetPropertyInfoSelect) {
            if (auto* p = argument<UInt32*>(cp, 4))
                *p = size;
            return noErr;
        }
        void* out = argument<void*>(cp, 4);
        UInt32* ioSize = argument<UInt32*>(cp, 5);
        if (!out || !ioSize || *ioSize < size)
            return kAudioUnitErr_InvalidPropertyValue;
        if (id == kAudioUnitProperty_StreamFormat)
            std::memcpy(out, &g->format, size);
        else
            std::memcpy(out, &g->maxFrames, size);
        *ioSize = size;
        return noErr;
    }
    case kAudioUnitSetPropertySelect: {
        const UInt32 id = argument<UInt32>(cp, 1);
        const void* data = argument<const void*>(cp, 4);
        if (id == kAudioUnitProperty_StreamFormat) {
            std::memcpy(&g->format, data, sizeof g->format);
            // The fallback buffer depends on channels and frame limit, so setting either one
            // resizes it: 512 frames of 2 channels take 1024 samples. Pointers that an earlier
            // render gave out become invalid.
            g->memory.assign(size_t(g->maxFrames) * g->format.mChannelsPerFrame, 0.0f);
            return noErr;
        }
        if (id == kAudioUnitProperty_MaximumFramesPerSlice) {
            std::memcpy(&g->maxFrames, data, 4);
            g->memory.assign(size_t(g->maxFrames) * g->format.mChannelsPerFrame, 0.0f);
            return noErr;
        }
        return kAudioUnitErr_InvalidProperty;
    }
    case kAudioUnitGetParameterSelect: {
        const UInt32 id = argument<UInt32>(cp, 1);
        auto* v = argument<Float32*>(cp, 4);
        if (id > kFrequency || !v)
            return kAudioUnitErr_InvalidParameter;
        *v = id == kLevel ? g->level.load() : g->frequency.load();
        return noErr;
    }
    case kAudioUnitSetParameterSelect: {
        const UInt32 id = argument<UInt32>(cp, 1);
        if (id > kFrequency)
            return kAudioUnitErr_InvalidParameter;
        (id == kLevel ? g->level : g->frequency).store(argument<float>(cp, 4));
        return noErr;
    }
    case kAudioUnitRenderSelect:
        return g->render(argument<const AudioTimeStamp*>(cp, 2), argument<UInt32>(cp, 4),
            argument<AudioBufferList*>(cp, 5));
    default:
        return badComponentSelector;
    }
}

// Registers the generator once; its description.
inline ComponentDescription generatorDescription()
{
    // The initialiser of a static local runs at the first call only, which keeps repeated calls
    // from registering the component again.
    static const bool registered = [] {
        ComponentDescription d { kAudioUnitType_Generator, kGeneratorSubType, kTestManufacturer, 0, 0 };
        return RegisterComponentWithNames(&d, generatorEntry, "TestGenerator", "Test tone") != nullptr;
    }();
    (void)registered;
    return { kAudioUnitType_Generator, kGeneratorSubType, kTestManufacturer, 0, 0 };
}

// A new graph of the generator, the matrix mixer and the default output, opened but not wired.
struct MixerGraph {
    AUGraph graph = nullptr;
    AUNode generatorNode = 0, mixerNode = 0, outputNode = 0;
    AudioUnit generator = nullptr, mixer = nullptr, output = nullptr;
};

// Fills g; answers the first error.
inline OSStatus openMixerGraph(MixerGraph& g)
{
    // Also registers the generator, which must happen before AUGraphOpen looks for a component
    // matching the node.
    const ComponentDescription gen = generatorDescription();
    const ComponentDescription mix { kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer,
        kAudioUnitManufacturer_System, 0, 0 };
    const ComponentDescription out { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
        kAudioUnitManufacturer_System, 0, 0 };
    OSStatus status = NewAUGraph(&g.graph);
    if (status == noErr)
        status = AUGraphAddNode(g.graph, &gen, &g.generatorNode);
    if (status == noErr)
        status = AUGraphAddNode(g.graph, &mix, &g.mixerNode);
    if (status == noErr)
        status = AUGraphAddNode(g.graph, &out, &g.outputNode);
    // The nodes have no unit instances until the graph is opened, so the units can be fetched only
    // after this. On an error the steps that remain are skipped, and g keeps what was made so far,
    // including a graph the caller has to dispose of.
    if (status == noErr)
        status = AUGraphOpen(g.graph);
    if (status == noErr)
        status = AUGraphNodeInfo(g.graph, g.generatorNode, nullptr, &g.generator);
    if (status == noErr)
        status = AUGraphNodeInfo(g.graph, g.mixerNode, nullptr, &g.mixer);
    if (status == noErr)
        status = AUGraphNodeInfo(g.graph, g.outputNode, nullptr, &g.output);
    return status;
}

// Valid only for a unit opened through generatorEntry, since the storage is cast without a check.
inline Generator* generatorOf(AudioUnit unit)
{
    return reinterpret_cast<Generator*>(GetComponentInstanceStorage(unit));
}

inline AudioStreamBasicDescription canonical(Float64 rate, UInt32 channels)
{
    return canonicalAudioUnitFormat(rate, channels);
}

} // namespace lwtest
