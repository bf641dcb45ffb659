/*
 * Checks the fades by applying them to blocks of known samples and comparing the resulting gains
 * with literal values, closed formulas or a second way of computing them. BufferList and gainsOf
 * turn one call on a block of ones into a list of gains per frame, which the earlier tests
 * compare. Later tests drive fade objects directly, carrying their position from block to block,
 * or compare the fade with the separately computed gains and curve. Shape codes 0 to 3 run through
 * most of the tests, with 0 to 1 progress written as u in the formulas.
 */
#include "CCrossfadeUtils.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

using loop::CCrossfadeUtils;

// A buffer list over caller-owned channel arrays: one buffer per channel, or one interleaved.
class BufferList
{
public:
    // AudioBufferList already contains one AudioBuffer, so only channels - 1 more are added: one
    // more for stereo. The test for zero keeps the unsigned subtraction from wrapping to a huge
    // size.
    BufferList(std::uint32_t channels, std::uint32_t frames, bool interleaved, float value)
        : m_storage(std::size_t(channels) * frames, value)
        , m_memory(static_cast<AudioBufferList*>(
              std::calloc(1, sizeof(AudioBufferList) + sizeof(AudioBuffer) * (channels ? channels - 1 : 0))))
        , m_channels(channels)
        , m_frames(frames)
        , m_interleaved(interleaved)
    {
        m_memory->mNumberBuffers = interleaved ? 1 : channels;
        for (std::uint32_t b = 0; b < m_memory->mNumberBuffers; ++b) {
            AudioBuffer& buffer = m_memory->mBuffers[b];
            buffer.mNumberChannels = interleaved ? channels : 1;
            // Four bytes per float sample: 300 frames of interleaved stereo make 2400 bytes, a
            // single channel of them 1200.
            buffer.mDataByteSize = frames * buffer.mNumberChannels * 4;
            // Separate channels lie one after the other in the storage, so with 300 frames the
            // second channel starts at sample 300.
            buffer.mData = m_storage.data() + (interleaved ? 0 : std::size_t(b) * frames);
        }
    }
    ~BufferList() { std::free(m_memory); }
    AudioBufferList* list() { return m_memory; }
    float sample(std::uint32_t frame, std::uint32_t channel) const
    {
        // Mirrors the layout made in the constructor: frame 2 of channel 1 in a stereo block of
        // 300 frames is sample 5 when interleaved and sample 302 when not.
        return m_interleaved ? m_storage[std::size_t(frame) * m_channels + channel]
                             : m_storage[std::size_t(channel) * m_frames + frame];
    }

private:
    std::vector<float> m_storage;
    AudioBufferList* m_memory;
    std::uint32_t m_channels, m_frames;
    bool m_interleaved;
};

// Applies a fade to a block of ones and answers the gain each frame got.
std::vector<float> gainsOf(double fadeStart, double fadeEnd, double blockStart, std::uint32_t frames,
    std::int32_t shape, bool fadeIn, std::uint32_t channels = 2, bool interleaved = false)
{
    // The samples start at 1, so what the fade leaves in them is the gain itself.
    BufferList buffers(channels, frames, interleaved, 1.0f);
    const double length = frames;
    CCrossfadeUtils::applyCrossfade(
        &fadeStart, &fadeEnd, &blockStart, &length, &shape, fadeIn, buffers.list());
    std::vector<float> gains(frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Channel 0 gives the answer; the others are only checked against it, so a fade that
        // treats channels differently fails in whichever test called.
        gains[f] = buffers.sample(f, 0);
        for (std::uint32_t c = 1; c < channels; ++c)
            EXPECT_EQ(buffers.sample(f, c), gains[f]) << "every channel of frame " << f << " alike";
    }
    return gains;
}

TEST(CCrossfadeUtilsTests, FadesScaleOnlyTheFramesInsideTheirSpan)
{
    // Frame f of the four-frame span gets f / 4, so the first is silent and full gain is reached
    // at frame 4, the first one past the span.
    EXPECT_EQ(gainsOf(0, 4, 0, 8, loop::kLinearFadeShape, true),
        (std::vector<float> { 0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1 }));
    EXPECT_EQ(gainsOf(0, 4, 0, 8, 7, true), gainsOf(0, 4, 0, 8, loop::kLinearFadeShape, true))
        << "an unknown shape code fades linearly";
    EXPECT_EQ(gainsOf(0, 4, 0, 6, loop::kLinearFadeShape, false),
        (std::vector<float> { 1, 0.75f, 0.5f, 0.25f, 1, 1 }))
        << "a fade-out leaves the frames after its end";

    // The block starts at frame 150, halfway through the span from 100 to 200, hence 0.5 at index
    // 0. Index 50 is frame 200, the end of the span, and from there on the samples are untouched.
    const auto sCurve = gainsOf(100, 200, 150, 100, loop::kSCurveFadeShape, false);
    EXPECT_NEAR(sCurve[0], 0.5, 1e-6);
    for (int f = 50; f < 100; ++f)
        EXPECT_EQ(sCurve[f], 1.0f) << "frame " << 150 + f;

    // A fade beginning inside the block, for interleaved mono, per-channel stereo and interleaved
    // stereo blocks alike.
    struct Layout {
        std::uint32_t channels;
        bool interleaved;
    };
    for (const Layout layout : { Layout { 1, true }, Layout { 2, false }, Layout { 2, true } }) {
        SCOPED_TRACE(testing::Message() << layout.channels << (layout.interleaved ? " interleaved" : ""));
        // The block starts at 900, so the span from 1000 to 1100 covers indices 100 to 199:
        // silence at 100, half gain at 150 and full gain from 200.
        const auto g = gainsOf(
            1000, 1100, 900, 512, loop::kLinearFadeShape, true, layout.channels, layout.interleaved);
        for (int f = 0; f < 100; ++f)
            ASSERT_EQ(g[f], 1.0f) << "frame " << 900 + f;
        EXPECT_EQ(g[100], 0.0f);
        EXPECT_NEAR(g[150], 0.5, 1e-6);
        EXPECT_EQ(g[200], 1.0f);
    }

    // A span that starts and ends at frame 10 contains no frame, so no sample may change, whatever
    // the shape.
    for (std::int32_t shape : { 0, 1, 2, 3 })
        EXPECT_EQ(gainsOf(10, 10, 0, 20, shape, true), std::vector<float>(20, 1.0f))
            << "empty span, shape " << shape;
}

TEST(CCrossfadeUtilsTests, CurvedShapesFollowTheirClosedFormsOverLongFades)
{
    // With a million frames u moves by a millionth per frame, so an error that builds up from
    // frame to frame has room to show.
    constexpr std::uint32_t kFrames = 1000000;
    constexpr double kPi = 3.141592653589793;
    struct Case {
        std::int32_t shape;
        bool fadeIn;
        double (*gain)(double u);
    };
    // The fade-out formulas are the fade-ins run backwards, with 1 - u in place of u: 1 - sin(u *
    // pi / 2) equals 1 - cos((1 - u) * pi / 2).
    const Case cases[] = {
        { 1, true, [](double u) { return std::sin(u * kPi / 2); } },
        { 1, false, [](double u) { return std::cos(u * kPi / 2); } },
        { 2, true, [](double u) { return 1 - std::cos(u * kPi / 2); } },
        { 2, false, [](double u) { return 1 - std::sin(u * kPi / 2); } },
        { 3, true, [](double u) { return 0.5 - 0.5 * std::cos(u * kPi); } },
        { 3, false, [](double u) { return 0.5 + 0.5 * std::cos(u * kPi); } },
    };
    std::vector<float> ones(kFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << (c.fadeIn ? " in" : " out"));
        std::fill(ones.begin(), ones.end(), 1.0f);
        float* channels[] = { ones.data() };
        CCrossfadeUtils::applyCrossfadeToBuffers(1, kFrames, 0, c.fadeIn, c.shape, 0, kFrames, channels);
        double worst = 0;
        for (std::uint32_t f = 0; f < kFrames; f += 1)
            worst = std::max(worst, std::abs(double(ones[f]) - c.gain(double(f) / kFrames)));
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(CCrossfadeUtilsTests, FadeAppliedBlockByBlockMatchesOneApplication)
{
    // The feeders fade block after block with a new fade object each time; a seek puts it at the
    // block's place in the fade.
    for (std::int32_t shape : { 0, 1, 2, 3 }) {
        SCOPED_TRACE(shape);
        const auto whole = gainsOf(100, 1100, 0, 1200, shape, false);
        std::vector<float> pieces;
        for (double block = 0; block < 1200; block += 300) {
            // Each call works out the block's place anew: the block at 300 begins a fifth of the
            // way into the span from 100 to 1100.
            const auto part = gainsOf(100, 1100, block, 300, shape, false);
            pieces.insert(pieces.end(), part.begin(), part.end());
        }
        // Compared within a tolerance, since a fade started in the middle may round differently
        // from one run from its beginning.
        for (int f = 0; f < 1200; ++f)
            ASSERT_NEAR(pieces[f], whole[f], 1e-6) << f;
    }

    // One fade object carried across blocks continues where it stopped.
    loop::crossfade::Plus3dBFade carried;
    carried.m_startTime = 0;
    carried.m_endTime = 100;
    carried.m_startValue = 0;
    // The step is the progress per frame, one divided by the length: 100 frames of 0.01 go from 0
    // to 1.
    carried.setStepPerFrame(0.01);
    carried.seek(0);
    BufferList first(1, 50, true, 1.0f), second(1, 50, true, 1.0f);
    CCrossfadeUtils::applyFadeToBufferList(carried, first.list(), 1, 0, 50);
    // The position counts the frames already faded. No seek comes between the two blocks, so the
    // second depends on the first leaving 50 here.
    EXPECT_EQ(carried.m_position, 50u);
    CCrossfadeUtils::applyFadeToBufferList(carried, second.list(), 1, 50, 100);
    EXPECT_EQ(carried.m_position, 100u);
    // Frames 49 and 50 lie on either side of the join. Frame 50 is sample 0 of the second block
    // and should be sin(pi / 4), about 0.707.
    for (int f : { 0, 49, 50, 75, 99 })
        EXPECT_NEAR(
            (f < 50 ? first : second).sample(f % 50, 0), std::sin(f * 0.01 * 1.5707963267948966), 1e-7)
            << f;
}

TEST(CCrossfadeUtilsTests, CurvedFadeCarriedAcrossUnevenBlocksFollowsItsClosedForm)
{
    // Blocks longer than the runs a fade computes its gains in, ending between its lanes, on
    // interleaved stereo.
    constexpr double kQuarterTurn = 1.5707963267948966;
    constexpr std::uint32_t kLength = 1000;
    // The lengths add up to the 1000 frames of the fade, with joins at frames 333 and 850.
    const std::uint32_t blocks[] = { 333, 517, 150 };
    struct Case {
        bool minus3dB;
        double (*gain)(double u);
    };
    const Case cases[] = {
        { false, [](double u) { return std::sin(u * kQuarterTurn); } },
        { true, [](double u) { return 1 - std::sin(u * kQuarterTurn); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minus3dB ? "-3 dB out" : "+3 dB in");
        loop::crossfade::Plus3dBFade plus;
        loop::crossfade::Minus3dBFade minus;
        // The casts give both branches the common base type, so the reference binds to the chosen
        // object itself.
        loop::crossfade::Curve3dBFade& fade = c.minus3dB ? static_cast<loop::crossfade::Curve3dBFade&>(minus)
                                                         : static_cast<loop::crossfade::Curve3dBFade&>(plus);
        fade.m_startTime = 0;
        fade.m_endTime = kLength;
        // The fade-out runs its progress from 1 down to 0, so it needs a start of 1 and a negative
        // step. At frame 500 the progress is 0.5 and the gain 1 - cos(pi / 4), about 0.293.
        fade.m_startValue = c.minus3dB ? 1.0 : 0.0;
        fade.setStepPerFrame((c.minus3dB ? -1.0 : 1.0) / kLength);
        fade.seek(0);
        std::uint32_t start = 0;
        for (const std::uint32_t frames : blocks) {
            BufferList block(2, frames, true, 1.0f);
            CCrossfadeUtils::applyFadeToBufferList(fade, block.list(), 2, start, start + frames);
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t channel = 0; channel < 2; ++channel)
                    ASSERT_NEAR(block.sample(f, channel), c.gain(double(start + f) / kLength), 1e-6)
                        << "frame " << start + f << " channel " << channel;
            // Only the block's start moves on; the fade is not sought again and must have kept its
            // own place.
            start += frames;
        }
    }
}

// The gains, and for a curved fade over the whole block its curve, scale a block exactly as the
// fade does.
TEST(CCrossfadeUtilsTests, GainsScaleABlockToExactlyWhatTheFadeGives)
{
    // Where the span meets the block [1000, 1512): around it (also from a fraction of a frame
    // before it, and ending right at its end), from inside it, up to inside it, inside it, before
    // it, empty; with fractional ends as sections give.
    struct Span {
        const char* name;
        double start, end;
        // Set for the spans that cover the whole block; these alone are expected to have a curve.
        bool around = false;
    } spans[] = { { "around", 0, 1e9, true }, { "around from a fraction", 999.5, 2000, true },
        { "around to its end", 600, 1512, true }, { "from inside", 1100, 3000 }, { "to inside", 500, 1300.5 },
        { "inside", 1200.25, 1210 }, { "before", 0, 900 }, { "empty", 1100, 1100 } };
    constexpr std::uint32_t kFrames = 512;
    std::vector<float> samples(kFrames);
    for (std::uint32_t f = 0; f < kFrames; ++f)
        samples[f] = std::sin(0.37f * float(f)) * 0.8f + 0.1f;
    for (const Span& span : spans)
        for (std::int32_t shape : { 0, 1, 2, 3 })
            for (bool fadeIn : { true, false }) {
                SCOPED_TRACE(
                    testing::Message() << span.name << ", shape " << shape << (fadeIn ? " in" : " out"));
                // The gains start at -7, which no fade gives, so an entry left unwritten outside
                // the span cannot pass for a gain of 1.
                std::vector<float> faded = samples, gains(kFrames, -7.0f);
                float* channel = faded.data();
                CCrossfadeUtils::applyCrossfadeToBuffers(
                    1, kFrames, 1000, fadeIn, shape, span.start, span.end, &channel);
                CCrossfadeUtils::crossfadeGains(
                    kFrames, 1000, fadeIn, shape, span.start, span.end, gains.data());
                // Exact equality is meant: a caller may scale by the gains or apply the fade and
                // get the same samples to the last bit.
                for (std::uint32_t f = 0; f < kFrames; ++f)
                    ASSERT_EQ(samples[f] * gains[f], faded[f]) << "frame " << 1000 + f;
                FrameGains curve;
                const bool curved = CCrossfadeUtils::crossfadeCurve(
                    kFrames, 1000, fadeIn, shape, span.start, span.end, curve);
                // A curve describes the whole block, so it is refused when a part lies outside the
                // span. The span ending at 1512 still qualifies, because the block's last frame is
                // 1511. Linear fades have none.
                ASSERT_EQ(curved, span.around && shape != loop::kLinearFadeShape);
                if (curved) {
                    std::vector<float> fromCurve(kFrames);
                    VectorFrameGains(curve, fromCurve.data(), kFrames);
                    EXPECT_EQ(fromCurve, gains) << "the curve";
                }
            }
}

// A curve points into its step's tables, which this thread keeps for a few steps: another fade
// with a step of its own, and the next one's, leave them as they were.
TEST(CCrossfadeUtilsTests, ACurveOutlastsThreeOtherStepsLookedUp)
{
    FrameGains first;
    ASSERT_TRUE(CCrossfadeUtils::crossfadeCurve(512, 1000, false, loop::kSCurveFadeShape, 0, 5000, first));
    // The expected gains are computed before the other steps are looked up, so they cannot be
    // affected by them.
    std::vector<float> expected(512), kept(512);
    CCrossfadeUtils::crossfadeGains(512, 1000, false, loop::kSCurveFadeShape, 0, 5000, expected.data());
    // Three fade lengths other than 5000 give three further steps, each of which needs tables of
    // its own.
    for (double end : { 6000.0, 7000.0, 8000.0 }) {
        FrameGains other;
        ASSERT_TRUE(CCrossfadeUtils::crossfadeCurve(512, 1000, true, loop::kPlus3dBFadeShape, 0, end, other));
    }
    VectorFrameGains(first, kept.data(), 512);
    EXPECT_EQ(kept, expected);
    // Frame 1000 lies a fifth of the way into the fade, so its gain is strictly between the ends.
    // This rules out two lists that agree only because both are all zeros or all ones.
    EXPECT_GT(expected[0], 0.0f);
    EXPECT_LT(expected[0], 1.0f);
}

TEST(CCrossfadeUtilsTests, FadesNeverAllocate)
{
    // The vectors are made before the counting scope opens, so their own allocations are not
    // counted.
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    float* channels[] = { left.data(), right.data() };
    lwtest::AllocationScope scope;
    for (std::int32_t shape : { 0, 1, 2, 3 }) {
        // This span ends at 1400, inside the block that runs to 1512; the next call's span covers
        // its block exactly.
        CCrossfadeUtils::applyCrossfadeToBuffers(2, 512, 1000, true, shape, 900, 1400, channels);
        CCrossfadeUtils::applyCrossfadeToBuffers(2, 512, 0, false, shape, 0, 512, channels);
        CCrossfadeUtils::crossfadeGains(512, 1000, true, shape, 900, 1400, left.data());
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
