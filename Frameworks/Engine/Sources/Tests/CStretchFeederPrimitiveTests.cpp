#include "CStretchFeederPrimitive.h"

#include "AllocationCounter.h"
#include "PerformanceControllerHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using loop::CStretchFeederPrimitive;
using loop::CStretchFeederPrimitiveBase;
using loop::CStretchFeederPrimitiveFloat;

// A stereo source whose frame f holds (f + 1, -(f + 1)), a mono one holding f + 1, and room for
// the outputs with a guard value after the frames an op may write.
struct OpBench {
    explicit OpBench(std::size_t frames)
        : stereo(2 * frames)
        , mono(frames)
        , left(frames + 4, 99.0f)
        , right(frames + 4, 99.0f)
    {
        for (std::size_t f = 0; f < frames; ++f) {
            stereo[2 * f] = float(f + 1);
            stereo[2 * f + 1] = -float(f + 1);
            mono[f] = float(f + 1);
        }
    }
    void point(CStretchFeederPrimitiveBase& op, std::uint32_t frameCount)
    {
        op.m_left = left.data();
        op.m_right = right.data();
        op.m_frameCount = frameCount;
        op.m_framesDone = 0;
    }
    std::vector<float> stereo, mono, left, right;
};

TEST(CStretchFeederPrimitiveTests, CopiesMoveEveryFrameAndCountIt)
{
    struct Case {
        const char* name;
        loop::StretchOpKind kind;
        bool mono;
        std::uint32_t frames;
        int firstFrame; // source frame the op starts at
        int direction; // +1 forwards, -1 backwards
    };
    const Case cases[] = {
        { "stereo copy of 7: a block of four and three frames", loop::kCopy, false, 7, 0, 1 },
        { "mono copy of 9: a block of eight and one frame", loop::kCopy, true, 9, 0, 1 },
        { "stereo copy of 4: one whole block", loop::kCopy, false, 4, 2, 1 },
        { "stereo reverse copy", loop::kCopyReverse, false, 5, 9, -1 },
        { "mono reverse copy", loop::kCopyReverse, true, 5, 9, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpBench bench(16);
        CStretchFeederPrimitiveFloat op;
        bench.point(op, c.frames);
        op.m_kind = c.kind;
        const bool reverse = c.direction < 0;
        // A reversed stereo source points at the right sample of its current frame.
        op.setSourceA(c.mono ? bench.mono.data() + c.firstFrame
                             : bench.stereo.data() + 2 * c.firstFrame + (reverse ? 1 : 0));
        EXPECT_EQ(op.produce(100, c.mono), c.frames);
        EXPECT_EQ(op.m_framesDone, c.frames);
        EXPECT_EQ(op.produce(100, c.mono), 0u) << "a finished op makes nothing";
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            const float expected = float(c.firstFrame + c.direction * int(i) + 1);
            EXPECT_EQ(bench.left[i], expected) << "frame " << i;
            EXPECT_EQ(bench.right[i], c.mono ? expected : -expected) << "frame " << i;
        }
        EXPECT_EQ(bench.left[c.frames], 99.0f) << "nothing written past the op";
        EXPECT_EQ(bench.right[c.frames], 99.0f);
    }
}

TEST(CStretchFeederPrimitiveTests, BlockCopiesAtAnyAlignmentMatchThePerFrameFormBitForBit)
{
    // Among ordinary samples, values that arithmetic would change: a signalling NaN, a NaN with a
    // payload, negative zero, a subnormal.
    const float specials[] = { std::bit_cast<float>(0x7fa00001u), std::bit_cast<float>(0xffc12345u), -0.0f,
        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity() };
    constexpr std::uint32_t kFrames = 37; // whole blocks and a remainder
    constexpr std::uint32_t kRoom = kFrames + 8;
    alignas(16) float source[2 * kFrames + 8];
    for (std::size_t i = 0; i < std::size(source); ++i)
        source[i] = i % 3 == 0 ? specials[i / 3 % std::size(specials)] : 0.001f * float(i) - 0.05f;
    const auto bits = [](const float* samples) {
        std::vector<std::uint32_t> out(kRoom);
        std::transform(
            samples, samples + kRoom, out.begin(), [](float s) { return std::bit_cast<std::uint32_t>(s); });
        return out;
    };

    for (bool mono : { false, true }) {
        // Samples off the 16-byte grid, of the source and of the outputs alike.
        for (std::uint32_t sourceShift = 0; sourceShift < 4; ++sourceShift) {
            for (std::uint32_t outputShift = 0; outputShift < 4; ++outputShift) {
                SCOPED_TRACE(testing::Message() << (mono ? "mono" : "stereo") << ", source " << sourceShift
                                                << " and outputs " << outputShift << " samples on");
                alignas(16) float left[2][kRoom], right[2][kRoom];
                std::fill_n(&left[0][0], 2 * kRoom, 99.0f);
                std::fill_n(&right[0][0], 2 * kRoom, 99.0f);
                CStretchFeederPrimitiveFloat blocks, perFrame;
                for (int k : { 0, 1 }) {
                    CStretchFeederPrimitiveFloat& op = k == 0 ? blocks : perFrame;
                    op.m_kind = loop::kCopy;
                    op.m_left = left[k] + outputShift;
                    op.m_right = right[k] + outputShift;
                    op.m_frameCount = kFrames;
                    op.setSourceA(source + sourceShift);
                }
                EXPECT_EQ(blocks.produce(kFrames, mono), kFrames);
                mono ? perFrame.copyMonoFrames(kFrames) : perFrame.copyFrames(kFrames);
                EXPECT_EQ(bits(left[0]), bits(left[1]));
                EXPECT_EQ(bits(right[0]), bits(right[1]));
                EXPECT_EQ(blocks.m_sourceA, perFrame.m_sourceA);
                EXPECT_EQ(blocks.m_left - left[0], perFrame.m_left - left[1]);
                EXPECT_EQ(blocks.m_right - right[0], perFrame.m_right - right[1]);
            }
        }
    }
}

TEST(CStretchFeederPrimitiveTests, OpsRunInPiecesAsInOneGo)
{
    for (auto kind : { loop::kCopy, loop::kCrossfade, loop::kFadeOut, loop::kCrossfadeToReverse }) {
        for (bool mono : { false, true }) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << (mono ? " mono" : " stereo"));
            OpBench whole(64), pieces(64);
            CStretchFeederPrimitiveFloat a, b;
            // B starts at frame 30, or for a backwards read at frame 60 (its right sample).
            const bool reverseB = kind == loop::kCrossfadeToReverse;
            for (auto [bench, op] : { std::pair { &whole, &a }, std::pair { &pieces, &b } }) {
                bench->point(*op, 23);
                op->m_kind = kind;
                op->setSourceA(mono ? bench->mono.data() : bench->stereo.data());
                if (mono)
                    op->setSourceB(bench->mono.data() + (reverseB ? 60 : 30));
                else
                    op->setSourceB(bench->stereo.data() + (reverseB ? 121 : 60));
            }
            EXPECT_EQ(a.produce(1000, mono), 23u);
            std::uint32_t made = 0;
            for (std::uint32_t piece : { 5u, 3u, 9u, 100u })
                made += b.produce(piece, mono);
            EXPECT_EQ(made, 23u);
            for (int i = 0; i < 23; ++i) {
                EXPECT_NEAR(whole.left[i], pieces.left[i], 1e-4f * std::abs(whole.left[i]) + 1e-6f) << i;
                EXPECT_NEAR(whole.right[i], pieces.right[i], 1e-4f * std::abs(whole.right[i]) + 1e-6f) << i;
            }
        }
    }
}

TEST(CStretchFeederPrimitiveTests, CrossfadeGainsFollowTheTwoLines)
{
    // A four-frame crossfade from ones (A) to zeros (B) shows gOut; from zeros to ones gIn.
    for (bool vector : { true, false }) {
        SCOPED_TRACE(vector ? "four-frame form" : "per-frame form");
        std::vector<float> ones(8, 1.0f), zeros(8, 0.0f), outIn(4), outOut(4), right(4);
        CStretchFeederPrimitiveFloat op;
        auto run = [&](const float* a, const float* b, float* out) {
            op.m_left = out;
            op.m_right = right.data();
            op.m_frameCount = 4;
            op.m_framesDone = 0;
            op.setSourceA(a);
            op.setSourceB(b);
            if (vector)
                EXPECT_EQ(op.crossfade(4), 4u);
            else
                op.crossfadeFrames(4);
        };
        run(zeros.data(), ones.data(), outIn.data());
        run(ones.data(), zeros.data(), outOut.data());
        EXPECT_EQ(outIn[0], 0.0f);
        EXPECT_EQ(outOut[0], 1.0f);
        EXPECT_NEAR(outIn[1], 1.414213f * 0.25f, 1e-6);
        EXPECT_NEAR(outOut[1], 1.0f - 0.5857864f * 0.25f, 1e-6);
        EXPECT_NEAR(outIn[2], 0.70710678, 1e-6);
        EXPECT_NEAR(outOut[2], 0.70710678, 1e-6);
        EXPECT_NEAR(outIn[3], 0.5857864f * 0.75f + 0.414213f, 1e-6);
        EXPECT_NEAR(outOut[3], 0.25f * 1.414213f, 1e-6);
    }
}

TEST(CStretchFeederPrimitiveTests, FourFrameCrossfadeAgreesWithThePerFrameForm)
{
    // Random-looking sources over an odd length, so the remainder runs the per-frame form too.
    constexpr std::uint32_t kFrames = 1001;
    std::vector<float> a(2 * kFrames), b(2 * kFrames);
    for (std::uint32_t i = 0; i < 2 * kFrames; ++i) {
        a[i] = std::sin(0.37f * float(i));
        b[i] = std::cos(0.11f * float(i));
    }
    for (bool mono : { false, true }) {
        SCOPED_TRACE(mono ? "mono" : "stereo");
        std::vector<float> vl(kFrames), vr(kFrames), pl(kFrames), pr(kFrames);
        CStretchFeederPrimitiveFloat vector, perFrame;
        for (auto [op, l, r] : { std::tuple { &vector, &vl, &vr }, std::tuple { &perFrame, &pl, &pr } }) {
            op->m_left = l->data();
            op->m_right = r->data();
            op->m_frameCount = kFrames;
            op->setSourceA(a.data());
            op->setSourceB(b.data());
        }
        EXPECT_EQ(mono ? vector.crossfadeMono(kFrames) : vector.crossfade(kFrames), kFrames);
        mono ? perFrame.crossfadeMonoFrames(kFrames) : perFrame.crossfadeFrames(kFrames);
        EXPECT_EQ(perFrame.m_framesDone, 0u) << "the per-frame form leaves the count";
        // The constants 0.414213 and 0.41421294 differ by 6e-8; float rounding adds a little.
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            ASSERT_NEAR(vl[i], pl[i], 1e-6) << i;
            ASSERT_NEAR(vr[i], pr[i], 1e-6) << i;
        }
    }
}

TEST(CStretchFeederPrimitiveTests, FadesRampOverTheOpLength)
{
    struct Case {
        loop::StretchOpKind kind;
        bool mono;
    };
    for (const Case c : { Case { loop::kFadeOut, false }, Case { loop::kFadeOut, true },
             Case { loop::kFadeIn, false }, Case { loop::kFadeIn, true } }) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.mono ? " mono" : " stereo"));
        std::vector<float> ones(20, 1.0f), left(10), right(10);
        CStretchFeederPrimitiveFloat op;
        op.m_kind = c.kind;
        op.m_left = left.data();
        op.m_right = right.data();
        op.m_frameCount = 10;
        op.setSourceA(ones.data());
        EXPECT_EQ(op.produce(6, c.mono) + op.produce(6, c.mono), 10u);
        for (int i = 0; i < 10; ++i) {
            const float gain = c.kind == loop::kFadeOut ? 1.0f - 0.1f * float(i) : 0.1f * float(i);
            EXPECT_NEAR(left[i], gain, 1e-6) << i;
            EXPECT_NEAR(right[i], gain, 1e-6) << i;
        }
    }
}

TEST(CStretchFeederPrimitiveTests, InterpolationMixesNeighboursAndWraps)
{
    // Four stereo frames: frame f is (10 f, -10 f).
    const std::vector<float> loopStereo { 0, 0, 10, -10, 20, -20, 30, -30 };
    const std::vector<float> loopMono { 0, 10, 20, 30 };
    struct Case {
        bool mono;
        double position;
        double step;
        float first; // left of the first frame made
        float second;
    };
    const Case cases[] = {
        { false, 1.5, 1.0, 15, 25 }, // half frame 1, half frame 2
        { false, 3.5, 0.25, 15, 7.5f }, // frame 3 with frame 0 after it, then at 3.75
        { true, 1.5, 1.0, 15, 25 }, { true, 3.5, 0.5, 15, 0 }, // then at 4.0: frame 0 again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mono ? "mono" : "stereo") << " at " << c.position);
        std::vector<float> left(2), right(2);
        CStretchFeederPrimitiveFloat op;
        op.m_kind = loop::kInterpolate;
        op.m_left = left.data();
        op.m_right = right.data();
        op.m_frameCount = 2;
        op.m_position = c.position;
        op.m_step = c.step;
        op.m_wrap = c.mono ? 4 : 8;
        op.setSourceA(c.mono ? loopMono.data() : loopStereo.data());
        EXPECT_EQ(op.produce(2, c.mono), 2u);
        EXPECT_FLOAT_EQ(left[0], c.first);
        EXPECT_FLOAT_EQ(left[1], c.second);
        EXPECT_FLOAT_EQ(right[0], c.mono ? c.first : -c.first);
        EXPECT_DOUBLE_EQ(op.m_position, c.position + 2 * c.step);
    }
}

TEST(CStretchFeederPrimitiveTests, SixteenBitSamplesScaleToUnitRange)
{
    const std::vector<std::int16_t> stereo { 16384, -32768, 8192, 32767 };
    std::vector<float> left(2), right(2);
    CStretchFeederPrimitive op;
    op.m_kind = loop::kCopy;
    op.m_left = left.data();
    op.m_right = right.data();
    op.m_frameCount = 2;
    op.setSourceA(stereo.data());
    EXPECT_EQ(op.produce(2, false), 2u);
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(right[0], -1.0f);
    EXPECT_EQ(left[1], 0.25f);
    EXPECT_NEAR(right[1], 32767.0f / 32768.0f, 1e-7);

    // A crossfade halfway between two equal 16-bit sources keeps the scaled level.
    const std::vector<std::int16_t> half(8, 16384);
    CStretchFeederPrimitive fade;
    fade.m_left = left.data();
    fade.m_right = right.data();
    fade.m_frameCount = 4;
    fade.m_framesDone = 2;
    fade.setSourceA(half.data());
    fade.setSourceB(half.data());
    EXPECT_EQ(fade.crossfadeMono(1), 1u);
    EXPECT_NEAR(left[0], 0.5 * 2 * 0.70710678, 1e-5);
}

TEST(CStretchFeederPrimitiveTests, SilenceAndEndProduceAsSpecified)
{
    std::vector<float> left(8, 1.0f), right(8, 1.0f);
    CStretchFeederPrimitiveFloat op;
    op.m_kind = loop::kSilence;
    op.m_left = left.data();
    op.m_right = right.data();
    op.m_frameCount = 5;
    EXPECT_EQ(op.produce(8, false), 5u);
    EXPECT_EQ(left, (std::vector<float> { 0, 0, 0, 0, 0, 1, 1, 1 }));
    EXPECT_EQ(right, left);
    op.m_kind = loop::kEnd;
    op.m_framesDone = 0;
    EXPECT_EQ(op.produce(8, false), 0u);
}

TEST(CStretchFeederPrimitiveTests, OpsNeverAllocate)
{
    OpBench bench(600);
    CStretchFeederPrimitiveFloat op;
    lwtest::AllocationScope scope;
    for (auto kind :
        { loop::kSilence, loop::kCopy, loop::kCopyReverse, loop::kCrossfade, loop::kCrossfadeToReverse,
            loop::kCrossfadeFromReverse, loop::kFadeIn, loop::kFadeOut, loop::kInterpolate }) {
        for (bool mono : { false, true }) {
            bench.point(op, 200);
            op.m_kind = kind;
            op.m_position = 0;
            op.m_step = 1.0;
            op.m_wrap = 0;
            op.setSourceA(mono ? bench.mono.data() + 250 : bench.stereo.data() + 501);
            op.setSourceB(mono ? bench.mono.data() + 250 : bench.stereo.data() + 501);
            while (op.produce(64, mono) != 0) { }
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

class RecordingController : public PerformanceControllerProtocol
{
public:
    bool performanceMonitoringEnabled() const override { return true; }
    bool dumpEngineTimes() const override { return false; }
    bool dumpPeaksManagerTimes() const override { return false; }
    void logItemKey(const QString& key, double value) override
    {
        logged.emplace_back(key.toStdString(), value);
    }
    std::vector<std::pair<std::string, double>> logged;
};

TEST(CStretchFeederPrimitiveTests, PerformanceTestLogsItsFourKeysInOrder)
{
    auto controller = std::make_shared<RecordingController>();
    InstallPerformanceController(controller);
    CStretchFeederPrimitiveBase::runPerformanceTest(20);
    InstallPerformanceController(nullptr);
    const char* keys[] = { "stretch feeder copy float 5000 frames (nanoseconds)",
        "stretch feeder float copy mono float 5000 frames (nanoseconds)",
        "stretch feeder crossfade float 5000 frames (nanoseconds)",
        "stretch feeder crossfade mono float 5000 frames (nanoseconds)" };
    ASSERT_EQ(controller->logged.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(controller->logged[i].first, keys[i]);
        EXPECT_GT(controller->logged[i].second, 0.0);
    }
}

} // namespace
