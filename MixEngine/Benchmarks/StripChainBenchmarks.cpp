// One 512-frame stereo slice through 'pass' → 'vol ' → 'scop' → 'uniT' through the Component
// Manager, against a memcpy of the slice's samples in the same run, called through a pointer the
// compiler cannot see through. Switching: the level ramps every slice and the scoper switches on
// and off inside it. Steady: unity level, scoper on. Counters: ns_per_call, memcpy_ns_per_call,
// ratio_to_memcpy, and for the steady chain handed_on_pointers (1 when the mixer's output
// carries the source's own buffers, so no unit of the chain copied a sample).

#include "AUScoper.h"
#include "AUVolumeLevel.h"
#include "MemcpyRatio.h"
#include "MixerAPI.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;
using mixbench::kCallsPerBatch;

struct Source {
    std::vector<float> samples = std::vector<float>(2 * kFrames, 0.25f);
    AudioBufferList* last = nullptr;
    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto& self = *static_cast<Source*>(refCon);
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            std::memcpy(data->mBuffers[b].mData, self.samples.data() + b * kFrames, frames * sizeof(float));
        self.last = data;
        return noErr;
    }
};

AudioUnit Open(OSType subtype)
{
    ComponentDescription d {};
    QZGetPrivateAudioUnitDescription(subtype, &d);
    AudioUnit unit = nullptr;
    OpenAComponent(FindNextComponent(nullptr, &d), &unit);
    return unit;
}

void Connect(AudioUnit from, AudioUnit to)
{
    AudioUnitConnection c { from, 0, 0 };
    AudioUnitSetProperty(to, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &c, sizeof c);
}

struct Chain {
    Source source;
    AudioUnit pass = Open('pass'), level = Open('vol '), scoper = Open('scop'), mixer = Open('uniT');
    Chain()
    {
        AURenderCallbackStruct callback { Source::Render, &source };
        AudioUnitSetProperty(
            pass, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
        for (AudioUnit u : { pass, level, scoper, mixer })
            AudioUnitInitialize(u);
        Connect(pass, level);
        Connect(level, scoper);
        Connect(scoper, mixer);
        const Float64 now = -1.0;
        AudioUnitSetProperty(
            scoper, kAudioUnitProperty_EnableTime, kAudioUnitScope_Input, 0, &now, sizeof now);
    }
    ~Chain()
    {
        for (AudioUnit u : { mixer, scoper, level, pass })
            CloseComponent(u);
    }
};

void RunChain(benchmark::State& state, bool switching)
{
    Chain chain;
    std::vector<float> copyOut(2 * kFrames);
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    AudioTimeStamp stamp {};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    mixbench::MemcpyRatio ratio(copyOut.data(), chain.source.samples.data(), copyOut.size() * sizeof(float));

    int slice = 0;
    AudioUnitEnterRenderCycle();
    AUElement& levels = reinterpret_cast<AUVolumeLevel*>(GetComponentInstanceStorage(chain.level))
                            ->GetElement(kAudioUnitScope_Global, 0);
    for (auto _ : state) {
        if (switching) {
            // Control-side work, outside the timed renders: every slice switches off at 100 and
            // on again at 400.
            for (int i = 0; i < kCallsPerBatch; ++i) {
                const Float64 off = stamp.mSampleTime + (i + 1) * kFrames + 100, on = off + 300;
                AudioUnitSetProperty(
                    chain.scoper, kAudioUnitProperty_DisableTime, kAudioUnitScope_Input, 0, &off, sizeof off);
                AudioUnitSetProperty(
                    chain.scoper, kAudioUnitProperty_EnableTime, kAudioUnitScope_Input, 0, &on, sizeof on);
            }
        }
        state.SetIterationTime(ratio.TimeWork([&] {
            if (switching) // a new gain every slice: the level ramps over each one
                levels.SetParameter(AUVolumeLevel::kLevelParameter, slice % 2 ? 0.5f : 0.25f);
            ++slice;
            list->mNumberBuffers = 2;
            for (UInt32 b = 0; b < 2; ++b)
                list->mBuffers[b] = { 1, kFrames * 4, nullptr };
            stamp.mSampleTime += kFrames;
            benchmark::DoNotOptimize(AudioUnitRender(chain.mixer, nullptr, &stamp, 0, kFrames, list));
        }));
        ratio.TimeCopies();
    }
    if (!switching) {
        list->mNumberBuffers = 2;
        for (UInt32 b = 0; b < 2; ++b)
            list->mBuffers[b] = { 1, kFrames * 4, nullptr };
        stamp.mSampleTime += kFrames;
        AudioUnitRender(chain.mixer, nullptr, &stamp, 0, kFrames, list);
        state.counters["handed_on_pointers"] = chain.source.last
            && list->mBuffers[0].mData == chain.source.last->mBuffers[0].mData
            && list->mBuffers[1].mData == chain.source.last->mBuffers[1].mData;
    }
    AudioUnitLeaveRenderCycle();
    ratio.Report(state);
}

void BM_StripChainSwitching(benchmark::State& state)
{
    RunChain(state, true);
}
void BM_StripChainSteady(benchmark::State& state)
{
    RunChain(state, false);
}
BENCHMARK(BM_StripChainSwitching)->UseManualTime();
BENCHMARK(BM_StripChainSteady)->UseManualTime();

} // namespace
