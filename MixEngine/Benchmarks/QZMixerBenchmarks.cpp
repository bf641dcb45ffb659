// The master strip of a 0xF9 mixer with empty insert chains: one 512-frame stereo slice pulled
// from its time module, fed by a source on the unity mixer's input 0, against a memcpy of the
// slice's samples in the same run (called through a pointer the compiler cannot see through).
// Counters: ns_per_call, memcpy_ns_per_call, ratio_to_memcpy. Also the transport's TranslateTime
// per call, on the null device stepped through 40 cycles, for a host time found through the
// hint and for one that needs the scan.

#include "MemcpyRatio.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZTransport.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;

const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

struct Source {
    std::vector<float> samples = std::vector<float>(2 * kFrames, 0.25f);
    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto& self = *static_cast<Source*>(refCon);
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            std::memcpy(data->mBuffers[b].mData, self.samples.data() + b * kFrames, frames * sizeof(float));
        return noErr;
    }
};

struct MasterStrip {
    QZMixer mixer;
    std::unique_ptr<QZModule> pass = QZMixer::NewPrivateModule('pass');
    Source source;

    MasterStrip()
    {
        mixer.Initialize(0xF9);
        mixer.SetMixFormat(2, 48000.0, false);
        pass->Install(&mixer, nullptr);
        pass->SetOutputFormat(mixer.GetMixFormat());
        pass->SetInputFormat(mixer.GetMixFormat());
        AURenderCallbackStruct callback { Source::Render, &source };
        pass->SetAudioUnitProperty(
            kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
        mixer.AddManualInitModule(pass.get());
        mixer.GetUnityMixer()->ConnectInputBus(0, pass.get());
        GraphUpdateScope commit(&mixer);
    }
};

void BM_MasterStripSlice(benchmark::State& state)
{
    benchmark::DoNotOptimize(kUseNullDevice);
    MasterStrip strip;
    AudioUnit timeUnit = strip.mixer.GetTimeModule()->GetUnit();
    std::vector<float> copyOut(2 * kFrames);
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    AudioTimeStamp stamp {};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    mixbench::MemcpyRatio ratio(copyOut.data(), strip.source.samples.data(), copyOut.size() * sizeof(float));
    OSStatus status = noErr;
    AudioUnitEnterRenderCycle();
    for (auto _ : state) {
        state.SetIterationTime(ratio.TimeWork([&] {
            list->mNumberBuffers = 2;
            for (UInt32 b = 0; b < 2; ++b)
                list->mBuffers[b] = { 1, kFrames * 4, nullptr };
            stamp.mSampleTime += kFrames;
            status |= AudioUnitRender(timeUnit, nullptr, &stamp, 0, kFrames, list);
        }));
        ratio.TimeCopies();
    }
    AudioUnitLeaveRenderCycle();
    if (status != noErr)
        state.SkipWithError("the strip did not render");
    ratio.Report(state);
}
BENCHMARK(BM_MasterStripSlice)->UseManualTime();

void BM_TranslateTime(benchmark::State& state, bool throughHint)
{
    benchmark::DoNotOptimize(kUseNullDevice);
    constexpr UInt64 kBase = 1'000'000'000ULL, kTicks = 10'000'000ULL;
    if (AudioNullDeviceSetStepping(true) != noErr) {
        state.SkipWithError("the null device does not step");
        return;
    }
    {
        QZMixer mixer;
        mixer.Initialize(0xF9);
        QZTransport* transport = mixer.GetTransport();
        transport->Start();
        for (UInt32 cycle = 0; cycle < 40; ++cycle)
            AudioNullDeviceStep(kFrames, kBase + cycle * kTicks);
        // Alternating two records defeats the hint; asking one record again keeps hitting it.
        const UInt64 times[2] = { kBase + 20 * kTicks, kBase + (throughHint ? 20 : 30) * kTicks };
        Float64 first = 0, last = 0;
        size_t i = 0;
        bool found = true;
        for (auto _ : state) {
            found &= transport->TranslateTime(times[i++ & 1], first, last);
            benchmark::DoNotOptimize(first);
        }
        transport->Stop();
        if (!found)
            state.SkipWithError("a recorded host time was not found");
    }
    AudioNullDeviceSetStepping(false);
}
BENCHMARK_CAPTURE(BM_TranslateTime, hint, true);
BENCHMARK_CAPTURE(BM_TranslateTime, scan, false);

} // namespace
