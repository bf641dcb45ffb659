// The engine's render notification (pre- and post-render steps of one cycle, block caches
// included) against a memcpy of one 512-frame 6-channel float cycle, and its share of a
// 512-frame cycle's real-time budget at 48 kHz.

#include "CDiskCache.h"
#include "CEngine.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "MemcpyRatio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{

void BM_RenderNotificationSteps(benchmark::State& state)
{
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    loop::CEngineRef engine(new loop::CEngine());
    loop::CDiskCache::instance();
    loop::CSampleCache::instance();
    loop::CSRSampleCache::instance();
    constexpr std::size_t kFrames = 512, kChannels = 6;
    std::vector<float> source(kFrames * kChannels, 0.25f), destination(kFrames * kChannels);
    mixbench::MemcpyRatio ratio(destination.data(), source.data(), source.size() * sizeof(float));
    AudioTimeStamp stamp {};
    stamp.mSampleTime = double(kFrames);
    for (auto _ : state) {
        ratio.TimeWork([&] {
            AudioUnitRenderActionFlags pre = kAudioUnitRenderAction_PreRender;
            AudioUnitRenderActionFlags post = kAudioUnitRenderAction_PostRender;
            loop::CEngine::renderNotify(engine.get(), &pre, &stamp, 0, kFrames, nullptr);
            loop::CEngine::renderNotify(engine.get(), &post, &stamp, 0, kFrames, nullptr);
        });
        ratio.TimeCopies();
    }
    ratio.Report(state);
    const double budgetNanos = double(kFrames) / 48000.0 * 1e9;
    state.counters["percent_of_512_frame_budget_at_48k"]
        = state.counters["ns_per_call"].value / budgetNanos * 100.0;
}

BENCHMARK(BM_RenderNotificationSteps);

} // namespace
