// 60 s of a 44.1 kHz stereo track rendered into a 48 kHz mix at render quality 2 (the track's
// rate converter, its graph and the master strip), against sox converting the same samples with
// `rate -v 48000` in the same run. Counters: seconds, sox_seconds, ratio_to_sox.

#include "QZMixer.h"
#include "QZModule.h"
#include "QZTrack.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioUnit/AudioUnit.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <vector>

namespace
{

// Two tones are built in memory once and go down two paths: a supplier hands them to a mixer
// track, and a scratch file hands them to sox. Each iteration pulls the mixer's time unit slice
// after slice without waiting for a device, then runs sox, and adds up both times. The supplier
// only refers to the input vector, so the vector has to outlive the track that reads it.
constexpr UInt32 kFrames = 512;
constexpr UInt32 kInputRate = 44100;
constexpr UInt32 kSeconds = 60;

// Set during static initialisation, before the benchmark builds its mixer; the last argument of 1
// replaces a value already in the environment.
const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

// Interleaved stereo at the input rate, played from memory.
class MemorySupplier : public QZAudioSupplier
{
public:
    explicit MemorySupplier(const std::vector<Float32>& interleaved)
        : mSamples(interleaved)
    {
    }
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        const size_t total = mSamples.size() / 2;
        for (UInt32 i = 0; i < frames; ++i) {
            // Wraps to the start past the end, so the supply never runs dry: with 2646000 frames,
            // frame 2646000 reads frame 0. The vector must hold at least one frame, and startFrame
            // must not be negative.
            const size_t at = (size_t(startFrame) + i) % total;
            for (UInt32 c = 0; c < channels; ++c)
                buffers[c][i] = mSamples[2 * at + (c & 1)];
        }
        *isSilence = false;
        return true;
    }

private:
    const std::vector<Float32>& mSamples;
};

void BM_ConvertedTrackAgainstSox(benchmark::State& state)
{
    benchmark::DoNotOptimize(kUseNullDevice);
    std::vector<Float32> input(size_t(kInputRate) * kSeconds * 2);
    for (size_t i = 0; i < input.size() / 2; ++i) {
        input[2 * i] = Float32(0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * i / kInputRate));
        input[2 * i + 1] = Float32(0.25 * std::sin(2.0 * std::numbers::pi * 3001.0 * i / kInputRate));
    }
    lwtest::ScratchDir scratch;
    const auto path = scratch / "input.f32";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before sox opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * sizeof(Float32)));

    QZMixer mixer;
    mixer.Initialize(0);
    mixer.SetMixFormat(2, 48000.0, false);
    mixer.SetMaximumFramesPerSlice(kFrames);
    mixer.SetRenderQuality(2);
    QZTrack* track = mixer.CreateTrack(0x1C, nullptr);
    track->SetInputFormat(2, kInputRate);
    track->SetInput(new MemorySupplier(input), true);
    track->SetEnabled(true);
    {
        // The braces end this scope object before the time unit is fetched and rendered.
        GraphUpdateScope commit(&mixer);
    }
    AudioUnit timeUnit = mixer.GetTimeModule()->GetUnit();

    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    // 48000 * 60 / 512 is exactly 5625, so no part of the minute is cut off.
    const UInt32 slices = 48000 * kSeconds / kFrames;
    using Clock = std::chrono::steady_clock;
    double renderSeconds = 0.0, soxSeconds = 0.0;
    OSStatus status = noErr;
    double lastSliceEnergy = 0.0;
    for (auto _ : state) {
        AudioTimeStamp stamp {};
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        const auto start = Clock::now();
        AudioUnitEnterRenderCycle();
        for (UInt32 i = 0; i < slices; ++i) {
            // Reset for every slice, since a render fills in the list; null data pointers ask the
            // unit for its own buffers.
            list->mNumberBuffers = 2;
            for (UInt32 b = 0; b < 2; ++b)
                list->mBuffers[b] = { 1, kFrames * 4, nullptr };
            status |= AudioUnitRender(timeUnit, nullptr, &stamp, 0, kFrames, list);
            stamp.mSampleTime += kFrames;
            benchmark::ClobberMemory();
        }
        AudioUnitLeaveRenderCycle();
        const AudioBuffer* rendered = list->mBuffers;
        lastSliceEnergy = 0.0;
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            for (UInt32 i = 0; i < kFrames; ++i)
                lastSliceEnergy += std::abs(static_cast<const Float32*>(rendered[b].mData)[i]);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        renderSeconds += seconds;
        // Raw samples carry no header, so the rate, channel count and sample type given here must
        // match what was written above.
        soxSeconds += lwtest::bestCommandSeconds(
            "sox -t f32 -r 44100 -c 2 '" + path.string() + "' -t f32 /dev/null rate -v 48000");
        state.SetIterationTime(seconds);
    }
    // A single failed slice leaves status nonzero. The negated comparison rejects a silent last
    // slice and also a NaN sum.
    if (status != noErr || !(lastSliceEnergy > 0.0))
        state.SkipWithError("the track did not render");
    const double runs = double(state.iterations());
    state.counters["seconds"] = renderSeconds / runs;
    state.counters["sox_seconds"] = soxSeconds / runs;
    // Below 1 the track is faster than sox: 1.2 s against 2.4 s gives 0.5.
    state.counters["ratio_to_sox"] = soxSeconds > 0 ? renderSeconds / soxSeconds : 0.0;
}
BENCHMARK(BM_ConvertedTrackAgainstSox)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
