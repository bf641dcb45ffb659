// An offline render of 64 engine tracks (silent feeders) on 4 output buses, 512 frames a cycle,
// against a bare loop that sums 64 buffers of 512 frames into 6 channels, timed in the same loop.

#include "CEngine.h"
#include "CEngineOutputBus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace
{

// 64 tracks over 4 buses makes 16 tracks on each.
constexpr UInt32 kFrames = 512, kChannels = 6, kTracks = 64, kBuses = 4;
// One pair of clock readings covers this many calls, which keeps the cost of reading the clock
// small beside the work.
constexpr int kCallsPerBatch = 16;

// Buffers are dealt to the channels in turn: buffer 7 goes to channel 7 % 6 = 1, which starts at
// sample 512 of mix. Each input needs kFrames samples and mix needs kFrames * kChannels.
void sumBuffers(const std::vector<std::vector<float>>& inputs, std::vector<float>& mix)
{
    // Without clearing, each call would add to the sums of the one before.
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

// Returns the seconds for the whole batch, not for one call.
template <class F> double timeBatch(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBatch; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times a batch of engine cycles and then a batch of bare sums, so both meet the
// same machine conditions. The benchmark's own time covers the two together; the separate figures
// are in the counters.
void BM_SixtyFourSilentTracksOnFourBuses(benchmark::State& state)
{
    // Set before the engine is created; the final 1 replaces a value already in the environment.
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    // The layouts belong to the class, not to an engine, so leftovers are dropped first and stereo
    // is the only one added here.
    loop::CEngineOutputBus::freeOutputChannelLayouts();
    AudioChannelLayout stereo {};
    stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    loop::CEngineOutputBus::addOutputChannelLayout(stereo);
    {
        // The inner scope releases the engine and its references before the layouts are freed
        // below.
        loop::CEngineRef engine(new loop::CEngine());
        std::vector<loop::IEngineTrackBaseRef> buses, tracks;
        for (UInt32 b = 0; b < kBuses; ++b)
            buses.push_back(engine->newOutputBus(2));
        for (UInt32 t = 0; t < kTracks; ++t)
            tracks.push_back(engine->newTrack({}, 2, buses[t % kBuses]));

        QZTransport* transport = nullptr;
        QZMixerGetTransport(engine->getMixer(), &transport);
        QZTransportSetStartTime(transport, 0.0);
        QZTransportSetEndTime(transport, 0.0);
        AudioStreamBasicDescription format {};
        format.mSampleRate = engine->getEngineSampleRate();
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        // Interleaved floats: 4 bytes for each of 6 channels, 24 bytes a frame, with one frame to
        // a packet.
        format.mBytesPerPacket = format.mBytesPerFrame = 4 * kChannels;
        format.mFramesPerPacket = 1;
        format.mChannelsPerFrame = kChannels;
        format.mBitsPerChannel = 32;
        if (QZMixerStartProcessing(engine->getMixer(), &format, 0) != 0) {
            state.SkipWithError("offline processing did not start");
        } else {
            std::vector<float> block(kFrames * kChannels);
            std::vector<std::vector<float>> inputs(kTracks, std::vector<float>(kFrames, 0.25f));
            std::vector<float> mix(kFrames * kChannels);
            double engineSeconds = 0.0, baselineSeconds = 0.0;
            for (auto _ : state) {
                engineSeconds += timeBatch([&] {
                    // The list and frame count are passed by pointer, so they are made afresh for
                    // each call. The single buffer holds 3072 floats, 12288 bytes.
                    AudioBufferList list { 1, { { kChannels, UInt32(block.size() * 4), block.data() } } };
                    UInt32 frames = kFrames;
                    QZMixerProcess(engine->getMixer(), &list, &frames, nullptr);
                    benchmark::DoNotOptimize(block.data());
                });
                baselineSeconds += timeBatch([&] {
                    g_baseline(inputs, mix);
                    benchmark::DoNotOptimize(mix.data());
                });
            }
            QZMixerStopProcessing(engine->getMixer());
            // Iterations count batches, so 1000 of them are 16000 calls.
            const double calls = double(state.iterations()) * kCallsPerBatch;
            state.counters["ns_per_cycle"] = engineSeconds * 1e9 / calls;
            state.counters["baseline_ns_per_cycle"] = baselineSeconds * 1e9 / calls;
            // Both totals cover the same number of calls, so they divide directly.
            state.counters["ratio_to_bare_sum"] = baselineSeconds > 0 ? engineSeconds / baselineSeconds : 0.0;
        }
        // Tracks go before the buses they were created on.
        for (auto& track : tracks)
            engine->deleteTrack(track);
        for (auto& bus : buses)
            engine->deleteOutputBus(bus);
    }
    loop::CEngineOutputBus::freeOutputChannelLayouts();
}

BENCHMARK(BM_SixtyFourSilentTracksOnFourBuses);

} // namespace
