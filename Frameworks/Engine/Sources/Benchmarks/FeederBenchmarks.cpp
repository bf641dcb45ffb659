// The plain feeder and the supplier callback against a memcpy of the same bytes in the same run:
// a looping feeder rendering stereo 512-frame blocks from a memory context (target at most 2x),
// and the whole callback over a block inside a crossfade from one feeder to the next (at most 4x).
// The copy takes each block's bytes from where the feeder reads them in the memory context, so
// both meet the same caches; ratio_to_cached_memcpy is against one 4 KB block copied over and
// over, always in the first-level cache.

#include "CAudioSection.h"
#include "CCrossfadeUtils.h"
#include "CFeeder.h"
#include "CFileAudioSource.h"
#include "CMemoryFileContext.h"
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
// Where the blocks start over, and where the callback's crossfade ends, far past it.
constexpr double kRestartFrame = double(1 << 28);
constexpr double kCrossfadeEnd = 1e9;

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

// The section's interleaved audio as its memory context holds it, and its length in frames.
struct SectionAudio {
    const float* frames = nullptr;
    std::int64_t length = 0;
};
SectionAudio audioOf(const loop::CSequencedObjectRef& object)
{
    auto* section = dynamic_cast<loop::CAudioSection*>(object.get());
    auto* memory = section ? dynamic_cast<loop::CMemoryFileContext*>(section->fileContext().get()) : nullptr;
    if (!memory)
        return {};
    const std::int64_t length = memory->lengthInFrames();
    return { memory->framePointer(0, length), length };
}

// Times renderBlock(sampleTime, channels) over consecutive blocks against a memcpy of the bytes
// of the same blocks of audio, wrapping where the loop does.
template <class RenderBlock>
void measureBlocks(benchmark::State& state, const SectionAudio& audio, RenderBlock renderBlock)
{
    if (!audio.frames || audio.length < kFrames) {
        state.SkipWithError("the section is not read from memory");
        return;
    }
    Samples cached(kFrames * kChannels, 0.25f), output(kFrames * kChannels);
    float* channels[kChannels] = { output.data(), output.data() + kFrames };
    mixbench::MemcpyRatio ratio(output.data(), cached.data(), cached.size() * sizeof(float));
    double t = 0;
    std::int64_t copied = 0; // the frame the next copied block starts at
    for (auto _ : state) {
        ratio.TimeWork([&] {
            renderBlock(t, channels);
            // Long runs start over well before the crossfade's end.
            t = t < kRestartFrame ? t + kFrames : 0;
        });
        ratio.TimeCopiesBy([&](mixbench::MemcpyRatio::CopyProc copy) {
            const std::int64_t first = std::min<std::int64_t>(kFrames, audio.length - copied);
            copy(output.data(), audio.frames + copied * kChannels,
                std::size_t(first) * kChannels * sizeof(float));
            copied += first;
            if (copied == audio.length) {
                copied = kFrames - first;
                if (copied > 0)
                    copy(output.data() + first * kChannels, audio.frames,
                        std::size_t(copied) * kChannels * sizeof(float));
            }
        });
        ratio.TimeOtherCopies();
    }
    benchmark::DoNotOptimize(output.data());
    ratio.Report(state);
    ratio.ReportOther(state, "ratio_to_cached_memcpy");
}

void BM_LoopingFeederBlock(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    const loop::CSequencedObjectRef section = loopSection(scratch, "loop.wav", "sine 440 sine 660");
    loop::IFeederRef feeder = loop::createFeeder(section, nullptr, 2, true, false, false);
    measureBlocks(state, audioOf(section),
        [&](double t, float** channels) { feeder->render(t, kChannels, kFrames, channels); });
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
    // The copy takes the outgoing section's blocks.
    const loop::CSequencedObjectRef outgoing = loopSection(scratch, "a.wav", "sine 440 sine 660");
    loop::IFeederRef a = loop::createFeeder(outgoing, nullptr, 2, true, false, false);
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
    measureBlocks(state, audioOf(outgoing), [&](double t, float** channels) {
        // A long crossfade: both feeders render the whole block, faded and summed.
        slot.switchFrame = 0;
        slot.endFrame = kCrossfadeEnd;
        loop::CFeeder::supplierProc(&slot, t, kChannels, kFrames, channels, nullptr);
    });
    slot.current = slot.next = nullptr;
    loop::releaseRetiredFeeders();
    loop::setPlaybackChannelBitmap(bitmap);
}

BENCHMARK(BM_LoopingFeederBlock);
BENCHMARK(BM_SupplierCallbackCrossfadingBlock);

} // namespace
