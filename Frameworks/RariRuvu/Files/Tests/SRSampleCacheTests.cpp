// The sample-rate-converting cache: block geometry in engine frames, the converted length, the
// priming silence, engine-rate changes, forgetting a data source and the preferences.

#include "CSRSampleCache.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>
#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

using namespace loop;

namespace
{

// A 1 kHz sine, or frame numbers, at rate.
class SyntheticSource : public IFileData
{
public:
    // The format is interleaved 32-bit float, so a frame takes 4 bytes per channel. The block
    // sizes in the tests below are worked out from that.
    SyntheticSource(std::int64_t frames, UInt32 channels, double rate, bool sine)
        : IFileData(CURLRef())
        , m_sine(sine)
    {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        setLengthInFrames(frames);
    }
    IFileContextRef createContext(std::uint32_t) override { return {}; }
    // Delivers only what lies before the end: a start at or past the length gives 0 frames, and
    // the part of the buffer beyond n is left as it was.
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool) override
    {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        const UInt32 channels = format().mChannelsPerFrame;
        auto* out = static_cast<float*>(buffer);
        // Each channel of a frame gets the same value, so a test need look at one channel only.
        // Without the sine the value is the source frame number, so a converted sample tells which
        // source position it came from.
        for (std::int64_t f = 0; f < n; ++f)
            for (UInt32 c = 0; c < channels; ++c)
                out[f * channels + c] = m_sine
                    ? float(0.5 * std::sin(2 * M_PI * 1000 * double(start + f) / sampleRate()))
                    : float(start + f);
        return n;
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }

private:
    bool m_sine;
};

TEST(SRSampleCache, BlockSizeFollowsMemoryAndCountTheBudget)
{
    const long v19 = 19, v20 = 20, v63 = 63, v64 = 64;
    // A null value removes the key, which is how a case asks for the default; otherwise the number
    // is stored as a CFIndex.
    const auto set = [](CFStringRef key, const long* value) {
        if (!value) {
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
            return;
        }
        CFIndex stored = *value;
        const CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberCFIndexType, &stored));
        CFPreferencesSetAppValue(key, number.get(), kCFPreferencesCurrentApplication);
    };
    // By default the blocks fill the 32 MiB decoded-audio budget beside the sample cache's 100
    // blocks of 64 KiB (27000832 bytes left), and never fall below 20.
    const long v1000 = 1000;
    // For 8 GiB, 27000832 / 786432 gives 34 whole blocks; for 4 GiB, 27000832 / 524288 gives 51,
    // and a memory size of 0 is treated alike. With 64 KB blocks exactly 412 fit. Sizes and counts
    // of 63 and 19 are below the minimum and act as if unset. A sample cache of 1000 blocks takes
    // more than the whole 32 MiB, which leaves the floor of 20.
    struct Case {
        std::uint64_t memory;
        const long* sizeKB;
        const long* count;
        const long* sampleCount; // "Disk I/O Sample Cache Buffer Count"
        std::uint32_t blockSize, blockCount;
    } cases[] = {
        { std::uint64_t(8) << 30, nullptr, nullptr, nullptr, 786432, 34 },
        { std::uint64_t(4) << 30, nullptr, nullptr, nullptr, 524288, 51 },
        { 0, nullptr, nullptr, nullptr, 524288, 51 },
        { std::uint64_t(8) << 30, &v63, &v19, nullptr, 786432, 34 },
        { std::uint64_t(8) << 30, &v64, &v20, nullptr, 65536, 20 },
        { std::uint64_t(8) << 30, &v64, nullptr, nullptr, 65536, 412 },
        { std::uint64_t(8) << 30, nullptr, nullptr, &v1000, 786432, 20 },
    };
    // Each pass writes or removes all three keys, so nothing carries over from the case before.
    // The checks are EXPECT, not ASSERT, so that a failure still reaches the removal of the keys
    // after the loop.
    for (const Case& c : cases) {
        set(CFSTR("Disk I/O Buffer Size KB"), c.sizeKB);
        set(CFSTR("Disk I/O Buffer Count"), c.count);
        set(CFSTR("Disk I/O Sample Cache Buffer Count"), c.sampleCount);
        const auto configuration = CSRSampleCache::configurationFromPreferences(c.memory);
        EXPECT_EQ(configuration.blockSizeInBytes, c.blockSize) << c.memory;
        EXPECT_EQ(configuration.blockCount, c.blockCount) << c.memory;
    }
    set(CFSTR("Disk I/O Buffer Size KB"), nullptr);
    set(CFSTR("Disk I/O Buffer Count"), nullptr);
    set(CFSTR("Disk I/O Sample Cache Buffer Count"), nullptr);
}

TEST(SRSampleCache, OneSecondAt44100MakesOneSecondAtTheEngineRate)
{
    // A stereo frame takes 8 bytes, so a block holds 786432 / 8 = 98304 engine frames. The whole
    // converted second fits in one block, which is why the dump below shows a single miss.
    CSRSampleCache cache(CSRSampleCache::Configuration { 786432, 20 });
    cache.setEngineSampleRate(48000);
    const IFileDataRef source(new SyntheticSource(44100, 2, 44100, false));
    EXPECT_EQ(cache.framesPerBlock(*source), 98304);
    // More frames are asked for than exist, to show the read stopping at 48000. The fill of -1 is
    // outside the tolerance around 0, so a first frame left unwritten would fail the check below.
    std::vector<float> buffer(2 * 50000, -1.0f);
    EXPECT_EQ(cache.read(source.get(), 0, 50000, buffer.data(), 0), 48000);
    std::ostringstream dump;
    cache.dump(dump);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops at the block's address, which differs from run to run.
    EXPECT_EQ(
        dump.str().rfind("hits 0, misses 1\nreads 1, non-blocking reads 0, prefetches 0, unused fills 0\n"
                         "LRU list\nMRU 0x",
            0),
        0u)
        << dump.str();
    EXPECT_NE(dump.str().find(" file URL  offset 0 buffer 0x"), std::string::npos) << dump.str();
    EXPECT_NE(dump.str().find("\ncache request queue\n"), std::string::npos) << dump.str();
    // Frame numbers in, so engine frame f holds about f * 44100 / 48000: the leading prime
    // frames, read as silence before source frame 0, only prime the converter and add no lag.
    EXPECT_NEAR(buffer[0], 0.0f, 0.5f);
    // Engine frame 24000, for example, must hold about 22050. The tolerance of half a source frame
    // leaves no room for a lag of one whole frame.
    for (std::int64_t f : { 1000, 24000, 47000 })
        EXPECT_NEAR(buffer[2 * f], double(f) * 44100 / 48000, 0.5) << f;
    // The render thread reads published blocks without allocating; another block is silence.
    cache.updateLRU(true);
    // Filled with ones so that silence has to be written by the cache, not merely left over.
    std::vector<float> render(2 * 512, 1.0f);
    {
        // Only calls into the cache belong inside this scope. The vector comparison further down
        // allocates, so it stays outside.
        lwtest::AllocationScope scope;
        cache.preRender();
        EXPECT_EQ(cache.read(source.get(), 2000, 512, render.data(), CSRSampleCache::kNonBlocking), 512);
        EXPECT_EQ(render[0], buffer[2 * 2000]);
        // 98304 is the first frame of the second block. The read returns 0 but must still clear
        // all 512 frames, which the comparison after the scope checks.
        EXPECT_EQ(cache.read(source.get(), 98304, 512, render.data(), CSRSampleCache::kNonBlocking), 0);
        cache.postRender();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(render, std::vector<float>(2 * 512, 0.0f));
    // 47999 is the last converted frame, so one of the ten comes back; a read starting at the
    // length itself gives 0, not an error.
    EXPECT_EQ(cache.read(source.get(), 47999, 10, buffer.data(), 0), 1);
    EXPECT_EQ(cache.read(source.get(), 48000, 10, buffer.data(), 0), 0);
    cache.forgetFile(source.get());
    EXPECT_EQ(cache.cachedBlocks(), 0u);
}

TEST(SRSampleCache, OnlyAnotherEngineRateDropsTheBlocks)
{
    CSRSampleCache cache(CSRSampleCache::Configuration { 65536, 20 });
    const IFileDataRef source(new SyntheticSource(44100, 2, 44100, false));
    std::vector<float> buffer(2 * 100);
    // Puts one block in the cache for the steps to keep or drop. No engine rate has been set yet,
    // so the 48000 step holds only while a new cache starts out at that rate.
    ASSERT_EQ(cache.read(source.get(), 0, 100, buffer.data(), 0), 100);
    struct Step {
        double rate;
        std::size_t blocks;
    } steps[] = { { 48000, 1 }, { 0, 1 }, { 96000, 0 } };
    // The steps build on each other: the same block has to survive 48000 and the ignored rate of
    // 0, then go at 96000. A step added after the last one would find the cache empty.
    for (const Step& s : steps) {
        cache.setEngineSampleRate(s.rate);
        EXPECT_EQ(cache.cachedBlocks(), s.blocks) << s.rate;
    }
    EXPECT_EQ(cache.engineSampleRate(), 96000);
    EXPECT_EQ(cache.formatFor(*source).mSampleRate, 96000);
}

// A 1 kHz sine resampled block by block stays a clean sine across block boundaries.
TEST(SRSampleCache, ResampledSineIsCleanAcrossBlocks)
{
    // A mono block holds 65536 / 4 = 16384 frames, so the 48000 frames come from three blocks,
    // with seams at 16384 and 32768, both inside the range measured.
    CSRSampleCache cache(CSRSampleCache::Configuration { 65536, 20 });
    const IFileDataRef source(new SyntheticSource(44100, 1, 44100, true));
    std::vector<float> buffer(48000);
    ASSERT_EQ(cache.read(source.get(), 0, 48000, buffer.data(), 0), 48000);
    // The best-fitting 1 kHz sine (whatever the priming lag) against what is left.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    // Gathers the sums for a least-squares fit of a * sin + b * cos. The first and last 1000
    // frames are left out. The 46000 frames used are not a whole number of 48-frame periods, so
    // the cross term sc does not vanish and has to be carried.
    for (std::int64_t f = 1000; f < 47000; ++f) {
        const double s1 = std::sin(2 * M_PI * 1000 * double(f) / 48000),
                     c1 = std::cos(2 * M_PI * 1000 * double(f) / 48000);
        ss += s1 * s1, sc += s1 * c1, cc += c1 * c1, ys += buffer[f] * s1, yc += buffer[f] * c1;
    }
    // Solves the two equations a * ss + b * sc = ys and a * sc + b * cc = yc by determinants.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (std::int64_t f = 1000; f < 47000; ++f) {
        const double fit = a * std::sin(2 * M_PI * 1000 * double(f) / 48000)
            + b * std::cos(2 * M_PI * 1000 * double(f) / 48000);
        signal += fit * fit;
        noise += (buffer[f] - fit) * (buffer[f] - fit);
    }
    // The length of (a, b) is the amplitude whatever the phase, so a constant delay does not
    // matter here; the source's amplitude is 0.5.
    EXPECT_NEAR(std::hypot(a, b), 0.5, 0.01);
    // 50 dB means that what the fit leaves over has at most 1/100000 of the sine's energy. A jump
    // at a seam would count as noise.
    EXPECT_GE(10 * std::log10(signal / noise), 50.0);
}

// Decoded samples held in memory.
class SampleSource : public IFileData
{
public:
    SampleSource(std::vector<float> samples, double rate)
        : IFileData(CURLRef())
        , m_samples(std::move(samples))
    {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(1, rate, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        // The length comes from the member, because the parameter has already been moved from.
        setLengthInFrames(std::int64_t(m_samples.size()));
    }
    IFileContextRef createContext(std::uint32_t) override { return {}; }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool) override
    {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        std::copy_n(m_samples.begin() + start, n, static_cast<float*>(buffer));
        return n;
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }

private:
    std::vector<float> m_samples;
};

// The cache's conversion of a 1 kHz sine agrees with sox's across the boundaries of 8192-frame
// blocks. The cache reads its priming frames before each block's source frames, so its output
// lags by that many whole source frames: measured on a ramp, then taken out of the source.
TEST(SRSampleCache, ResampledSineAgreesWithSox)
{
    // Mono blocks of 32768 / 4 = 8192 frames, so the 46000 frames read below cross five
    // boundaries.
    CSRSampleCache cache(CSRSampleCache::Configuration { 32768, 20 });
    cache.setEngineSampleRate(48000);
    std::vector<float> ramp(44100);
    for (std::size_t f = 0; f < ramp.size(); ++f)
        ramp[f] = float(f);
    const IFileDataRef rampSource(new SampleSource(ramp, 44100));
    float at1000 = 0;
    ASSERT_EQ(cache.read(rampSource.get(), 1000, 1, &at1000, 0), 1);
    // Without lag, engine frame 1000 would hold 1000 * 44100 / 48000 = 918.75. The amount by which
    // the sample falls short of that is the lag in source frames.
    const double measured = 1000.0 * 44100 / 48000 - at1000;
    const auto lag = std::int64_t(std::lround(measured));
    // The lag can be taken out by dropping samples only if it is whole, and it must not be
    // negative because it becomes an erase count.
    ASSERT_NEAR(measured, double(lag), 0.05);
    ASSERT_GE(lag, 0);

    const lwtest::ScratchDir scratch;
    const std::string in = (scratch / "in.wav").string();
    lwtest::commandOutput(
        "sox -n -r 44100 -c 1 -b 32 -e floating-point '" + in + "' synth 1 sine 1000 vol 0.5");
    std::vector<float> sine = lwtest::soxSamples<float>(in, "f32");
    ASSERT_EQ(sine.size(), 44100u);
    // Starting the source lag frames later cancels the delay. What remains still covers the read:
    // 46000 engine frames need about 42263 source frames.
    sine.erase(sine.begin(), sine.begin() + lag);
    const IFileDataRef source(new SampleSource(sine, 44100));
    const std::vector<float> sox
        = lwtest::samplesOf<float>(lwtest::commandOutput("sox '" + in + "' -t f32 - rate -q 48000"));
    ASSERT_EQ(sox.size(), 48000u);
    std::vector<float> converted(46000);
    ASSERT_EQ(cache.read(source.get(), 0, 46000, converted.data(), 0), 46000);
    // Away from both ends, where the two start and stop differently.
    double signal = 0, noise = 0;
    // Sample is compared with sample, with no fitted phase, so a misalignment counts as noise: one
    // source frame is 0.14 radians at 1 kHz and alone would bring the ratio down to about 17 dB.
    for (std::size_t f = 2000; f < 45000; ++f) {
        signal += double(sox[f]) * sox[f];
        noise += (double(converted[f]) - sox[f]) * (double(converted[f]) - sox[f]);
    }
    EXPECT_GE(10 * std::log10(signal / noise), 50.0) << "lag " << lag;
}

} // namespace

namespace
{

// Holds its first read until released, so a fill stays in progress.
class HeldSource : public SyntheticSource
{
public:
    HeldSource()
        : SyntheticSource(44100, 1, 44100, false)
    {
    }
    // Raises reading before it waits, so the test knows that a fill has got this far. Once
    // released is set, later reads pass straight through.
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool wait) override
    {
        reading.store(true);
        while (!released.load())
            std::this_thread::yield();
        return SyntheticSource::readFrames(start, count, buffer, wait);
    }
    std::atomic<bool> reading { false };
    std::atomic<bool> released { false };
};

TEST(SRSampleCache, ForgettingDuringAFillWaitsForNothing)
{
    CSRSampleCache cache(CSRSampleCache::Configuration { 65536, 20 });
    const IFileDataRef held(new HeldSource());
    auto& source = static_cast<HeldSource&>(*held);
    std::thread filler([&] {
        std::vector<float> buffer(100);
        EXPECT_EQ(cache.read(held.get(), 0, 100, buffer.data(), 0), 100);
    });
    // Forgetting must not start before the fill is inside readFrames, or the test would not
    // exercise the overlap.
    while (!source.reading.load())
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    // The source is released only after this returns, so a forgetFile that waited for the fill
    // would hang here instead of just exceeding the limit.
    cache.forgetFile(held.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Has to come before the join, since the filler cannot finish its read until then.
    source.released = true;
    filler.join();
    EXPECT_EQ(cache.cachedBlocks(), 1u); // the fill went on
    cache.updateLRU(false);
    EXPECT_EQ(cache.cachedBlocks(), 0u); // and the purge came at the next publication
}

} // namespace
