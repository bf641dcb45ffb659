#include "CStretchFeederPlanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using loop::CStretchFeederPlanner;
using Strategy = CStretchFeederPlanner::Strategy;

// A decoded stereo loop whose frame f holds (f, -f), with its transients.
struct DecodedLoop {
    DecodedLoop(std::uint32_t frames, double sampleRate, std::vector<std::uint32_t> transientFrames,
        std::uint32_t channels = 2)
        : samples(std::size_t(frames) * channels)
        , transients(std::move(transientFrames))
    {
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                samples[std::size_t(f) * channels + c] = c == 0 ? float(f) : -float(f);
        loop.frames = samples.data();
        loop.length = frames;
        loop.channels = channels;
        loop.sampleRate = sampleRate;
        loop.transients = transients.data();
        loop.transientCount = std::uint32_t(transients.size());
    }
    // The source frame an op's source points at (the frame of the sample, for either direction).
    std::int64_t frameOf(const float* source) const { return (source - samples.data()) / loop.channels; }

    std::vector<float> samples;
    std::vector<std::uint32_t> transients;
    loop::StretchLoop loop;
};

struct ExpectedOp {
    std::uint32_t kind;
    std::uint32_t frames;
    std::int64_t frameA = -1; // -1: not read
    std::int64_t frameB = -1;
};

TEST(CStretchFeederPlannerTests, PlansCutTheLoopAtTransientsAndStretchEachSegment)
{
    using namespace loop;
    struct Case {
        const char* name;
        double sampleRate;
        std::uint32_t length;
        std::vector<std::uint32_t> transients;
        double outputLoopLength;
        bool mayInterpolate;
        std::vector<double> positions; // planned in order; the last plan is checked
        std::int64_t start, end, out;
        Strategy strategy;
        std::vector<ExpectedOp> ops; // up to the end marker
    };
    const Case cases[] = {
        { "one transient at frame 0: the first pass is one segment", 44100, 44100, { 0 }, 52920, false, { 0 },
            0, 44100, 52920, Strategy::kModerate,
            { { kCopy, 33075, 0 }, { kCrossfade, 11025, 33075, 24255 }, { kCopy, 8820, 35280 } } },
        { "one transient at frame 0: the second pass is the next segment", 44100, 44100, { 0 }, 52920, false,
            { 0, 52920 }, 44100, 88200, 52920, Strategy::kModerate,
            { { kCopy, 33075, 0 }, { kCrossfade, 11025, 33075, 24255 }, { kCopy, 8820, 35280 } } },
        { "a transient 20 ms before the loop end runs on to the end", 44100, 44100, { 0, 43218 }, 52920,
            false, { 0 }, 0, 44100, 52920, Strategy::kModerate,
            { { kCopy, 33075, 0 }, { kCrossfade, 11025, 33075, 24255 }, { kCopy, 8820, 35280 } } },
        { "a transient 5 ms after another is skipped", 44100, 44100, { 0, 22050, 22270, 33075 }, 52920, false,
            { 0, 26460 }, 22050, 33075, 13230, Strategy::kModerate,
            { { kCopy, 8269, 22050 }, { kCrossfade, 2756, 30319, 28114 }, { kCopy, 2205, 30870 } } },
        { "0.5 % longer with one tempo is resampled straight through", 44100, 44100, { 0 }, 44320.5, true,
            { 0 }, 0, 44100, 44320, Strategy::kInterpolate, { { kInterpolate, 44320 } } },
        { "0.5 % longer with tempo changes is stretched", 44100, 44100, { 0 }, 44320.5, false, { 0 }, 0,
            44100, 44320, Strategy::kModerate,
            { { kCopy, 33075, 0 }, { kCrossfade, 11025, 33075, 32855 }, { kCopy, 220, 43880 } } },
        { "0.8 of the source is one crossfade from its start into its end", 44100, 44100, { 0 }, 35280, false,
            { 0 }, 0, 44100, 35280, Strategy::kShorten, { { kCrossfade, 35280, 0, 8820 } } },
        { "0.95 of the source cuts with a quarter-segment crossfade and no tail", 44100, 44100, { 0 }, 41895,
            false, { 0 }, 0, 44100, 41895, Strategy::kModerate,
            { { kCopy, 30870, 0 }, { kCrossfade, 11025, 30870, 33075 }, { kCopy, 0, 0 } } },
        { "exactly 1.5 times bounces once", 44100, 44100, { 0 }, 66150, false, { 0 }, 0, 44100, 66150,
            Strategy::kStrong,
            { { kCopy, 16537, 0 }, { kCrossfadeToReverse, 11025, 16537, 44080 },
                { kCopyReverse, 11025, 33055 }, { kCrossfadeFromReverse, 11025, 22030, 16537 },
                { kCopy, 16538, 27562 } } },
        { "2.2 times makes the even bounce count odd and the window shorter", 44100, 44100, { 0 }, 97020,
            false, { 0 }, 0, 44100, 97020, Strategy::kStrong,
            { { kCopy, 16539, 0 }, { kCrossfadeToReverse, 11025, 16539, 44080 },
                { kCopyReverse, 6614, 33055 }, { kCrossfadeFromReverse, 11025, 26441, 15416 },
                { kCopy, 6614, 26441 }, { kCrossfadeToReverse, 11025, 33055, 44080 },
                { kCopyReverse, 6614, 33055 }, { kCrossfadeFromReverse, 11025, 26441, 16536 },
                { kCopy, 16539, 27561 } } },
        { "more than 27 bounces play silence", 44100, 44100, { 0 }, 661500, false, { 0 }, 0, 44100, 661500,
            Strategy::kSilence, { { kSilence, 661500 } } },
        { "a span before the loop start plays silence", 1000, 1000, { 0, 24, 500 }, 1500, false, { 0 }, 0, 24,
            36, Strategy::kSilence, { { kSilence, 36 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedLoop decoded(c.length, c.sampleRate, c.transients);
        CStretchFeederPlanner planner;
        Strategy strategy = Strategy::kNone;
        for (double position : c.positions)
            strategy = planner.plan(decoded.loop, position, c.outputLoopLength, 512, c.mayInterpolate);
        EXPECT_EQ(strategy, c.strategy);
        EXPECT_EQ(planner.segmentStart(), c.start);
        EXPECT_EQ(planner.segmentEnd(), c.end);
        EXPECT_EQ(planner.segmentRemaining(), c.out);
        std::uint32_t total = 0;
        for (std::size_t i = 0; i < c.ops.size(); ++i) {
            SCOPED_TRACE("op " + std::to_string(i));
            const auto& op = planner.op(std::uint32_t(i));
            const ExpectedOp& want = c.ops[i];
            EXPECT_EQ(op.m_kind, want.kind);
            EXPECT_EQ(op.m_frameCount, want.frames);
            if (want.frameA >= 0 && op.m_kind != kInterpolate) {
                EXPECT_EQ(decoded.frameOf(op.m_sourceA), want.frameA);
            }
            if (want.frameB >= 0) {
                EXPECT_EQ(decoded.frameOf(op.m_sourceB), want.frameB);
            }
            total += op.m_frameCount;
        }
        EXPECT_EQ(planner.op(std::uint32_t(c.ops.size())).m_kind, std::uint32_t(kEnd));
        EXPECT_EQ(total, std::uint32_t(c.out)) << "the program fills the segment exactly";
    }
}

TEST(CStretchFeederPlannerTests, TwentySevenBouncesStillPlay)
{
    DecodedLoop decoded(44100, 44100, { 0 });
    CStretchFeederPlanner planner;
    EXPECT_EQ(planner.plan(decoded.loop, 0, 643860, 512, false), Strategy::kStrong);
}

TEST(CStretchFeederPlannerTests, InterpolationResamplesTheWholeLoopAtItsRatio)
{
    DecodedLoop decoded(44100, 44100, { 0 });
    CStretchFeederPlanner planner;
    ASSERT_EQ(planner.plan(decoded.loop, 0, 44320.5, 512, true), Strategy::kInterpolate);
    const auto& op = planner.op(0);
    EXPECT_EQ(op.m_position, 0.0);
    EXPECT_DOUBLE_EQ(op.m_step, 44100 / 44320.5);
    EXPECT_EQ(op.m_wrap, 2u * 44100u);
    EXPECT_EQ(op.m_sourceA, decoded.samples.data());
}

// The moderate program of a lengthened pass plays the segment through, then its last frames again.
TEST(CStretchFeederPlannerTests, RenderedPassPlaysTheSourceThenRepeatsItsTail)
{
    for (std::uint32_t channels : { 1u, 2u }) {
        SCOPED_TRACE(channels == 1 ? "mono" : "stereo");
        DecodedLoop decoded(44100, 44100, { 0 }, channels);
        CStretchFeederPlanner planner;
        std::vector<float> left(177 * 300, 7.0f), right(left.size(), 7.0f);
        // Blocks of a size that splits ops between calls.
        for (std::uint32_t at = 0; at < left.size(); at += 300)
            planner.renderPass(decoded.loop, at, 52920, 300, left.data() + at, right.data() + at, false);
        for (std::uint32_t f : { 0u, 1u, 33074u })
            EXPECT_EQ(left[f], float(f)) << f;
        for (std::uint32_t f : { 44100u - 8820u, 44100u - 1u }) {
            EXPECT_EQ(left[f - 44100 + 52920], float(f)) << f;
            EXPECT_EQ(right[f - 44100 + 52920], channels == 1 ? float(f) : -float(f)) << f;
        }
        // The second pass starts the loop again.
        EXPECT_EQ(left[52920], 0.0f);
        EXPECT_EQ(left.back(), float(left.size() - 1 - 52920));
    }
}

TEST(CStretchFeederPlannerTests, EveryPassWithoutDecodedAudioIsSilent)
{
    DecodedLoop decoded(1000, 1000, { 0 });
    decoded.loop.frames = nullptr;
    CStretchFeederPlanner planner;
    std::vector<float> left(512, 7.0f), right(512, 7.0f);
    planner.renderPass(decoded.loop, 0, 1500, 512, left.data(), right.data(), false);
    EXPECT_EQ(left, std::vector<float>(512, 0.0f));
    EXPECT_EQ(right, std::vector<float>(512, 0.0f));
}

} // namespace
