// The sample cache under every caller at once: a thread in the render role reads without waiting
// and runs the render hooks, while others read waiting, prefetch, publish, recycle blocks and
// forget data sources. Every frame delivered is right or silence, and the render role allocates
// nothing. Also run under ThreadSanitizer (make tsan).

#include "CSampleCache.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace loop;

namespace
{

// Sample of frame f, channel c: id * 1e6 + f + c / 2, never 0.
class TaggedSource : public IFileData
{
public:
    TaggedSource(int id)
        : IFileData(CURLRef())
        , m_id(id)
    {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        setLengthInFrames(200000);
    }
    IFileContextRef createContext(std::uint32_t) override { return {}; }
    // Returns nothing, so right frames can reach a reader only by way of readUncached and the
    // cache's blocks.
    std::int64_t readFrames(std::int64_t, std::int64_t, void*, bool) override { return 0; }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    std::int64_t readUncached(std::int64_t start, std::int64_t count, void* buffer) override
    {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        auto* out = static_cast<float*>(buffer);
        for (std::int64_t f = 0; f < n; ++f) {
            out[2 * f] = expected(start + f, 0);
            out[2 * f + 1] = expected(start + f, 1);
        }
        return n;
    }
    // Exact in float: the largest value is about 2.2 million, and halves are exact up to 2^23.
    // Sources are 200000 frames long and their ids a million apart, so no two share a value. The
    // added 1 keeps the first sample of source 0 from looking like silence.
    float expected(std::int64_t frame, int channel) const
    {
        return float(m_id * 1000000 + frame) + 0.5f * float(channel) + 1.0f;
    }

private:
    int m_id;
};

TEST(SampleCacheStress, EveryCallerAtOnceGetsRightFramesOrSilence)
{
    // Blocks of 8192 stereo frames make 25 per source and 75 for the three, against 20 in the
    // cache, so blocks are recycled all through the run.
    CSampleCache cache(CSampleCache::Configuration { 65536, 20 });
    std::vector<IFileDataRef> sources;
    for (int id = 0; id < 3; ++id)
        sources.emplace_back(new TaggedSource(id));
    const auto check = [](const TaggedSource& source, const std::vector<float>& buffer, std::int64_t start,
                           std::int64_t frames, bool silenceAllowed) {
        for (std::int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c) {
                const float v = buffer[std::size_t(2 * f + c)];
                if (v != source.expected(start + f, c) && !(silenceAllowed && v == 0.0f))
                    return false;
            }
        return true;
    };
    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<std::uint64_t> renderAllocations { 0 };
    std::thread render([&] {
        std::vector<float> buffer(2 * 512);
        lwtest::AllocationScope scope;
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            cache.preRender();
            auto& source = static_cast<TaggedSource&>(*sources[i % 3]);
            // The product wraps as an unsigned 32-bit number before it is widened, so the start is
            // never negative. Staying below 190000 keeps every read here clear of the end at
            // 200000.
            const std::int64_t start = std::int64_t(i * 7919) % 190000;
            const std::int64_t got
                = cache.read(&source, start, 512, buffer.data(), CSampleCache::kNonBlocking);
            // All 512 frames are checked even when fewer were delivered. The buffer still holds
            // the previous pass's samples, so a remainder that was not cleared counts as wrong.
            if (got < 0 || got > 512 || !check(source, buffer, start, 512, true))
                wrong.fetch_add(1);
            cache.postRender();
        }
        renderAllocations = scope.count();
    });
    std::vector<std::thread> others;
    for (int t = 0; t < 2; ++t)
        others.emplace_back([&, t] {
            std::vector<float> buffer(2 * 300);
            for (std::uint32_t i = 0; !stop.load(); ++i) {
                auto& source = static_cast<TaggedSource&>(*sources[(i + t) % 3]);
                const std::int64_t start = std::int64_t(i * 104729 + t) % 190000;
                // A waiting read has no excuse for silence: all 300 frames lie within the source
                // and must arrive, even if the block is being recycled or its source forgotten at
                // that moment.
                if (cache.read(&source, start, 300, buffer.data(), 0) != 300
                    || !check(source, buffer, start, 300, false))
                    wrong.fetch_add(1);
            }
        });
    others.emplace_back([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            // 9000 frames is more than a block, so a prefetch touches two or three. Odd passes
            // fill at once, even ones only queue, and the queue is worked off every eleventh pass.
            cache.prefetch(sources[i % 3].get(), std::int64_t(i * 6007) % 190000, 9000,
                i % 2 ? std::uint32_t(CSampleCache::kPrefetchNow) : 0u, 0);
            cache.updateLRU(i % 5 == 0);
            // Goes through the sources in turn: pass 0 forgets source 0, pass 7 source 1, pass 14
            // source 2, while the other threads go on reading them.
            if (i % 7 == 0)
                cache.forgetFile(sources[(i / 7) % 3].get());
            if (i % 11 == 0)
                cache.serviceRequestsNow();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop = true;
    // Every thread is joined before the counters are read, and before the cache and the sources
    // they use go away.
    render.join();
    for (auto& t : others)
        t.join();
    cache.clearRequests();
    cache.serviceRequestsNow();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(renderAllocations.load(), 0u);
    for (const auto& source : sources)
        cache.forgetFile(source.get());
}

} // namespace
