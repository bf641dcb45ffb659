// The rate-converting supplier alone: positions, buffer sizing, quality, latency, channel limits
// and the converted signal against sox's very-high-quality resampler.

#include "QZError.h"
#include "QZRateConvertingSupplier.h"

#include <AudioUnit/AudioUnit.h>

#include <AllocationCounter.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace
{

// A sine (or any function of the sample time) that records what it was asked for.
class FunctionSupplier : public QZAudioSupplier
{
public:
    // The default of 997 Hz at 44100 is the signal the sox comparison also resamples; the tests
    // that only count calls or positions take it as it comes.
    explicit FunctionSupplier(Float64 rate = 44100.0, Float64 hertz = 997.0)
        : mRate(rate)
        , mHertz(hertz)
    {
    }
    // Channel c carries the sine times c + 1, so a test can tell from the ratio of two channels
    // that each buffer was filled on its own.
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        // Logged before the outcome is decided, so a pull that fails still shows in the list.
        starts.push_back(startFrame);
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                buffers[c][i] = Sample(startFrame + i) * (c + 1);
        *isSilence = false;
        // With `fail` set the buffers are filled and the silence flag cleared all the same; the
        // return value alone carries the failure.
        return !fail;
    }
    // Keeps the last announcement only. A value of 0 therefore means that nothing was announced.
    void SetMaximumFrames(UInt32 frames) override { maximumFrames = frames; }
    void SetQuality(UInt32 quality) override { this->quality = quality; }
    // Any kind but the tail time gets the latency value, which is how the CPU load query below
    // comes to expect 0.5.
    Float64 GetLatency(UInt32 kind) override
    {
        return kind == kAudioUnitProperty_TailTime ? tailSeconds : latencySeconds;
    }
    void Reset() override { ++resets; }

    // Depends on the frame alone and not on earlier calls, so the test can compute the very
    // samples the converter pulls. The peak is 0.5 here and 1.0 in a second channel.
    Float32 Sample(Float64 frame) const
    {
        return Float32(0.5 * std::sin(2.0 * std::numbers::pi * mHertz * frame / mRate));
    }

    std::vector<Float64> starts;
    UInt32 maximumFrames = 0;
    // Starts outside the values 0 to 2 that the quality test sets, so a quality that is not passed
    // on cannot look like one that was.
    UInt32 quality = 99;
    int resets = 0;
    bool fail = false;
    // Tail and latency differ so that a sum built with the wrong one of them shows.
    Float64 tailSeconds = 0.25;
    Float64 latencySeconds = 0.5;

private:
    Float64 mRate;
    Float64 mHertz;
};

// Runs one supply into freshly zeroed buffers, one vector a channel, and hands back the
// converter's own result. The silence check also applies to supplies that are expected to fail.
bool SupplyFrames(QZRateConvertingSupplier& converter, Float64 start, UInt32 channels, UInt32 frames,
    std::vector<std::vector<Float32>>& out)
{
    out.assign(channels, std::vector<Float32>(frames));
    // Collected after `out` has its final shape, since assigning to it may move the samples. The
    // pointers serve this one call.
    std::vector<Float32*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    bool silent = false;
    const bool ok = converter.Supply(start, channels, frames, pointers.data(), &silent);
    EXPECT_FALSE(silent) << "converted output is never reported silent";
    return ok;
}

// Asks the converter itself how much input it wants, because its filter may need more than the
// plain rate ratio gives. The property works in place: `bytes` goes in as the output size and
// comes back as the input size, so 64 frames go in as 256 bytes.
UInt32 InputNeed(QZRateConvertingSupplier& converter, UInt32 outputFrames)
{
    UInt32 bytes = outputFrames * 4;
    UInt32 size = sizeof bytes;
    EXPECT_EQ(AudioConverterGetProperty(
                  converter.GetConverter(), kAudioConverterPropertyCalculateInputBufferSize, &size, &bytes),
        noErr);
    return bytes / 4;
}

} // namespace

TEST(QZRateConvertingSupplier, ChannelLimitIsSixtyFour)
{
    struct Case {
        UInt32 channels;
        bool works;
    };
    for (const Case c : { Case { 64, true }, Case { 65, false } }) {
        // Built with 64 in both cases, so it is the supply asking for 65 channels that has to
        // fail, not the construction.
        QZRateConvertingSupplier converter(44100.0, 48000.0, 64);
        FunctionSupplier source;
        // Passing false leaves the supplier with the test; it lives on the stack and must not be
        // deleted by the converter.
        converter.SetChainedSupplier(&source, false);
        std::vector<std::vector<Float32>> out;
        EXPECT_EQ(SupplyFrames(converter, 0.0, c.channels, 256, out), c.works) << c.channels;
    }
}

// The converter keeps what it made ahead across a jump: the input position shows in its next
// pull, whenever that comes.
TEST(QZRateConvertingSupplier, OnlyAJumpMovesTheInputPosition)
{
    QZRateConvertingSupplier converter(44100.0, 48000.0, 1);
    FunctionSupplier source;
    converter.SetChainedSupplier(&source, false);
    std::vector<std::vector<Float32>> out;
    // Consecutive supplies from `start` until the converter pulls input.
    auto supplyUntilItPulls = [&](Float64 start) {
        // Forgets earlier pulls so that the front entry is the first one after `start`. One supply
        // may be met from what the converter already holds, hence up to 20 blocks of 256 frames.
        source.starts.clear();
        for (Float64 at = start; source.starts.empty() && at < start + 256.0 * 20; at += 256.0)
            EXPECT_TRUE(SupplyFrames(converter, at, 1, 256, out));
        EXPECT_FALSE(source.starts.empty());
        // The value -1.0 matches neither expected position, so a converter that never pulls fails
        // the comparison as well.
        return source.starts.empty() ? -1.0 : source.starts.front();
    };
    ASSERT_TRUE(SupplyFrames(converter, 0.0, 1, 256, out));
    // Read before more is supplied: this is where the next pull has to begin if the output simply
    // runs on.
    const Float64 afterFirst = converter.GetCurrentInputStartFrame();
    EXPECT_EQ(converter.GetCurrentOutputStartFrame(), 256.0);
    // The frames that follow: input continues where it was.
    EXPECT_EQ(supplyUntilItPulls(256.0), afterFirst);
    // Any other frame: input moves to floor(start × in / out), and output goes on from there.
    EXPECT_EQ(supplyUntilItPulls(10007.0), std::floor(10007.0 * 44100.0 / 48000.0));
    // How many blocks went by before the pull is not fixed, so only the grid is checked: 10007
    // plus whole blocks of 256. The input position expected above is floor(9193.93) = 9193. The
    // earlier supplies end on multiples of 256, at 5376 at the latest, so 10007 is a jump in any
    // case.
    EXPECT_EQ(std::fmod(converter.GetCurrentOutputStartFrame() - 10007.0, 256.0), 0.0);
    EXPECT_GT(converter.GetCurrentOutputStartFrame(), 10007.0);
}

TEST(QZRateConvertingSupplier, FailingChainedSupplierFailsTheSupply)
{
    QZRateConvertingSupplier converter(44100.0, 48000.0, 2);
    FunctionSupplier source;
    source.fail = true;
    converter.SetChainedSupplier(&source, false);
    std::vector<std::vector<Float32>> out;
    // The source still writes its frames here, so the converter has to go by the returned false.
    EXPECT_FALSE(SupplyFrames(converter, 0.0, 2, 256, out));
    // Having no chained supplier at all must end in the same false result.
    QZRateConvertingSupplier unchained(44100.0, 48000.0, 2);
    EXPECT_FALSE(SupplyFrames(unchained, 0.0, 2, 256, out));
}

TEST(QZRateConvertingSupplier, MaximumFramesSizeTheInputWithHeadroom)
{
    // Output requests picked by their input need: within the first 512 frames, then beyond.
    struct Case {
        UInt32 outputFrames;
    };
    // Which branch a case takes depends on the need the converter reports, not on the output
    // count, so the limit of 512 is tested in input frames.
    for (const Case c : { Case { 64 }, Case { 100 }, Case { 600 }, Case { 1500 } }) {
        QZRateConvertingSupplier converter(44100.0, 48000.0, 2);
        FunctionSupplier source;
        converter.SetChainedSupplier(&source, false);
        const UInt32 need = InputNeed(converter, c.outputFrames);
        converter.SetMaximumFrames(c.outputFrames);
        if (need <= 512) {
            EXPECT_EQ(converter.GetInputCapacity(), 512u) << c.outputFrames;
            EXPECT_EQ(source.maximumFrames, 0u) << "not told while the capacity holds";
        } else {
            // The need plus 64 frames of headroom, rounded up to a multiple of 64. A need of 552
            // would give 679 / 64 = 10 blocks, or 640 frames.
            EXPECT_EQ(converter.GetInputCapacity(), (need + 127) / 64 * 64) << c.outputFrames;
            // The chained supplier hears the bare need; the headroom belongs to the converter's
            // own buffer.
            EXPECT_EQ(source.maximumFrames, need);
            EXPECT_EQ(converter.GetChainedMaxFrames(), need);
        }
    }
    // A supplier chained later hears the largest request at once.
    QZRateConvertingSupplier converter(44100.0, 48000.0, 1);
    // Nobody is chained yet, so the converter has to remember the size and pass it on when the
    // supplier arrives.
    converter.SetMaximumFrames(1500);
    FunctionSupplier late;
    converter.SetChainedSupplier(&late, false);
    EXPECT_EQ(late.maximumFrames, converter.GetChainedMaxFrames());
}

TEST(QZRateConvertingSupplier, AnnouncedRequestsRenderWithoutAllocating)
{
    QZRateConvertingSupplier converter(44100.0, 48000.0, 2);
    FunctionSupplier source;
    // The source logs each pull in this vector. Without the reserve its growth would be counted as
    // an allocation during rendering.
    source.starts.reserve(4096);
    converter.SetChainedSupplier(&source, false);
    converter.SetMaximumFrames(1024);
    // Plain buffers made up front replace SupplyFrames, which allocates vectors on each call.
    std::vector<Float32> left(1024), right(1024);
    Float32* buffers[] = { left.data(), right.data() };
    bool silent = false;
    ASSERT_TRUE(converter.Supply(0.0, 2, 1024, buffers, &silent)); // the converter's first fill sizes it
    // Counting starts here, after the announcement and the first fill, so what those two allocate
    // is left out.
    lwtest::AllocationScope scope;
    Float64 start = 1024.0;
    // Sizes rise and fall but stay within the announced 1024, and `start` runs on (1024, 2048,
    // 2065, 2577, 3601), so no jump is involved.
    for (UInt32 frames : { 1024u, 17u, 512u, 1024u, 333u }) {
        ASSERT_TRUE(converter.Supply(start, 2, frames, buffers, &silent));
        start += frames;
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(QZRateConvertingSupplier, QualityMapsAndRefusesUnknownValues)
{
    QZRateConvertingSupplier converter(44100.0, 48000.0, 1);
    FunctionSupplier source;
    converter.SetChainedSupplier(&source, false);
    // Reads the setting back from the underlying AudioConverter, so the mapping is checked where
    // it takes effect.
    auto quality = [&] {
        UInt32 value = 0, size = sizeof value;
        EXPECT_EQ(AudioConverterGetProperty(
                      converter.GetConverter(), kAudioConverterSampleRateConverterQuality, &size, &value),
            noErr);
        return value;
    };
    // Qualities 0, 1 and 2 map to the minimum, medium and maximum of the AudioConverter scale. The
    // chained supplier gets the unmapped number.
    const UInt32 expected[] = { 0, 64, 127 };
    for (UInt32 q = 0; q < 3; ++q) {
        converter.SetQuality(q);
        EXPECT_EQ(quality(), expected[q]);
        EXPECT_EQ(source.quality, q);
    }
    try {
        converter.SetQuality(3);
        ADD_FAILURE() << "quality 3 accepted";
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, -50);
        EXPECT_STREQ(error.mExpression, "false");
    }
    // A refused value must change neither side: the converter keeps 127 and the source keeps 2
    // from the last turn of the loop.
    EXPECT_EQ(quality(), 127u);
    EXPECT_EQ(source.quality, 2u);
}

TEST(QZRateConvertingSupplier, LatencyAndTailAddTheChainedSuppliers)
{
    QZRateConvertingSupplier converter(44100.0, 48000.0, 1);
    FunctionSupplier source;
    converter.SetChainedSupplier(&source, false);
    AudioConverterPrimeInfo prime {};
    UInt32 size = sizeof prime;
    ASSERT_EQ(
        AudioConverterGetProperty(converter.GetConverter(), kAudioConverterPrimeInfo, &size, &prime), noErr);
    // Prime frames count at the input rate, hence the division by 44100. Leading frames go with
    // the tail and trailing frames with the latency, each added to the source's own 0.25 or 0.5
    // seconds.
    EXPECT_DOUBLE_EQ(converter.GetLatency(kAudioUnitProperty_TailTime), prime.leadingFrames / 44100.0 + 0.25);
    EXPECT_DOUBLE_EQ(converter.GetLatency(kAudioUnitProperty_Latency), prime.trailingFrames / 44100.0 + 0.5);
    // Other kinds are handed on without any prime frames, so the source's 0.5 comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(converter.GetLatency(kAudioUnitProperty_CPULoad), 0.5);
    converter.Reset();
    EXPECT_EQ(source.resets, 1);
}

TEST(QZRateConvertingSupplier, OwnedChainedSupplierDiesWithTheConverter)
{
    auto* converter = new QZRateConvertingSupplier(44100.0, 48000.0, 1);
    converter->SetChainedSupplier(new FunctionSupplier, true); // AddressSanitizer reports a leak otherwise
    delete converter;
}

TEST(QZRateConvertingSupplier, ConvertedSineMatchesSoxVeryHighQuality)
{
    constexpr UInt32 kInputFrames = 44100;
    FunctionSupplier source(44100.0, 997.0);
    source.latencySeconds = 0.0;
    lwtest::ScratchDir scratch;
    const auto input = scratch / "sine.f32";
    {
        // One second of the same function the converter pulls from, so both resamplers work on
        // equal input.
        std::vector<Float32> samples(kInputFrames);
        for (UInt32 i = 0; i < kInputFrames; ++i)
            samples[i] = source.Sample(i);
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
    }
    // Raw mono floats go in and headerless little-endian floats come out, about 48000 of them for
    // the 44100 read. Error output is dropped so that it cannot mix with the samples.
    const auto reference = lwtest::samplesOf<Float32>(lwtest::commandOutput(
        "sox -t f32 -r 44100 -c 1 '" + input.string() + "' -t f32 -L - rate -v 48000 2>/dev/null"));
    // Has to stop the test: with 4000 samples or fewer the comparison loop would not run once and
    // `worst` would stay at 0.
    ASSERT_GT(reference.size(), 40000u);

    QZRateConvertingSupplier converter(44100.0, 48000.0, 1);
    converter.SetChainedSupplier(&source, false);
    converter.SetQuality(2);
    // The converter primes itself, so its output carries no delay: the two line up at frame 0,
    // whatever its prime frames report as latency.
    constexpr size_t latency = 0;
    std::vector<Float32> converted;
    std::vector<std::vector<Float32>> out;
    // Consecutive blocks of 512 avoid a jump. The loop ends with at least as many samples as the
    // reference, so the index used below stays in range.
    for (Float64 start = 0.0; converted.size() < reference.size() + latency; start += 512.0) {
        ASSERT_TRUE(SupplyFrames(converter, start, 1, 512, out));
        converted.insert(converted.end(), out[0].begin(), out[0].end());
    }
    // Away from both ends, where sox's end handling differs from a stream without end.
    double worst = 0.0;
    // Adding to `i` instead of subtracting from the size keeps the unsigned arithmetic from
    // wrapping. The bound of 1e-4 against a peak of 0.5 is about -74 dB.
    for (size_t i = 2000; i + 2000 < reference.size(); ++i)
        worst = std::max(worst, std::abs(double(converted[i + latency]) - reference[i]));
    EXPECT_LT(worst, 1e-4);
}

TEST(QZRateConvertingSupplier, RequestBeyondTheAnnouncedMaximumGrowsTheInput)
{
    QZRateConvertingSupplier converter(44100.0, 48000.0, 2);
    FunctionSupplier source;
    converter.SetChainedSupplier(&source, false);
    std::vector<std::vector<Float32>> out;
    // No maximum was announced. By the rate ratio alone 8192 output frames take about 7526 input
    // frames, far more than the 512 the converter starts with.
    ASSERT_TRUE(SupplyFrames(converter, 0.0, 2, 8192, out));
    EXPECT_GT(converter.GetInputCapacity(), 512u);
    // The second channel carries twice the first: both buffers were filled, none left stale.
    EXPECT_NEAR(out[1][4000], 2.0f * out[0][4000], 1e-5f);
    // Without this, two zero channels would meet the ratio check. Frame 4000 at 48000 lies 83.083
    // periods into the sine, which gives about 0.25 here and 0.5 in the second channel.
    EXPECT_NE(out[0][4000], 0.0f);
}
