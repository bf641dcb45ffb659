// SMPTE timecode values: drop-frame arithmetic, text and archive forms, rate snapping and the
// exchange with DEZedTimecode.

#include "CException.h"
#include "CString.h"
#include "CTimeCode.h"
#include "RurizeTestSupport.h"
#include "TimeCode.h"

#include <DEZedTimecode.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using lwtest::text;
using lwtest::textOf;
using rurize::CException;
using rurize::CString;
using rurize::CStringRef;

namespace
{

// 30.0 / 1.001 is 29.97002997..., a different double from the literal 29.97. The tests use both
// forms on purpose: the exact ratio where rates are compared bit for bit, the rounded literal
// where a rate must be recognised or snapped. Swapping one for the other would hollow out those
// checks.
const double kNTSC30 = 30.0 / 1.001;
const double kNTSC60 = 60.0 / 1.001;
const double kNTSC24 = 24.0 / 1.001;

std::array<long long, 4> fields(const CTimeCode& tc)
{
    // A braced list refuses narrowing conversions, so m_frames is cast explicitly to the element
    // type. The fields are read raw, without normalising them.
    return { tc.m_hours, tc.m_minutes, tc.m_seconds, static_cast<long long>(tc.m_frames) };
}

std::array<int, 4> smpte(const DEZedTimecode& tc)
{
    std::array<int, 4> f {};
    // Only the four label fields are wanted; the two null arguments leave out the remaining
    // outputs.
    tc.getSMPTEHours(&f[0], &f[1], &f[2], &f[3], nullptr, nullptr);
    return f;
}

// Builds a value from its frame count alone: the constructor fixes rate and drop flag, then
// setFrameNumber derives the fields from them. The rate has to be in place first, since frame
// numbers cannot be converted without one.
CTimeCode atFrame(double rate, bool drop, long long frame)
{
    CTimeCode tc(rate, drop);
    tc.setFrameNumber(frame);
    return tc;
}

// Passes only if f throws a CException with this type and exactly this message. An exception of
// another type is not caught here and is left to gtest, which fails the test.
void expectFailure(const std::function<void()>& f, int type, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const CException& e) {
        EXPECT_EQ(e.getType(), type);
        EXPECT_EQ(std::string(e.getMessage()), message);
    }
}

} // namespace

// Drop frame skips labels, not frames. At 29.97 the labels ;00 and ;01 are left out at the start
// of each minute except every tenth, so ten minutes hold 10 * 1800 - 9 * 2 = 17982 frames, an hour
// 107892 and a day 2589408. At 59.94 four labels go, which gives 36000 - 9 * 4 = 35964 for ten
// minutes.
TEST(Timecode, DropFrameFactsFromTheStandard)
{
    struct Case {
        double rate;
        long long frame;
        const char* display;
    };
    const Case cases[] = {
        { kNTSC30, 0, "00:00:00;00" },
        { kNTSC30, 1799, "00:00:59;29" },
        { kNTSC30, 1800, "00:01:00;02" },
        { kNTSC30, 3597, "00:01:59;29" },
        { kNTSC30, 3598, "00:02:00;02" },
        { kNTSC30, 17981, "00:09:59;29" },
        { kNTSC30, 17982, "00:10:00;00" },
        { kNTSC30, 107892, "01:00:00;00" },
        { kNTSC30, 2589407, "23:59:59;29" },
        { kNTSC60, 3599, "00:00:59;59" },
        { kNTSC60, 3600, "00:01:00;04" },
        { kNTSC60, 35964, "00:10:00;00" },
        { 29.97, 1800, "00:01:00;02" },
    };
    // Each row is checked in both directions: frame to text, the stored frame number, and text
    // back to frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const CTimeCode tc = atFrame(c.rate, true, c.frame);
        EXPECT_EQ(textOf(tc.getString()), c.display);
        EXPECT_EQ(tc.getFrameNumber(), c.frame);
        // No drop flag is passed here, so it has to come from the ";" in the text. Read without
        // drop, 00:01:00;02 would be frame 1802 instead of 1800.
        EXPECT_EQ(CTimeCode(text(c.display), c.rate).getFrameNumber(), c.frame);
    }
    // 17982 frames in every ten minutes at 29.97 drop frame.
    for (int tens = 1; tens <= 6; ++tens)
        EXPECT_EQ(fields(atFrame(kNTSC30, true, 17982LL * tens)),
            (std::array<long long, 4> { tens / 6, (tens % 6) * 10, 0, 0 }));
    // The label 00:01:00;00 was dropped: it names the frame of 00:01:00;02.
    EXPECT_EQ(CTimeCode(kNTSC30, 0, 1, 0, 0, true).getFrameNumber(), 1800);
    // The second skipped label, ;01, lands on the same frame as ;00 and ;02, so three labels share
    // frame 1800.
    EXPECT_EQ(CTimeCode(kNTSC30, 0, 1, 0, 1, true).getFrameNumber(), 1800);
}

// Compares the drop-frame arithmetic with a second implementation, so that a mistake in the
// hand-written table above cannot hide one in the code.
TEST(Timecode, DropFrameArithmeticAgreesWithDEZedTimecode)
{
    struct Mode {
        double rate;
        int mode;
        long long framesPerDay;
    };
    // The day lengths are 24 * 107892 = 2589408 frames at 29.97 and twice that at 59.94.
    for (const Mode m : { Mode { kNTSC30, DEZedTimecodeMode29_97Drop, 2589408 },
             Mode { kNTSC60, DEZedTimecodeMode59_94Drop, 5178816 } }) {
        // A failed ASSERT returns from this lambda only, so the loops below go on and report each
        // frame that disagrees.
        auto check = [&](long long frame) {
            const CTimeCode tc = atFrame(m.rate, true, frame);
            DEZedTimecode dz;
            // The mode is set before the seconds because the division below uses the frame rate
            // that dz reports for that mode.
            dz.setTimecodeMode(m.mode);
            dz.setSeconds(double(frame) / dz.videoFrameRate());
            const auto f = smpte(dz);
            ASSERT_EQ(fields(tc), (std::array<long long, 4> { f[0], f[1], f[2], f[3] })) << "frame " << frame;
        };
        // 40000 consecutive frames run past the first ten-minute mark in both modes (17982 and
        // 35964), so they cover ordinary minute starts, where labels are skipped, and a tenth
        // minute, where none are.
        for (long long frame = 0; frame < 40000; ++frame)
            check(frame);
        // 997 is prime, so the samples keep shifting within the second and the minute instead of
        // hitting the same labels again and again.
        for (long long frame = 40000; frame < m.framesPerDay; frame += 997)
            check(frame);
        // The stride above does not land on the last frame of the day in either mode, so it is
        // checked separately.
        check(m.framesPerDay - 1);
    }
}

TEST(Timecode, NonDropFacts)
{
    // One hour at 25 frames per second is 3600 * 25 = 90000 frames.
    EXPECT_EQ(CTimeCode(25.0, 1, 0, 0, 0, false).getFrameNumber(), 90000);
    EXPECT_EQ(textOf(atFrame(25.0, false, 90001).getString()), "01:00:00:01");
    EXPECT_EQ(
        fields(atFrame(30.0, false, 2592000)), (std::array<long long, 4> { 0, 0, 0, 0 })); // 24 hours wrap
    // At these two rates the text ends in a decimal fraction of a second, after a dot, instead of
    // a frame count. Frame 7380 at 120 is 61.5 seconds, shown as 01:01.50; frame 15 at 12.5 is 1.2
    // seconds, shown as 01.20.
    EXPECT_EQ(textOf(atFrame(120.0, false, 120 * 61 + 60).getString()), "00:01:01.50");
    EXPECT_EQ(textOf(atFrame(12.5, false, 15).getString()), "00:00:01.20");
    // The drop flag is kept only where drop frame exists.
    EXPECT_FALSE(CTimeCode(25.0, true).m_isDropFrame);
    EXPECT_TRUE(CTimeCode(59.94, true).m_isDropFrame);
}

TEST(Timecode, RateEqualityToOneTenThousandth)
{
    // The tolerance is tighter than a plain difference below 1/10000. 29.97 and 23.976 lie about
    // 0.00003 and 0.000024 from their exact ratios and count as equal; 59.94 lies about 0.00006
    // away, more than half of 1/10000, and does not.
    EXPECT_TRUE(CRate(29.97).isEqual(kNTSC30));
    EXPECT_TRUE(CRate(23.976).isEqual(kNTSC24));
    EXPECT_FALSE(CRate(59.94).isEqual(kNTSC60));
    EXPECT_TRUE(CRate(12.5).isNonStandard());
    EXPECT_FALSE(CRate(48.0).isNonStandard());
    // 59.94 still counts as a standard rate, although isEqual tells it apart from the exact ratio
    // above.
    EXPECT_FALSE(CRate(59.94).isNonStandard());
}

TEST(Timecode, ParsesDisplayText)
{
    // Fields are filled from the right, and those the text does not reach keep their old value:
    // "5:07" sets seconds and frames and leaves 01:02. Surplus frames and seconds carry upwards,
    // so 45 frames at 30 become 1 second and 15 frames. Hours are clamped: 99 becomes 23, where
    // wrapping would give 3.
    struct Case {
        const char* input;
        double rate;
        int mode;
        bool parses;
        std::array<long long, 4> result;
        bool drop;
    };
    // Each parse starts from 01:02:03:04 without drop.
    const Case cases[] = {
        { "01:02:03;04", 30.0, 0, true, { 1, 2, 3, 4 }, true },
        { "01:02:03:04", 30.0, 0, true, { 1, 2, 3, 4 }, false },
        { "01:02:03.04", 30.0, 0, true, { 1, 2, 3, 4 }, false },
        { "00:00:00:45", 30.0, 0, true, { 0, 0, 1, 15 }, false },
        { "99:00:00:00", 30.0, 0, true, { 23, 0, 0, 0 }, false },
        { "00:00:75:00", 30.0, 0, true, { 0, 1, 15, 0 }, false },
        { "5:07", 30.0, 0, true, { 1, 2, 5, 7 }, false }, { "", 30.0, 0, true, { 1, 2, 3, 4 }, false },
        { "x1:02:03:04:05", 30.0, 0, true, { 2, 3, 4, 5 }, false }, // left of four fields: ignored
        { "010203", 30.0, 0, true, { 1, 1, 2, 3 }, false }, // a third digit starts the next field
        { "01:02:03:", 30.0, 0, false, {}, false }, { "01::03:04", 30.0, 0, false, {}, false },
        { "01:02:0a:04", 30.0, 0, false, {}, false },
        { "01:02:03;04", 30.0, 1, true, { 1, 2, 3, 4 }, false }, // mode 1 leaves the flag
        { "12.5", 120.0, 1, true, { 1, 2, 12, 50 }, false }, // tenths
        { "12", 120.0, 1, true, { 1, 2, 12, 0 }, false }, // a bare number is seconds
        { "00:00:00:10", 0.2, 0, false, {}, false }, // no whole frame per second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The start value differs from zero in every field, so a field that was kept can be told
        // from one that was cleared. At 120.0 the fourth field holds hundredths of a second:
        // "12.5" yields 50 there, not 60 frames.
        CTimeCode tc(c.rate, 1, 2, 3, 4, false);
        EXPECT_EQ(tc.setFromString(text(c.input), c.mode), c.parses);
        if (c.parses) {
            EXPECT_EQ(fields(tc), c.result);
            EXPECT_EQ(tc.m_isDropFrame, c.drop);
        } else {
            // A failed parse must leave the old value whole, even when the bad field comes after
            // good ones, as in "01:02:0a:04".
            EXPECT_EQ(fields(tc), (std::array<long long, 4> { 1, 2, 3, 4 }));
        }
    }
}

TEST(Timecode, ArchiveTextRoundTrips)
{
    const CTimeCode df = atFrame(kNTSC30, true, 1800);
    // The archive form is the rate with three decimals, the frame number and DF or NDF. The rate
    // is padded to six characters, hence the leading space before 8.000.
    EXPECT_EQ(textOf(df.getArchivedString()), "29.970 1800 DF");
    EXPECT_EQ(textOf(atFrame(8.0, false, 9).getArchivedString()), " 8.000 9 NDF");

    CTimeCode read(25.0, false);
    read.setFromArchivedString(text("29.970 1800 DF"));
    // CTimeCode keeps the rate just as the text gives it, so three decimals turn the exact ratio
    // into 29.97.
    EXPECT_EQ(read.m_rate.m_value, 29.97);
    EXPECT_EQ(textOf(read.getString()), "00:01:00;02");

    TimeCode snapped(25.0, false);
    snapped.setFromArchivedString(text("29.970 1800 DF"));
    // TimeCode reads the same text but snaps the rate back to the exact ratio, which makes the
    // rounding in the text harmless.
    EXPECT_EQ(snapped.getRate(), kNTSC30);
    EXPECT_EQ(textOf(snapped.getString()), "00:01:00;02");

    CTimeCode unknown(25.0, 1, 2, 3, 4, false);
    unknown.setFromArchivedString(text("-1.000 77 NDF"));
    // A rate of -1 marks an unknown rate. Frame 77 has no meaning without a rate, so it is
    // discarded and the old 01:02:03:04 is cleared too.
    EXPECT_TRUE(unknown.m_rate.isUnknown());
    EXPECT_EQ(fields(unknown), (std::array<long long, 4> { 0, 0, 0, 0 }));
}

TEST(Timecode, RefusesBadArchiveText)
{
    const char* bad[] = {
        "29.970 1800", // two items
        "29.970 1800 XDF", // another word
        "twenty 1800 DF", //
        "nan 1800 DF", // no rate
        "0.1 1800 NDF", // no whole frame per second
        "1e300 1800 NDF", // a rate no timecode has
        "29.970 99999999999999999999 DF", // a frame number beyond any day count
    };
    for (const char* s : bad) {
        SCOPED_TRACE(s);
        CTimeCode tc(25.0, 1, 2, 3, 4, false);
        // The message repeats the whole input, and the value must be unchanged afterwards, so the
        // text has to be checked completely before the first member is written.
        expectFailure(
            [&] { tc.setFromArchivedString(text(s)); }, 1, std::string("badly formed string: ") + s);
        EXPECT_EQ(fields(tc), (std::array<long long, 4> { 1, 2, 3, 4 }));
    }
    // A long third word is read within bounds; its first letters decide.
    const std::string longWord = "29.970 1800 DF" + std::string(5000, 'x');
    CTimeCode tc(25.0, false);
    tc.setFromArchivedString(text(longWord.c_str()));
    EXPECT_TRUE(tc.m_isDropFrame);
    EXPECT_EQ(tc.getFrameNumber(), 1800);
}

TEST(Timecode, UnknownRateAndComparisons)
{
    TimeCode unknown;
    EXPECT_FALSE(unknown.hasKnownRate());
    // A default TimeCode has no known rate, so a frame number cannot be turned into fields; the
    // call throws instead of storing the number.
    expectFailure([&] { unknown.setFrameNumber(5); }, 1,
        "Can't do frame number calculations with unknown rate timecodes");

    const CTimeCode a = atFrame(kNTSC30, true, 100);
    // The rates of a and b differ slightly but are equal to 1/10000, which is enough for them to
    // be ordered.
    const CTimeCode b = atFrame(29.97, true, 200);
    EXPECT_TRUE(a.isComparableTo(b));
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    const CTimeCode nonDrop = atFrame(kNTSC30, false, 200);
    // Ordering values that differ in drop flag or rate throws instead of returning false, so code
    // that sorts mixed timecodes has to check isComparableTo first.
    expectFailure([&] { (void)(a < nonDrop); }, 1, "CAN'T COMPARE THESE TWO TIMECODES");
    expectFailure([&] { (void)(a < atFrame(25.0, false, 1)); }, 1, "CAN'T COMPARE THESE TWO TIMECODES");
}

TEST(Timecode, RoundedRatesSnapBackExactly)
{
    struct Case {
        double rounded;
        double exact;
        bool drop;
    };
    for (const Case c : { Case { 23.976, kNTSC24, false }, Case { 29.97, kNTSC30, true },
             Case { 59.94, kNTSC60, true }, Case { 59.94, kNTSC60, false } }) {
        SCOPED_TRACE(c.rounded);
        // Snapping changes the rate but must keep the label: the fields stay 1, 2, 3, 4.
        const TimeCode tc(c.rounded, 1, 2, 3, 4, c.drop);
        EXPECT_EQ(tc.getRate(), c.exact); // exactly, not to 1/10000
        EXPECT_EQ(tc.isDropFrame(), c.drop);
        EXPECT_EQ(fields(tc.getCTimeCode()), (std::array<long long, 4> { 1, 2, 3, 4 }));
    }
    // A non-standard rate is re-normalised at its own rate: a bare frame count.
    const TimeCode odd(12.5, 0, 0, 1, 3, false);
    EXPECT_EQ(odd.getRate(), 12.5);
    // One second and 3 frames at 12.5 become 15 frames, with the seconds field back at zero.
    EXPECT_EQ(fields(odd.getCTimeCode()), (std::array<long long, 4> { 0, 0, 0, 15 }));
    // Whole rates are left alone.
    EXPECT_EQ(TimeCode(30.0, 0, 0, 0, 45, false).getFrames(), 45);
}

TEST(Timecode, TextArchiveAndDEZedRoundTripsInEveryMode)
{
    struct Case {
        int mode;
        double expectedRate;
        bool drop;
    };
    const Case cases[] = {
        { DEZedTimecodeMode23_976, kNTSC24, false },
        { DEZedTimecodeMode24, 24.0, false },
        { DEZedTimecodeMode25, 25.0, false },
        { DEZedTimecodeMode29_97, kNTSC30, false },
        { DEZedTimecodeMode29_97Drop, kNTSC30, true },
        { DEZedTimecodeMode30, 30.0, false },
        { DEZedTimecodeMode50, 50.0, false },
        { DEZedTimecodeMode59_94, kNTSC60, false },
        { DEZedTimecodeMode59_94Drop, kNTSC60, true },
        { DEZedTimecodeMode60, 60.0, false },
        { DEZedTimecodeModeCustomVideo, 12.5, false },
        { DEZedTimecodeModeCustomVideo, 48.0, false },
        { DEZedTimecodeUseSeconds, 48000.0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " rate " + std::to_string(c.expectedRate));
        DEZedTimecode source;
        // Mode and rates are set before the seconds. In the DEZedTimecodeUseSeconds case the audio
        // rate of 48000 becomes the timecode's rate.
        source.setTimecodeMode(c.mode);
        source.setAudioFrameRate(48000);
        if (c.mode == DEZedTimecodeModeCustomVideo)
            source.setCustomVideoFrameRate(c.expectedRate);
        source.setSeconds(3723.0 + 17.0 / c.expectedRate); // 01:02:03 and 17 frames

        const TimeCode tc(source);
        EXPECT_EQ(tc.getRate(), c.expectedRate);
        EXPECT_EQ(tc.isDropFrame(), c.drop);
        // This frame number is the reference for all three round trips below.
        const std::int64_t frame = tc.getFrameNumber();

        // DEZedTimecode and back.
        const DEZedTimecode made = tc.newDEZedTimecode();
        EXPECT_EQ(smpte(made), smpte(source));
        EXPECT_EQ(TimeCode(made).getFrameNumber(), frame);

        // Archive text and back.
        TimeCode fromArchive;
        fromArchive.setFromArchivedString(tc.getArchivedString());
        EXPECT_EQ(fromArchive.getFrameNumber(), frame);
        // The archive text holds three decimals only, so this exact comparison passes for the
        // 1.001 rates only because reading snaps them back.
        EXPECT_EQ(fromArchive.getRate(), c.expectedRate);
        EXPECT_EQ(fromArchive.isDropFrame(), c.drop);

        // Display text and back, where the display shows frames.
        if (!tc.getCTimeCode().isFramesOnly()) {
            // The rate is passed separately because display text does not contain it; the drop
            // flag comes back through the ";" separator.
            const TimeCode fromText(tc.getString(), tc.getRate());
            EXPECT_EQ(fromText.getFrameNumber(), frame);
            EXPECT_EQ(fromText.isDropFrame(), c.drop);
        }
    }
}

TEST(Timecode, FramesOnlyRatesTravelAsNumbers)
{
    // The whole position sits in the frames field: 48000 * 3601 + 7 is one hour, one second and 7
    // frames.
    const TimeCode tc = TimeCode(CTimeCode(48000.0, 0, 0, 0, 48000LL * 3601 + 7, false));
    const DEZedTimecode made = tc.newDEZedTimecode();
    EXPECT_EQ(made.timecodeMode(), DEZedTimecodeModeCustomVideo);
    // The high rate is carried by the audio frame rate, although the mode is custom video. Reading
    // it back must give the same frame number.
    EXPECT_EQ(made.audioFrameRate(), 48000u);
    EXPECT_EQ(smpte(made), (std::array<int, 4> { 1, 0, 1, 7 }));
    EXPECT_EQ(TimeCode(made).getFrameNumber(), 48000LL * 3601 + 7);
}
