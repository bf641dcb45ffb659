// One render time of a send splitter with both outputs pulled (512 frames, stereo, its input fed
// by a callback that leaves the samples as they are), through the fast render entry the way a
// connected unit pulls it, against a memcpy of the same slice in the same run. The splitter copies the slice
// into its ring once and out once per output, so ratio_to_memcpy should stay at or below 4.

#include "AUSendSplitter.h"
#include "MemcpyRatio.h"
#include "MixerAPI.h"

#include <CoreAudio/CanonicalFormat.h>
#include <benchmark/benchmark.h>

#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;

OSStatus Untouched(
    void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    return noErr;
}

void BM_SendSplitterBothOutputsStereo512(benchmark::State& state)
{
    ComponentDescription description {};
    QZGetPrivateAudioUnitDescription('tee<', &description);
    AudioUnit unit = nullptr;
    if (OpenAComponent(FindNextComponent(nullptr, &description), &unit) != noErr) {
        state.SkipWithError("no send splitter");
        return;
    }
    const AudioStreamBasicDescription format = canonicalAudioUnitFormat(48000.0, 2);
    for (AudioUnitScope scope : { kAudioUnitScope_Input, kAudioUnitScope_Output })
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
    AURenderCallbackStruct callback { Untouched, nullptr };
    AudioUnitSetProperty(
        unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
    AudioUnitInitialize(unit);
    AudioUnitRenderProc render = nullptr;
    UInt32 size = sizeof render;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
            kAudioUnitRenderSelect, &render, &size)
        != noErr) {
        state.SkipWithError("no fast render entry");
        return;
    }
    void* storage = GetComponentInstanceStorage(unit);

    std::vector<float> copyOut(2 * kFrames), copySource(2 * kFrames, 0.25f);
    alignas(AudioBufferList) unsigned char listBytes[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes);
    AudioTimeStamp stamp {};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    mixbench::MemcpyRatio ratio(copyOut.data(), copySource.data(), copyOut.size() * sizeof(float));
    AudioUnitEnterRenderCycle();
    for (auto _ : state) {
        state.SetIterationTime(ratio.TimeWork([&] {
            stamp.mSampleTime += kFrames;
            for (UInt32 bus : { 0u, 1u }) {
                // No memory of ours: the outputs hand over their own buffers.
                list->mNumberBuffers = 2;
                for (UInt32 b = 0; b < 2; ++b)
                    list->mBuffers[b] = { 1, kFrames * 4, nullptr };
                AudioUnitRenderActionFlags flags = 0;
                benchmark::DoNotOptimize(render(storage, &flags, &stamp, bus, kFrames, list));
            }
        }));
        ratio.TimeCopies();
    }
    AudioUnitLeaveRenderCycle();
    ratio.Report(state);
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
}
BENCHMARK(BM_SendSplitterBothOutputsStereo512)->UseManualTime();

} // namespace
