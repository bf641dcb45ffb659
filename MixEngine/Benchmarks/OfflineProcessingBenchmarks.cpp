// 30 s of a 16-track mix of tones at 44.1 kHz processed offline to 48 kHz 16-bit interleaved
// (the tracks, the master strip and the processing converter at quality 2), against
// `sox -D -m … rate -v 48000 -b 16` on the same sources in the same run.
// Counters: seconds, sox_seconds, ratio_to_sox (target: at most 1.2).

#include "MixerAPI.h"
#include "QZMixer.h"
#include "QZTrack.h"
#include "QZTransport.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr UInt32 kTracks = 16;
constexpr UInt32 kInputRate = 44100;
constexpr UInt32 kSeconds = 30;
constexpr UInt32 kBlockFrames = 4096;

const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

// A mono source from memory on every channel of its track.
class MemorySupplier : public QZAudioSupplier
{
public:
    explicit MemorySupplier(const std::vector<Float32>& samples)
        : mSamples(samples)
    {
    }
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        for (UInt32 i = 0; i < frames; ++i) {
            const size_t at = size_t(startFrame) + i;
            const Float32 value = at < mSamples.size() ? mSamples[at] : 0.0f;
            for (UInt32 c = 0; c < channels; ++c)
                buffers[c][i] = value;
        }
        *isSilence = false;
        return true;
    }

private:
    const std::vector<Float32>& mSamples;
};

void BM_OfflineSixteenTracksAgainstSox(benchmark::State& state)
{
    benchmark::DoNotOptimize(kUseNullDevice);
    const size_t frames = size_t(kInputRate) * kSeconds;
    lwtest::ScratchDir scratch;
    std::vector<std::vector<Float32>> tones(kTracks, std::vector<Float32>(frames));
    std::string soxInputs;
    for (UInt32 k = 0; k < kTracks; ++k) {
        const double frequency = 110.0 * (k + 1) * 1.07;
        for (size_t i = 0; i < frames; ++i)
            tones[k][i]
                = Float32(0.05 * std::sin(2.0 * std::numbers::pi * frequency * double(i) / kInputRate + k));
        const std::string path = (scratch / ("tone" + std::to_string(k) + ".f32")).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(tones[k].data()), std::streamsize(frames * sizeof(Float32)));
        soxInputs += " -v 1 -t raw -r 44100 -e floating-point -b 32 -c 1 '" + path + "'";
    }
    const std::string soxCommand
        = "sox -D -m" + soxInputs + " -t raw -e signed-integer -b 16 -c 2 /dev/null remix 1 1 rate -v 48000";

    QZMixer mixer;
    mixer.Initialize(0);
    mixer.SetMixFormat(2, kInputRate, false);
    mixer.SetRenderQuality(2);
    for (UInt32 k = 0; k < kTracks; ++k) {
        QZTrack* track = mixer.CreateTrack(0x0C, nullptr);
        track->SetInputFormat(2, kInputRate);
        track->SetInput(new MemorySupplier(tones[k]), true);
        track->SetEnabled(true);
    }
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, false, true, 16, &format);
    std::vector<SInt16> block(2 * kBlockFrames);

    using Clock = std::chrono::steady_clock;
    double renderSeconds = 0.0, soxSeconds = 0.0;
    size_t delivered = 0;
    for (auto _ : state) {
        mixer.GetTransport()->SetStartTime(0.0);
        mixer.GetTransport()->SetEndTime(Float64(frames));
        mixer.Reset();
        const auto start = Clock::now();
        OSStatus status = QZMixerStartProcessing(&mixer, &format, 0);
        delivered = 0;
        while (status == noErr) {
            AudioBufferList list { 1, { { 2, UInt32(block.size() * sizeof(SInt16)), block.data() } } };
            UInt32 count = kBlockFrames;
            status = QZMixerProcess(&mixer, &list, &count, nullptr);
            delivered += count;
            benchmark::ClobberMemory();
        }
        QZMixerStopProcessing(&mixer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        renderSeconds += seconds;
        soxSeconds += lwtest::bestCommandSeconds(soxCommand);
        state.SetIterationTime(seconds);
    }
    if (delivered < size_t(48000) * (kSeconds - 1))
        state.SkipWithError("the mix did not render");
    const double runs = double(state.iterations());
    state.counters["seconds"] = renderSeconds / runs;
    state.counters["sox_seconds"] = soxSeconds / runs;
    state.counters["ratio_to_sox"] = soxSeconds > 0 ? renderSeconds / soxSeconds : 0.0;
}
BENCHMARK(BM_OfflineSixteenTracksAgainstSox)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
