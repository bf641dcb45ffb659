// The plain feeder and the supplier callback against a memcpy of the same bytes in the same run:
// a looping feeder rendering stereo 512-frame blocks from a memory context (target at most 2x),
// and the whole callback over a block inside a crossfade from one feeder to the next (at most 4x).

#include "CAudioSection.h"
#include "CCrossfadeUtils.h"
#include "CFeeder.h"
#include "CFileAudioSource.h"
#include "MemcpyRatio.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <benchmark/benchmark.h>

#include <new>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kChannels = 2;

// A looping section of a two-second stereo sox file, read through the memory context.
loop::CSequencedObjectRef loopSection(const lwtest::ScratchDir& scratch, const char* name, const char* tones)
{
    const std::string path = (scratch / name).string();
    lwtest::commandOutput(
        "sox -r 44100 -c 2 -n -e floating-point -b 32 '" + path + "' synth 2 " + tones + " 2>&1");
    loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false);
    loop::CAudioSectionRef section(new loop::CAudioSection(source, 0.0, 4.0, -1));
    section->setMode(loop::CAudioSection::kModeLoop);
    return section;
}

// Buffers on cache lines, as the memory context's audio is: where the heap happens to place them
// no longer moves the figures between builds.
template <class T> struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <class U> CacheLineAllocator(const CacheLineAllocator<U>&) noexcept { }
    T* allocate(std::size_t n)
    {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64)));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(64)); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};
using Samples = std::vector<float, CacheLineAllocator<float>>;

// Times renderBlock(sampleTime, channels) over consecutive blocks against a memcpy of a block.
template <class RenderBlock> void measureBlocks(benchmark::State& state, RenderBlock renderBlock)
{
    Samples source(kFrames * kChannels, 0.25f), output(kFrames * kChannels);
    float* channels[kChannels] = { output.data(), output.data() + kFrames };
    mixbench::MemcpyRatio ratio(output.data(), source.data(), source.size() * sizeof(float));
    double t = 0;
    for (auto _ : state) {
        ratio.TimeWork([&] {
            renderBlock(t, channels);
            t += kFrames;
        });
        ratio.TimeCopies();
    }
    benchmark::DoNotOptimize(output.data());
    ratio.Report(state);
}

void BM_LoopingFeederBlock(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    loop::IFeederRef feeder = loop::createFeeder(
        loopSection(scratch, "loop.wav", "sine 440 sine 660"), nullptr, 2, true, false, false);
    measureBlocks(
        state, [&](double t, float** channels) { feeder->render(t, kChannels, kFrames, channels); });
}

// The track side as it is while two cued sections crossfade: nothing more to cue, answered as an
// engine track answers an empty cue map.
class CrossfadingHost : public loop::IFeederHost
{
public:
    void reportRenderPosition(double) override { }
    bool takeNextCue(double) override
    {
        if (slot->next)
            return false;
        slot->switchFrame = -1.0;
        return true;
    }
    bool cueWaiting() noexcept override { return false; }
    loop::IFeederRef getSilentFeeder() override { return silent; }
    loop::IFeeder* silentFeeder() noexcept override { return silent.get(); }
    loop::IFeederRef silent = loop::createFeeder({}, nullptr, 2, true, false, true);
    loop::FeederSlot* slot = nullptr;
};

void BM_SupplierCallbackCrossfadingBlock(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    loop::IFeederRef a = loop::createFeeder(
        loopSection(scratch, "a.wav", "sine 440 sine 660"), nullptr, 2, true, false, false);
    loop::IFeederRef b = loop::createFeeder(
        loopSection(scratch, "b.wav", "pinknoise pinknoise"), nullptr, 2, true, false, false);
    a->setFadeShapes(loop::kSCurveFadeShape, loop::kSCurveFadeShape);
    b->setFadeShapes(loop::kSCurveFadeShape, loop::kSCurveFadeShape);
    // Every engine opens all output channels; without one the bitmap would silence the block.
    const std::uint32_t bitmap = loop::playbackChannelBitmap();
    loop::setPlaybackChannelBitmap(0xFFFFFFFFu);
    CrossfadingHost host;
    loop::FeederSlot slot;
    slot.host = &host;
    host.slot = &slot;
    slot.current = a;
    slot.next = b;
    b->setStartTime(0, 0);
    measureBlocks(state, [&](double t, float** channels) {
        // A long crossfade: both feeders render the whole block, faded and summed.
        slot.switchFrame = 0;
        slot.endFrame = 1e9;
        loop::CFeeder::supplierProc(&slot, t, kChannels, kFrames, channels, nullptr);
    });
    slot.current = slot.next = nullptr;
    loop::releaseRetiredFeeders();
    loop::setPlaybackChannelBitmap(bitmap);
}

BENCHMARK(BM_LoopingFeederBlock);
BENCHMARK(BM_SupplierCallbackCrossfadingBlock);

} // namespace
