// Numeric, musical and fader-law functions against values computed independently in Python
// (single-precision steps emulated with struct.pack('f')).

#include "NumericUtilities.h"

#include <gtest/gtest.h>

// Runs the frame-range, pitch, fader-law, slider-curve and rectangle functions over local tables
// of inputs and expected results. No test shares state with another, so they can run in any order.
// Float results are compared with a tolerance, and where two functions undo each other a round
// trip is checked besides the fixed values.
TEST(FrameRange, MembershipAndLastFrame)
{
    // A range is a start and a length: { 10, 5 } holds 10 to 14, and a zero or negative length
    // holds nothing. The INT64 rows guard against overflow: INT64_MAX - INT64_MIN does not fit in
    // 64 signed bits, yet the answer must be false.
    struct Case {
        FrameRange range;
        std::int64_t frame;
        bool inside;
    } cases[] = {
        { { 10, 5 }, 10, true },
        { { 10, 5 }, 14, true },
        { { 10, 5 }, 9, false },
        { { 10, 5 }, 15, false },
        { { 10, 0 }, 10, false },
        { { -5, 3 }, -3, true },
        { { 10, -4 }, 8, false },
        { { INT64_MAX - 1, 1 }, INT64_MAX - 1, true },
        { { INT64_MIN, 2 }, INT64_MAX, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(FrameRangeContainsFrame(c.range, c.frame), c.inside);
    }
    EXPECT_TRUE(FrameRangeIsEmpty({ 10, 0 }));
    EXPECT_FALSE(FrameRangeIsEmpty({ 10, 1 }));
    EXPECT_EQ(FrameRangeLastFrame({ 10, 5 }), 14);
    // For an empty range the result is one before the start, 10 + 0 - 1 = 9, and so not a member.
    EXPECT_EQ(FrameRangeLastFrame({ 10, 0 }), 9);
}

TEST(MusicalFunctions, KeysNotesAndRatios)
{
    // The shorter way round twelve keys, from -6 to 5: 0 to 11 gives 11 - 12 = -1, and the
    // half-way case goes down both ways, 1 to 7 and 7 to 1 alike giving -6.
    struct Key {
        int from, to, distance;
    } keys[] = { { 0, 6, -6 }, { 0, 5, 5 }, { 11, 0, 1 }, { 0, 11, -1 }, { 3, 3, 0 }, { 7, 1, -6 },
        { 1, 7, -6 }, { 14, 2, 0 } };
    for (const auto& k : keys)
        EXPECT_EQ(KeyDistanceInSemitones(k.from, k.to), k.distance) << k.from << "->" << k.to;

    struct Note {
        int index, note;
    } notes[] = { { 0, 57 }, { 3, 60 }, { 11, 68 }, { 12, 0 }, { 40, 0 } };
    for (const auto& n : notes)
        EXPECT_EQ(KeyIndexToMIDINote(n.index), n.note);

    struct Ratio {
        int semitones;
        float ratio;
    } ratios[] = { { -24, 0.25f }, { -12, 0.5f }, { -7, 0.6674199104309082f }, { -1, 0.9438742995262146f },
        { 0, 1.0f }, { 1, 1.0594631433486938f }, { 7, 1.4983071088790894f }, { 12, 2.0f }, { 24, 4.0f } };
    for (const auto& r : ratios)
        EXPECT_FLOAT_EQ(SemitonesToRatio(r.semitones), r.ratio) << r.semitones;
}

TEST(FaderLaw, BothDirectionsMatchTheReferenceValues)
{
    struct Case {
        float in, out;
    };
    const Case toDecibels[] = { { -200, -96 }, { -96, -96 }, { -60, -92.10933685302734f },
        { -20, -60.81626892089844f }, { -3, -19.595367431640625f }, { 0, -8.999969482421875f },
        { 3, -1.763916015625f }, { 6, 6.000007629394531f }, { 12, 23.247169494628906f } };
    for (const auto& c : toDecibels)
        EXPECT_NEAR(FaderPositionToDecibels(c.in), c.out, 1e-4) << c.in;
    const Case toPosition[] = { { -120, -96 }, { -96, -96 }, { -60, -19.519241333007812f },
        { -20, -3.1217193603515625f }, { -6, 1.2696136236190796f }, { 0, 3.700305461883545f },
        { 3, 4.865573883056641f }, { 6, 5.999989986419678f }, { 12, 8.182831764221191f } };
    for (const auto& c : toPosition)
        EXPECT_NEAR(DecibelsToFaderPosition(c.in), c.out, 1e-4) << c.in;
    // The sweep starts above -96, because inputs below that collapse to one value and cannot be
    // inverted. Steps of 0.5 are exact in binary, so db gathers no rounding error.
    for (float db = -95.0f; db <= 12.0f; db += 0.5f)
        EXPECT_NEAR(FaderPositionToDecibels(DecibelsToFaderPosition(db)), db, 2e-3) << db;
}

TEST(SliderCurves, LogSymmetricAndInverse)
{
    // The log curve is log(1 + (base - 1) * value) / log(base): base 10 and 0.5 give log10(5.5) =
    // 0.7404. For positive values the symmetric curve is 1 minus the log curve of 1 - value, here
    // 0.2596.
    struct Case {
        float base, value, log, symmetric;
    } cases[] = {
        { 10, 0.5f, 0.7403627038002014f, 0.2596372961997986f },
        { 10, -0.5f, -0.7403627038002014f, -0.7403627038002014f },
        { 10, 0.25f, 0.5118833780288696f, 0.11069828271865845f },
        { 10, 0.75f, 0.8893017172813416f, 0.48811662197113037f },
        { 0.1f, 0.3f, 0.13667714595794678f, 0.5682017207145691f },
        { 100, 0.9f, 0.9773623943328857f, 0.4812867045402527f },
        { 1, 0.3f, 0.3f, 0.3f }, // no curve
        { 0.000001f, -0.4f, -0.4f, -0.4f }, // below the smallest base: no curve
        { 10, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.value);
        EXPECT_FLOAT_EQ(ApplyLogCurve(c.base, c.value), c.log);
        EXPECT_FLOAT_EQ(ApplySymmetricCurve(c.base, c.value), c.symmetric);
        EXPECT_NEAR(InvertSymmetricCurve(c.base, c.symmetric), c.value, 1e-6);
    }
}

TEST(RectFunctions, FloorScaleConstrainCenter)
{
    // Flooring goes towards minus infinity, so -0.5 becomes -1 where a cast would give 0.
    EXPECT_EQ(FloorRect(QRectF(1.7, -0.5, 10.9, 3.2)), QRectF(1, -1, 10, 3));
    struct Case {
        QRectF rect, bounds, constrained;
    } cases[] = {
        { { 0, 0, 200, 100 }, { 0, 0, 100, 100 }, { 0, 0, 100, 50 } },
        { { 150, 150, 50, 50 }, { 0, 0, 100, 100 },
            { 150, 150, 100, 100 } }, // outside: scaled up, origin kept
        { { 10, 10, 20, 20 }, { 0, 0, 100, 100 }, { 10, 10, 20, 20 } }, // inside: unchanged
        { { 10, 10, 0, 0 }, { 0, 0, 100, 40 }, { 0, 0, 100, 40 } }, // empty rect: the bounds
        { { 10, 10, 20, 20 }, { 0, 0, 0, 40 }, {} }, // empty bounds: zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConstrainRectInsideRect(c.rect, c.bounds), c.constrained);
    // Half the spare room goes on each side: 100 + (50 - 10) / 2 = 120 and 100 + (50 - 20) / 2 =
    // 115.
    EXPECT_EQ(CenterRectInRect(QRectF(0, 0, 10, 20), QRectF(100, 100, 50, 50)), QRectF(120, 115, 10, 20));
}
