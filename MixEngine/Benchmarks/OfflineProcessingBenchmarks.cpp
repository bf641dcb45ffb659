// 30 s of a 16-track mix of tones at 44.1 kHz processed offline to 48 kHz 16-bit interleaved
// (the tracks, the master strip and the processing converter at quality 2), against
// `sox -D -m … rate -v 48000 -b 16` on the same sources in the same run.
// Counters: seconds, sox_seconds, ratio_to_sox (target: at most 1.2).
//
// 64 stereo float tracks of 512 frames, each with its own level and pan, mixed offline through
// the C interface 512 frames a call into planar float at the mix rate, against a plain loop that
// sums the same samples with the same gains (built with the same flags, called through a pointer
// the compiler cannot see through), batch for batch in the same run. Once with the tracks' level
// and pan features, once with every feature the playback engine gives its tracks (0xFF), both in
// a mixer with the features of the engine's bus mixers (0x3B). The mix is checked against the
// loop's to float rounding. Counters: ns_per_call, baseline_ns_per_call, ratio_to_bare_loop and
// ratio_fastest_batches (target: at most 3).

#include "MemcpyRatio.h"
#include "MixerAPI.h"
#include "QZMixer.h"
#include "QZTrack.h"
#include "QZTransport.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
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

constexpr UInt32 kMixTracks = 64;
constexpr UInt32 kSliceFrames = 512;
constexpr Float64 kMixRate = 48000.0;

// One track's 512 frames of noise, looped, with the gains its level and pan give each channel.
struct LoopedTrack {
    std::vector<Float32> channels[2];
    Float32 level = 1.0f;
    Float32 pan = 0.0f;
    Float32 gains[2] = {};
};

OSStatus SupplyLoop(void* refcon, Float64 start, UInt32 channels, UInt32 frames, Float32** buffers, Boolean*)
{
    const auto& track = *static_cast<const LoopedTrack*>(refcon);
    for (UInt32 c = 0; c < channels && c < 2; ++c) {
        UInt32 done = 0;
        while (done < frames) {
            const UInt32 at = UInt32(std::fmod(start + done, Float64(kSliceFrames)));
            const UInt32 n = std::min(frames - done, kSliceFrames - at);
            std::memcpy(buffers[c] + done, track.channels[c].data() + at, n * sizeof(Float32));
            done += n;
        }
    }
    return noErr;
}

// out[c][i] = sum over t of in[2t + c][i] * gains[2t + c], tracks summed in order.
void BareMix(
    const Float32* const* in, const Float32* gains, UInt32 tracks, Float32* const* out, UInt32 frames)
{
    for (UInt32 c = 0; c < 2; ++c) {
        Float32* sum = out[c];
        for (UInt32 i = 0; i < frames; ++i)
            sum[i] = in[c][i] * gains[c];
        for (UInt32 t = 1; t < tracks; ++t) {
            const Float32* samples = in[2 * t + c];
            const Float32 gain = gains[2 * t + c];
            for (UInt32 i = 0; i < frames; ++i)
                sum[i] += samples[i] * gain;
        }
    }
}

// A stereo input's balance: the side panned away from keeps cos² of its quarter turn.
void BalanceGains(LoopedTrack& track)
{
    const double quarter = std::numbers::pi / 2;
    const double left = track.pan > 0 ? std::pow(std::cos(track.pan * quarter), 2) : 1.0;
    const double right = track.pan < 0 ? std::pow(std::cos(-track.pan * quarter), 2) : 1.0;
    track.gains[0] = Float32(track.level * left);
    track.gains[1] = Float32(track.level * right);
}

// The engine's mix against the loop's, to the rounding their different orders of products allow.
bool MixesMatch(
    const std::vector<LoopedTrack>& tracks, const Float32* const* engine, const Float32* const* bare)
{
    for (UInt32 c = 0; c < 2; ++c)
        for (UInt32 i = 0; i < kSliceFrames; ++i) {
            double magnitude = 0;
            for (const LoopedTrack& track : tracks)
                magnitude += std::fabs(double(track.channels[c][i]) * track.gains[c]);
            if (std::fabs(double(engine[c][i]) - double(bare[c][i])) > 1e-5 * magnitude + 1e-30)
                return false;
        }
    return true;
}

void BM_OfflineSixtyFourTracksAgainstBareLoop(benchmark::State& state, UInt32 trackFeatures)
{
    benchmark::DoNotOptimize(kUseNullDevice);
    std::vector<LoopedTrack> tracks(kMixTracks);
    std::mt19937 noise(11);
    std::uniform_real_distribution<Float32> sample(-0.5f, 0.5f);
    for (UInt32 t = 0; t < kMixTracks; ++t) {
        LoopedTrack& track = tracks[t];
        for (auto& channel : track.channels) {
            channel.resize(kSliceFrames);
            for (Float32& s : channel)
                s = sample(noise);
        }
        track.level = 0.5f + 0.01f * Float32(t);
        track.pan = -1.0f + 2.0f * Float32(t) / (kMixTracks - 1);
        BalanceGains(track);
    }

    QZMixer* mixer = nullptr;
    if (QZMixerCreate(0x3B, &mixer) != noErr) {
        state.SkipWithError("no mixer");
        return;
    }
    OSStatus status = QZMixerSetMixFormat(mixer, 2, kMixRate);
    for (UInt32 t = 0; t < kMixTracks && status == noErr; ++t) {
        QZTrack* track = nullptr;
        QZParameter* level = nullptr;
        QZModule* pan = nullptr;
        QZParameter* x = nullptr;
        status = QZMixerCreateTrack(mixer, NewQZAudioSupplierUPP(&SupplyLoop), &tracks[t], 2, kMixRate, false,
            trackFeatures, nullptr, &track);
        status |= QZTrackGetLevelParameter(track, &level);
        status |= QZParameterSetCurrentValue(level, tracks[t].level);
        status |= QZTrackGetPanModule(track, &pan);
        status |= QZModuleGetParameter(pan, 0, kAudioUnitScope_Global, 0, &x);
        status |= QZParameterSetCurrentValue(x, tracks[t].pan);
    }
    QZTransport* transport = nullptr;
    status |= QZMixerGetTransport(mixer, &transport);
    status |= QZTransportSetStartTime(transport, 0.0);
    status |= QZTransportSetEndTime(transport, 0.0);
    AudioStreamBasicDescription format {};
    status |= QZStreamFormatBuildDescription(2, kMixRate, kQZSamplesAreFloat, false, false, 32, &format);
    status |= QZMixerStartProcessing(mixer, &format, 0);

    std::vector<Float32> engineOut(2 * kSliceFrames), bareOut(2 * kSliceFrames);
    Float32* const engineChannels[2] = { engineOut.data(), engineOut.data() + kSliceFrames };
    Float32* const bareChannels[2] = { bareOut.data(), bareOut.data() + kSliceFrames };
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    std::vector<const Float32*> inputs;
    std::vector<Float32> gains;
    for (const LoopedTrack& track : tracks)
        for (UInt32 c = 0; c < 2; ++c) {
            inputs.push_back(track.channels[c].data());
            gains.push_back(track.gains[c]);
        }
    auto* bareMix = &BareMix;
    benchmark::DoNotOptimize(bareMix);

    mixbench::BaselineRatio ratio;
    for (auto _ : state) {
        ratio.TimeWork([&] {
            list->mNumberBuffers = 2;
            for (UInt32 c = 0; c < 2; ++c)
                list->mBuffers[c] = { 1, kSliceFrames * UInt32(sizeof(Float32)), engineChannels[c] };
            UInt32 frames = kSliceFrames;
            status |= QZMixerProcess(mixer, list, &frames, nullptr);
            status |= frames == kSliceFrames ? noErr : -1;
        });
        ratio.TimeBaseline(
            [&] { bareMix(inputs.data(), gains.data(), kMixTracks, bareChannels, kSliceFrames); });
        if (status != noErr)
            break;
    }
    QZMixerStopProcessing(mixer);
    QZMixerDestroy(mixer);
    if (status != noErr)
        state.SkipWithError("the mix did not render");
    else if (!MixesMatch(tracks, engineChannels, bareChannels))
        state.SkipWithError("the engine's mix differs from the loop's");
    else
        ratio.Report(state, "ratio_to_bare_loop");
}
BENCHMARK_CAPTURE(BM_OfflineSixtyFourTracksAgainstBareLoop, level_pan,
    kQZTrackFeatureLevellerMask | kQZTrackFeatureLevelModuleMask | kQZTrackFeaturePannerMask);
BENCHMARK_CAPTURE(BM_OfflineSixtyFourTracksAgainstBareLoop, engine_tracks, 0xFF);

} // namespace
