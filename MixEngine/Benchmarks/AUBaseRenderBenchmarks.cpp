// AudioUnitRender of a 512-frame stereo slice of a small unit on AUBase (its input fed by a
// render callback, its output scaled by a parameter) through the Component Manager, against a
// memcpy of the same bytes in the same run, called through a pointer the compiler cannot see
// through. Counters: ns_per_call, memcpy_ns_per_call and ratio_to_memcpy (the render's time over
// memcpy's).

#include "AUBase.h"
#include "MemcpyRatio.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

// The benchmark registers a small unit, opens an instance, hands it its input procedure and
// initialises it, then alternates a batch of renders with a batch of copies. Each render pulls
// zeros from Silence into the input element's buffers, and RenderSlice scales them into the output
// element's. Both kinds of batch write to the same output memory.
constexpr UInt32 kFrames = 512;

class GainUnit : public AUBase
{
public:
    explicit GainUnit(ComponentInstance instance)
        : AUBase(instance, 1, 1)
    {
        GetElement(kAudioUnitScope_Global, 0).SetParameter(0, 0.5f);
    }
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override
    {
        AUInputElement& input = GetInput(0);
        // The pull has to come first: it fills the input element's buffers that GetBuffer hands
        // out below. A failed pull ends the slice with its status and leaves the output unwritten.
        const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
        if (status != noErr)
            return status;
        const float gain = GetElement(kAudioUnitScope_Global, 0).GetParameter(0);
        AudioBufferList& in = input.GetBuffer().GetBufferList();
        AudioBufferList& out = GetOutput(0).GetBuffer().GetBufferList();
        // Indexing by frame assumes one channel of floats per buffer, and at least as many input
        // buffers as output buffers.
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b)
            for (UInt32 i = 0; i < frames; ++i)
                static_cast<float*>(out.mBuffers[b].mData)[i]
                    = static_cast<const float*>(in.mBuffers[b].mData)[i] * gain;
        return noErr;
    }
};

OSStatus Silence(
    void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data)
{
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        std::memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
    return noErr;
}

void BM_AUBaseRenderStereo512(benchmark::State& state)
{
    ComponentDescription d { 'aufx', 'gain', 'lwbn', 0, 0 };
    // Static, so the component is registered once even though the library may call this function
    // several times while it settles on an iteration count.
    static Component component = RegisterComponent(&d, AUEntry<GainUnit>, 1, nullptr, nullptr, nullptr);
    AudioUnit unit = nullptr;
    OpenAComponent(component, &unit);
    AURenderCallbackStruct callback { Silence, nullptr };
    AudioUnitSetProperty(
        unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
    AudioUnitInitialize(unit);

    std::vector<float> out(2 * kFrames), source(2 * kFrames, 0.25f);
    // AudioBufferList declares room for a single buffer, so a stereo list needs storage sized for
    // two.
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    AudioTimeStamp stamp {};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    mixbench::MemcpyRatio ratio(out.data(), source.data(), out.size() * sizeof(float));
    AudioUnitEnterRenderCycle();
    for (auto _ : state) {
        // One iteration is a batch of 64 renders, so the library's own time is per batch, while
        // ns_per_call is per render.
        state.SetIterationTime(ratio.TimeWork([&] {
            // Rebuilt for each call because a render may change the list's sizes and pointers.
            // Each channel takes 512 * 4 = 2048 bytes, the second starting at sample 512.
            list->mNumberBuffers = 2;
            for (UInt32 b = 0; b < 2; ++b)
                list->mBuffers[b] = { 1, kFrames * 4, out.data() + b * kFrames };
            // AUBase renders a slice afresh only when the sample time has changed, so a fixed
            // stamp would time little more than a copy of the cached output.
            stamp.mSampleTime += kFrames;
            benchmark::DoNotOptimize(AudioUnitRender(unit, nullptr, &stamp, 0, kFrames, list));
        }));
        ratio.TimeCopies();
    }
    AudioUnitLeaveRenderCycle();
    ratio.Report(state);
    CloseComponent(unit);
}
BENCHMARK(BM_AUBaseRenderStereo512)->UseManualTime();

} // namespace
