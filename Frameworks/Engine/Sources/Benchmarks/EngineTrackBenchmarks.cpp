// An offline render of 64 engine tracks (silent feeders) on 4 output buses, 512 frames a cycle,
// against a bare loop that sums 64 buffers of 512 frames into 6 channels, and against the same
// strips fed by a bare silent supplier, all timed in the same loop.

#include "CEngine.h"
#include "CEngineOutputBus.h"
#include "CEngineTrackBase.h"
#include "MixerAPI.h"
#include <CoreAudio/CanonicalFormat.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512, kChannels = 6, kTracks = 64, kBuses = 4;
constexpr int kCallsPerBatch = 16;

void sumBuffers(const std::vector<std::vector<float>>& inputs, std::vector<float>& mix)
{
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (std::size_t b = 0; b < inputs.size(); ++b) {
        float* out = mix.data() + (b % kChannels) * kFrames;
        const float* in = inputs[b].data();
        for (UInt32 i = 0; i < kFrames; ++i)
            out[i] += in[i];
    }
}
// Through a pointer the compiler cannot see through, so the baseline is never specialised.
void (*volatile g_baseline)(const std::vector<std::vector<float>>&, std::vector<float>&) = sumBuffers;

template <class F> double timeBatch(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBatch; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

OSStatus plainSilence(void*, Float64, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* isSilence)
{
    for (UInt32 c = 0; c < channels; ++c)
        std::fill_n(buffers[c], frames, 0.0f);
    *isSilence = true;
    return 0;
}

// 64 engine tracks on 4 output buses, processing offline; with plainInputs the tracks' feeders
// are replaced by a bare silent supplier, which leaves the mix engine's own share.
class TrackMix
{
public:
    explicit TrackMix(bool plainInputs)
        : engine(new loop::CEngine())
    {
        for (UInt32 b = 0; b < kBuses; ++b)
            buses.push_back(engine->newOutputBus(2));
        for (UInt32 t = 0; t < kTracks; ++t) {
            tracks.push_back(engine->newTrack({}, 2, buses[t % kBuses]));
            if (plainInputs)
                QZTrackSetInput(dynamic_cast<loop::CEngineTrackBase&>(*tracks.back()).getQZTrack(),
                    plainSilence, nullptr, 2, engine->getEngineSampleRate());
        }
        // The null device has two outputs; without a down mix the render hands out all six mix
        // channels, as the bare sum does.
        engine->setUpDownMix(false, kChannels);
        QZTransport* transport = nullptr;
        QZMixerGetTransport(engine->getMixer(), &transport);
        QZTransportSetStartTime(transport, 0.0);
        QZTransportSetEndTime(transport, 0.0);
        const AudioStreamBasicDescription format
            = interleavedFloatFormat(engine->getEngineSampleRate(), kChannels);
        started = QZMixerStartProcessing(engine->getMixer(), &format, 0) == 0;
    }
    ~TrackMix()
    {
        if (started)
            QZMixerStopProcessing(engine->getMixer());
        for (auto& track : tracks)
            engine->deleteTrack(track);
        for (auto& bus : buses)
            engine->deleteOutputBus(bus);
    }
    void cycle()
    {
        AudioBufferList list { 1, { { kChannels, UInt32(block.size() * 4), block.data() } } };
        UInt32 frames = kFrames;
        QZMixerProcess(engine->getMixer(), &list, &frames, nullptr);
        benchmark::DoNotOptimize(block.data());
    }

    loop::CEngineRef engine;
    std::vector<loop::IEngineTrackBaseRef> buses, tracks;
    std::vector<float> block = std::vector<float>(kFrames * kChannels);
    bool started = false;
};

void BM_SixtyFourSilentTracksOnFourBuses(benchmark::State& state)
{
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    loop::CEngineOutputBus::freeOutputChannelLayouts();
    AudioChannelLayout stereo {};
    stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    loop::CEngineOutputBus::addOutputChannelLayout(stereo);
    {
        TrackMix tracks(false), plain(true);
        if (!tracks.started || !plain.started) {
            state.SkipWithError("offline processing did not start");
        } else {
            std::vector<std::vector<float>> inputs(kTracks, std::vector<float>(kFrames, 0.25f));
            std::vector<float> mix(kFrames * kChannels);
            double engineSeconds = 0.0, plainSeconds = 0.0, baselineSeconds = 0.0;
            for (auto _ : state) {
                engineSeconds += timeBatch([&] { tracks.cycle(); });
                plainSeconds += timeBatch([&] { plain.cycle(); });
                baselineSeconds += timeBatch([&] {
                    g_baseline(inputs, mix);
                    benchmark::DoNotOptimize(mix.data());
                });
            }
            const double calls = double(state.iterations()) * kCallsPerBatch;
            state.counters["ns_per_cycle"] = engineSeconds * 1e9 / calls;
            state.counters["baseline_ns_per_cycle"] = baselineSeconds * 1e9 / calls;
            state.counters["ratio_to_bare_sum"] = baselineSeconds > 0 ? engineSeconds / baselineSeconds : 0.0;
            // The same strips fed by a bare silent supplier: what the engine tracks add on top.
            state.counters["ratio_to_plain_strips"] = plainSeconds > 0 ? engineSeconds / plainSeconds : 0.0;
        }
    }
    loop::CEngineOutputBus::freeOutputChannelLayouts();
}

BENCHMARK(BM_SixtyFourSilentTracksOnFourBuses);

} // namespace
