// Module meters and insert chains against a memcpy of the same samples in the same run (called
// through a pointer the compiler cannot see through):
// - peak and level metering of one six-channel 512-frame slice (ratio_to_memcpy);
// - one 512-frame stereo slice through a chain of four 'pass' effects with true bypass, per
//   element (ratio_to_memcpy_per_element: the chain's time over four, over the slice's memcpy;
//   ratio_to_memcpy_per_element_without_source: the same less the source unit's own render,
//   timed alone in the same loop).

#include "MemcpyRatio.h"
#include "MixerAPI.h"
#include "QZGraphOwner.h"
#include "QZModuleChain.h"
#include "QZModuleMeters.h"

#include <CoreAudio/CanonicalFormat.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;

struct Slice {
    static constexpr UInt32 kChannels = 6;
    std::vector<float> samples = std::vector<float>(kChannels * kFrames);
    std::vector<float> copyOut = std::vector<float>(kChannels * kFrames);
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(kChannels)] {};
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(storage);
    Slice()
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float((i * 7919) % 2001) / 1000.0f - 1.0f;
        list->mNumberBuffers = kChannels;
        for (UInt32 c = 0; c < kChannels; ++c)
            list->mBuffers[c] = { 1, kFrames * 4, samples.data() + c * kFrames };
    }
};

// Times batches of one call against a memcpy of copyBytes in the same run; counters per call.
// With a part (a call that does some of call's work on its own, timed in batches of its own in
// the same loop), partRatioName reports call less part against the memcpy.
template <class Call, class Part = std::nullptr_t>
void TimeAgainstMemcpy(benchmark::State& state, Call&& call, const void* source, void* destination,
    size_t copyBytes, double workPerCall, const char* ratioName, Part&& part = nullptr,
    const char* partRatioName = nullptr)
{
    mixbench::MemcpyRatio ratio(destination, source, copyBytes);
    for (auto _ : state) {
        state.SetIterationTime(ratio.TimeWork(call));
        if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<Part>>)
            ratio.TimePart(part);
        ratio.TimeCopies();
    }
    ratio.Report(state, ratioName, workPerCall);
    if (partRatioName)
        ratio.ReportWithoutPart(state, partRatioName, workPerCall);
}

void RunMeter(benchmark::State& state, QZRenderHook& meter)
{
    Slice slice;
    AudioTimeStamp stamp {};
    TimeAgainstMemcpy(
        state,
        [&] {
            stamp.mSampleTime += kFrames;
            meter.PostRender(0, &stamp, 0, kFrames, slice.list);
        },
        slice.samples.data(), slice.copyOut.data(), slice.samples.size() * sizeof(float), 1.0,
        "ratio_to_memcpy");
}

void BM_PeakMeteringSixChannels(benchmark::State& state)
{
    auto meter = std::make_unique<QZModule::PeakValuesCollector>();
    RunMeter(state, *meter);
}
void BM_LevelMeteringSixChannels(benchmark::State& state)
{
    auto meter = std::make_unique<QZModule::LevelsCollector>();
    RunMeter(state, *meter);
}
BENCHMARK(BM_PeakMeteringSixChannels)->UseManualTime();
BENCHMARK(BM_LevelMeteringSixChannels)->UseManualTime();

OSStatus RenderConstant(
    void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data)
{
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        std::fill_n(static_cast<float*>(data->mBuffers[c].mData), frames, 0.25f);
    return noErr;
}

ComponentDescription Private(OSType subtype)
{
    ComponentDescription d {};
    QZGetPrivateAudioUnitDescription(subtype, &d);
    return d;
}

void BM_ChainOfFourWithTrueBypass(benchmark::State& state)
{
    constexpr int kElements = 4;
    QZGraphOwner owner;
    QZModule source;
    source.SetDescription(Private('pass'));
    source.Install(&owner, nullptr);
    owner.Uninitialize();
    const AudioStreamBasicDescription format = canonicalAudioUnitFormat(48000.0, 2);
    source.SetInputFormat(format);
    source.SetOutputFormat(format);
    AURenderCallbackStruct callback { RenderConstant, nullptr };
    AudioUnitSetProperty(source.GetUnit(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
        &callback, sizeof callback);
    owner.Initialize();
    source.SetMaximumFramesPerSlice(kFrames);
    QZModuleChain chain(true, false, false, false);
    chain.Install(&owner, &source);
    chain.SetMaximumFramesPerSlice(kFrames);
    for (int i = 0; i < kElements; ++i) {
        auto* effect = new QZModule;
        effect->SetDescription(Private('pass'));
        chain.AddModule(effect);
    }
    std::vector<float> samples(2 * kFrames, 0.25f), copyOut(2 * kFrames);
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    AudioTimeStamp stamp {}, sourceStamp {};
    stamp.mFlags = sourceStamp.mFlags = kAudioTimeStampSampleTimeValid;
    sourceStamp.mSampleTime = 0.5; // never a time the chain renders: the source always runs
    auto render = [&](AudioUnit unit, AudioTimeStamp& time) {
        list->mNumberBuffers = 2;
        for (UInt32 b = 0; b < 2; ++b)
            list->mBuffers[b] = { 1, kFrames * 4, nullptr };
        time.mSampleTime += kFrames;
        benchmark::DoNotOptimize(AudioUnitRender(unit, nullptr, &time, 0, kFrames, list));
    };
    AudioUnit tail = chain.GetTailModule()->GetUnit();
    // Rendered as in a device's render cycle, as the strip and mixer benchmarks do: a render
    // from outside one would take the graph edit lock on every call.
    AudioUnitEnterRenderCycle();
    // The source's own render is no element's work: the second figure leaves it out.
    TimeAgainstMemcpy(
        state, [&] { render(tail, stamp); }, samples.data(), copyOut.data(), samples.size() * sizeof(float),
        kElements, "ratio_to_memcpy_per_element", [&] { render(source.GetUnit(), sourceStamp); },
        "ratio_to_memcpy_per_element_without_source");
    AudioUnitLeaveRenderCycle();
    chain.Uninstall();
}
BENCHMARK(BM_ChainOfFourWithTrueBypass)->UseManualTime();

} // namespace
