// The sample-rate-converting cache under every caller at once: a thread in the render role reads
// without waiting and runs the render hooks, while others read waiting, prefetch, recycle blocks,
// forget data sources and change the engine rate. Every frame delivered is what a quiet cache
// delivers at one of the two rates, or silence, and the render role allocates nothing.

#include "CSRSampleCache.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace loop;

namespace
{

// Synthetic sources give each frame a value that tells its source and position, so a converted
// frame can be checked without any audio file. A quiet cache first converts every source whole at
// both rates, and the results become the reference tables. One shared cache is then used by five
// threads until a stop flag is set, with the readers comparing each buffer against those tables.
// Mismatches are counted in an atomic and asserted only after every thread has been joined.
constexpr std::int64_t kSourceFrames = 100000;
constexpr std::uint32_t kBlockBytes = 65536;
constexpr double kRates[] = { 48000, 96000 };

// Sample of frame f, channel c: (id * 200000 + f + 1), negated on the right channel.
class TaggedSource : public IFileData
{
public:
    explicit TaggedSource(int id)
        : IFileData(CURLRef())
        , m_id(id)
    {
        AudioStreamBasicDescription format {};
        // The 44100 here is also the divisor in the test's frame counts, so the two must change
        // together. Samples are stereo float, which is how readFrames lays them out.
        QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        setLengthInFrames(kSourceFrames);
    }
    IFileContextRef createContext(std::uint32_t) override { return {}; }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool) override
    {
        // Clamps to what is left: 300 frames asked at 99900 give 100, and a start past the end
        // gives 0 instead of a negative count.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        auto* out = static_cast<float*>(buffer);
        for (std::int64_t f = 0; f < n; ++f) {
            // Adding 1 keeps the value from ever being zero, so real audio cannot pass for
            // silence. Sources cover separate ranges, 1 to 100000 for id 0 and 200001 to 300000
            // for id 1, and the largest value, 500000, is still exact in a float.
            out[2 * f] = float(m_id * 200000 + start + f + 1);
            out[2 * f + 1] = -out[2 * f];
        }
        return n;
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }

private:
    int m_id;
};

TEST(SRSampleCacheStress, EveryCallerAtOnceGetsRightFramesOrSilence)
{
    std::vector<IFileDataRef> sources;
    for (int id = 0; id < 3; ++id)
        sources.emplace_back(new TaggedSource(id));
    // Each block is converted from its own primed start, so a quiet cache with the same block size
    // is the reference at each rate.
    std::vector<float> reference[3][2];
    for (int r = 0; r < 2; ++r) {
        CSRSampleCache quiet(CSRSampleCache::Configuration { kBlockBytes, 64 });
        quiet.setEngineSampleRate(kRates[r]);
        for (int id = 0; id < 3; ++id) {
            // Rounded up while the read is expected to return the count rounded down: at 48000 Hz
            // the source makes 108843.5 frames, so 108844 are asked for and 108843 delivered.
            const std::int64_t frames = std::int64_t(std::ceil(double(kSourceFrames) * kRates[r] / 44100));
            reference[id][r].assign(std::size_t(2 * frames), 0.0f);
            ASSERT_EQ(quiet.read(sources[id].get(), 0, frames, reference[id][r].data(), 0),
                std::int64_t(double(kSourceFrames) * kRates[r] / 44100));
            quiet.forgetFile(sources[id].get());
        }
    }
    // Frames a read may start at are whole at both rates.
    constexpr std::int64_t kReadable = 90000;
    // Each frame may match either rate, because the rate can change while a buffer is being
    // filled, but both channels must match at the same rate. Reads start below 90000 and so end
    // well inside even the 48000 Hz table of 108844 frames.
    const auto check = [&](int id, const std::vector<float>& buffer, std::int64_t start, std::int64_t frames,
                           bool silenceAllowed) {
        for (std::int64_t f = 0; f < frames; ++f) {
            const float l = buffer[std::size_t(2 * f)], r = buffer[std::size_t(2 * f + 1)];
            bool right = silenceAllowed && l == 0.0f && r == 0.0f;
            for (const auto& expected : reference[id]) {
                const float el = expected[std::size_t(2 * (start + f))],
                            er = expected[std::size_t(2 * (start + f) + 1)];
                // Neighbouring frames differ by about 0.92 at 48000 Hz and 0.46 at 96000 Hz, so
                // 0.05 still catches a read that is off by one frame. Floats near 500000 are 0.03
                // apart, which leaves room for a rounding step.
                right = right || (std::fabs(l - el) <= 0.05f && std::fabs(r - er) <= 0.05f);
            }
            if (!right)
                return false;
        }
        return true;
    };

    CSRSampleCache cache(CSRSampleCache::Configuration { kBlockBytes, 20 });
    cache.setEngineSampleRate(kRates[0]);
    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<std::uint64_t> renderAllocations { 0 };
    std::thread render([&] {
        std::vector<float> buffer(2 * 512);
        // Opened after the buffer is built, so that the buffer's own allocation is not counted.
        lwtest::AllocationScope scope;
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            cache.preRender();
            const int id = int(i % 3);
            // The product wraps in 32 bits before it is widened, so the start stays within 0 to
            // 89999 however long the loop runs.
            const std::int64_t start = std::int64_t(i * 7919) % kReadable;
            const std::int64_t got
                = cache.read(sources[id].get(), start, 512, buffer.data(), CSRSampleCache::kNonBlocking);
            // All 512 frames are checked even when fewer were delivered, so the rest must be
            // silent or right. Leftovers from the previous pass would fail, since that pass read
            // another source.
            if (got < 0 || got > 512 || !check(id, buffer, start, 512, true))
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
                const int id = int((i + t) % 3);
                const std::int64_t start = std::int64_t(i * 104729 + t) % kReadable;
                // A waiting read must deliver all 300 frames, and silence counts as wrong, even
                // while blocks are being forgotten or the rate is changing.
                if (cache.read(sources[id].get(), start, 300, buffer.data(), 0) != 300
                    || !check(id, buffer, start, 300, false))
                    wrong.fetch_add(1);
            }
        });
    others.emplace_back([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            cache.prefetch(sources[i % 3].get(), std::int64_t(i * 6007) % kReadable, 9000,
                i % 2 ? std::uint32_t(CSRSampleCache::kPrefetchNow) : 0u, 0);
            cache.updateLRU(i % 5 == 0);
            if (i % 7 == 0)
                cache.forgetFile(sources[(i / 7) % 3].get());
            if (i % 11 == 0)
                cache.serviceRequestsNow();
        }
    });
    others.emplace_back([&] {
        // Counting from 1 makes the first change go to 96000, as the cache starts at 48000.
        for (std::uint32_t i = 1; !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            cache.setEngineSampleRate(kRates[i % 2]);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    stop = true;
    render.join();
    for (auto& t : others)
        t.join();
    cache.clearRequests();
    cache.serviceRequestsNow();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(renderAllocations.load(), 0u);
    // The cache is handed plain pointers, so each source is forgotten while it is still alive.
    for (const auto& source : sources)
        cache.forgetFile(source.get());
}

} // namespace
