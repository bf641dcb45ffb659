// The sample cache over a synthetic decoding data source whose samples encode frame and
// channel: block alignment, blocking and non-blocking reads, prefetches, recycling, forgetting
// a data source and the preferences.

#include "CSampleCache.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>
#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>
#include <mach/mach_time.h>

#include <atomic>
#include <sstream>
#include <vector>

using namespace loop;

namespace
{

// Sample of frame f, channel c: f + c / 8 (exact in float for the lengths used).
class SyntheticSource : public IFileData
{
public:
    SyntheticSource(std::int64_t frames, UInt32 channels)
        : IFileData(CURLRef())
    {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(channels, 44100, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        setLengthInFrames(frames);
    }
    IFileContextRef createContext(std::uint32_t) override { return {}; }
    // Returns nothing: the cache has to decode through readUncached, where the calls are counted.
    std::int64_t readFrames(std::int64_t, std::int64_t, void*, bool) override { return 0; }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    std::int64_t readUncached(std::int64_t start, std::int64_t count, void* buffer) override
    {
        // Counts calls, not frames, so a decode that delivers nothing would show up too.
        decodes.fetch_add(1);
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        const UInt32 channels = format().mChannelsPerFrame;
        auto* out = static_cast<float*>(buffer);
        for (std::int64_t f = 0; f < n; ++f)
            for (UInt32 c = 0; c < channels; ++c)
                out[f * channels + c] = float(start + f) + float(c) / 8;
        return n;
    }
    std::atomic<int> decodes { 0 };
};

// For stereo buffers only: the second channel is 1/8 above the first, so swapped channels are
// noticed as well as shifted frames.
bool holdsFrames(const std::vector<float>& buffer, std::int64_t start, std::int64_t frames)
{
    for (std::int64_t f = 0; f < frames; ++f)
        if (buffer[2 * f] != float(start + f) || buffer[2 * f + 1] != float(start + f) + 0.125f)
            return false;
    return true;
}

// Makes the blocks cached so far visible to non-blocking reads: updateLRU publishes the listing,
// and preRender takes it over as the render thread would. Blocks filled later stay unseen until
// this is done again.
void publishAndAdopt(CSampleCache& cache)
{
    cache.updateLRU(true);
    cache.preRender();
    cache.postRender();
}

TEST(SampleCache, PreferencesBelowTheMinimumFallBackToTheDefaults)
{
    const long v19 = 19, v20 = 20, v63 = 63, v64 = 64, v128 = 128;
    // Values below the minimum are replaced by the default, not raised to the minimum: a count of
    // 19 gives 100, not 20. The minimum itself is accepted. 64 KB equals the default size, so the
    // last case uses 128 to show that a size is taken over.
    struct Case {
        const long* sizeKB;
        const long* count;
        std::uint32_t blockSize, blockCount;
    } cases[] = {
        { nullptr, nullptr, 65536, 100 },
        { &v63, &v19, 65536, 100 },
        { &v64, &v20, 65536, 20 },
        { &v128, &v20, 131072, 20 },
    };
    const auto set = [](CFStringRef key, const long* value) {
        if (!value) {
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
            return;
        }
        CFIndex stored = *value;
        const CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberCFIndexType, &stored));
        CFPreferencesSetAppValue(key, number.get(), kCFPreferencesCurrentApplication);
    };
    for (const Case& c : cases) {
        set(CFSTR("Disk I/O Sample Cache Buffer Size KB"), c.sizeKB);
        set(CFSTR("Disk I/O Sample Cache Buffer Count"), c.count);
        const CSampleCache::Configuration configuration = CSampleCache::configurationFromPreferences();
        EXPECT_EQ(configuration.blockSizeInBytes, c.blockSize);
        EXPECT_EQ(configuration.blockCount, c.blockCount);
    }
    set(CFSTR("Disk I/O Sample Cache Buffer Size KB"), nullptr);
    set(CFSTR("Disk I/O Sample Cache Buffer Count"), nullptr);
}

TEST(SampleCache, BlockingReadsDecodeWholeBlocksOnce)
{
    CSampleCache cache(CSampleCache::Configuration { 65536, 20 });
    const IFileDataRef owner(new SyntheticSource(20000, 2));
    auto* source = static_cast<SyntheticSource*>(owner.get());
    EXPECT_EQ(cache.framesPerBlock(*source), 8192);
    std::vector<float> buffer(2 * 200);
    // 100 frames at 8190 touch two blocks.
    ASSERT_EQ(cache.read(source, 8190, 100, buffer.data(), 0), 100);
    EXPECT_TRUE(holdsFrames(buffer, 8190, 100));
    EXPECT_EQ(source->decodes.load(), 2);
    EXPECT_EQ(cache.statistics().misses, 2);
    // 192 frames from the first block and 8 from the second. Hits are counted per block, so this
    // one read adds two and decodes nothing.
    ASSERT_EQ(cache.read(source, 8000, 200, buffer.data(), 0), 200);
    EXPECT_TRUE(holdsFrames(buffer, 8000, 200));
    EXPECT_EQ(source->decodes.load(), 2);
    EXPECT_EQ(cache.statistics().hits, 2);

    struct Case {
        // A negative start or count gives -1, while an empty read or one at or past the end gives
        // 0. Only 50 frames are left at 19950, and that case brings in the third block counted
        // below.
        std::int64_t start, count, expected;
    } cases[] = { { -1, 10, -1 }, { 0, -1, -1 }, { 0, 0, 0 }, { 19950, 100, 50 }, { 20000, 10, 0 },
        { 40000, 10, 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(cache.read(source, c.start, c.count, buffer.data(), 0), c.expected) << c.start;
    // Beyond the end nothing is cached: the blocks are those of frames 0-8191, 8192-16383 and
    // 16384-19999.
    EXPECT_EQ(cache.cachedBlocks(), 3u);
}

TEST(SampleCache, NonBlockingReadsGetPublishedBlocksOnlyAndAllocateNothing)
{
    CSampleCache cache(CSampleCache::Configuration { 65536, 20 });
    const IFileDataRef owner(new SyntheticSource(20000, 2));
    auto* source = static_cast<SyntheticSource*>(owner.get());
    // Filled with sevens so that the silence expected below has to come from the cache.
    std::vector<float> buffer(2 * 512, 7.0f);
    // With kPrefetchNow the block is decoded before the call returns, as the count on the next
    // line shows, but it is not published by that.
    cache.prefetch(source, 0, 512, CSampleCache::kPrefetchNow, 0);
    EXPECT_EQ(source->decodes.load(), 1);
    EXPECT_EQ(cache.statistics().prefetches, 1);
    std::int64_t got = 0;
    {
        lwtest::AllocationScope scope;
        got = cache.read(source, 8000, 512, buffer.data(), CSampleCache::kNonBlocking);
        EXPECT_EQ(scope.count(), 0u);
    }
    // Not published yet: silence, not counted, one render miss.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(buffer, std::vector<float>(2 * 512, 0.0f));
    EXPECT_EQ(cache.renderMisses(), 1);

    publishAndAdopt(cache);
    {
        lwtest::AllocationScope scope;
        cache.preRender();
        // The first block is there, the second is not: the frames before it, then silence.
        got = cache.read(source, 8000, 512, buffer.data(), CSampleCache::kNonBlocking);
        cache.postRender();
        EXPECT_EQ(scope.count(), 0u);
    }
    // The first block ends at 8192, so 8192 - 8000 = 192 frames are there. The missing second
    // block adds the second render miss.
    EXPECT_EQ(got, 192);
    EXPECT_TRUE(holdsFrames(buffer, 8000, 192));
    EXPECT_EQ(buffer[2 * 192], 0.0f);
    EXPECT_EQ(cache.renderMisses(), 2);
    EXPECT_EQ(source->decodes.load(), 1); // the render thread never decodes
}

TEST(SampleCache, QueuedPrefetchesPastTheirDeadlineAreDropped)
{
    CSampleCache cache(CSampleCache::Configuration { 65536, 20 });
    const IFileDataRef owner(new SyntheticSource(100000, 2));
    auto* source = static_cast<SyntheticSource*>(owner.get());
    // Flags of 0 only queue the request. The last argument is a deadline on the mach_absolute_time
    // clock, so 1 has passed long ago, while 0 means none.
    cache.prefetch(source, 0, 100, 0, 1); // long past
    cache.prefetch(source, 30000, 100, 0, 0); // no deadline
    cache.prefetch(source, 60000, 100, 0, mach_absolute_time() + 60'000'000'000ull);
    // Runs the queue on this thread, so the counts can be checked right after. The two live
    // requests each lie within one block, hence two decodes and two blocks.
    cache.serviceRequestsNow();
    EXPECT_EQ(source->decodes.load(), 2);
    EXPECT_EQ(cache.cachedBlocks(), 2u);
    std::vector<float> buffer(2 * 100);
    publishAndAdopt(cache);
    EXPECT_EQ(cache.read(source, 30000, 100, buffer.data(), CSampleCache::kNonBlocking), 100);
    // The dropped request left no block, so its frames are missing even after publication.
    EXPECT_EQ(cache.read(source, 0, 100, buffer.data(), CSampleCache::kNonBlocking), 0);
    cache.clearRequests();
}

TEST(SampleCache, ARecentlyReadBlockOutlivesTheLeastRecentlyUsed)
{
    // Only two blocks, so the third one read must displace one of the others.
    CSampleCache cache(CSampleCache::Configuration { 65536, 2 });
    const IFileDataRef owner(new SyntheticSource(100000, 2));
    auto* source = static_cast<SyntheticSource*>(owner.get());
    std::vector<float> buffer(2 * 10);
    cache.read(source, 0, 10, buffer.data(), 0); // block 0
    cache.read(source, 8192, 10, buffer.data(), 0); // block 1
    cache.read(source, 0, 10, buffer.data(), 0); // block 0 used again
    cache.read(source, 16384, 10, buffer.data(), 0); // recycles block 1
    EXPECT_EQ(cache.cachedBlocks(), 2u);
    EXPECT_EQ(source->decodes.load(), 3);
    // No new decode shows that block 0 survived; the read of block 1 after it has to decode again,
    // which shows that block 1 was the one recycled.
    cache.read(source, 0, 10, buffer.data(), 0);
    EXPECT_EQ(source->decodes.load(), 3);
    cache.read(source, 8192, 10, buffer.data(), 0);
    EXPECT_EQ(source->decodes.load(), 4);
    EXPECT_TRUE(holdsFrames(buffer, 8192, 10));
    std::ostringstream dump;
    cache.dumpLRU(dump);
    EXPECT_EQ(dump.str().rfind("LRU list\nMRU ", 0), 0u) << dump.str();
    // Offsets are printed in hexadecimal: 2000 is frame 8192, the start of the block read last.
    EXPECT_NE(dump.str().find(" offset 2000 buffer "), std::string::npos) << dump.str();
}

// A block recycled or forgotten after the render thread adopted its listing is a miss there,
// never another source's audio.
TEST(SampleCache, StaleListingsAreMisses)
{
    CSampleCache cache(CSampleCache::Configuration { 65536, 2 });
    const IFileDataRef ownerA(new SyntheticSource(100000, 2));
    const IFileDataRef ownerB(new SyntheticSource(100000, 2));
    std::vector<float> buffer(2 * 10);
    cache.read(ownerA.get(), 0, 10, buffer.data(), 0);
    cache.read(ownerA.get(), 8192, 10, buffer.data(), 0);
    // From here on the render side's listing names A's two blocks, and it is not renewed until the
    // second publishAndAdopt.
    publishAndAdopt(cache);
    cache.forgetFile(ownerA.get());
    EXPECT_EQ(cache.cachedBlocks(), 0u);
    // Three blocks of B through a cache of two use up the storage A had, so the old listing now
    // points at blocks that hold something else.
    cache.read(ownerB.get(), 0, 10, buffer.data(), 0);
    cache.read(ownerB.get(), 8192, 10, buffer.data(), 0);
    cache.read(ownerB.get(), 16384, 10, buffer.data(), 0);
    // Nothing was published since, so the render side still works from the stale listing. The
    // buffer holds B's samples from the last read and must be cleared by the miss.
    cache.preRender();
    EXPECT_EQ(cache.read(ownerA.get(), 0, 10, buffer.data(), CSampleCache::kNonBlocking), 0);
    EXPECT_EQ(buffer, std::vector<float>(2 * 10, 0.0f));
    cache.postRender();
    publishAndAdopt(cache);
    // A fresh listing shows B's most recently read block, so the misses came from the stale
    // entries and not from a cache that stopped serving.
    EXPECT_EQ(cache.read(ownerB.get(), 16384, 10, buffer.data(), CSampleCache::kNonBlocking), 10);
    EXPECT_TRUE(holdsFrames(buffer, 16384, 10));
}

} // namespace
