/*
 * Checks that times convert to SMPTE labels and back, and that modes without a rate of their own
 * fall back to the custom or audio rate. atLabel builds a time through the field setters and smpte
 * reads its label as an array, so one comparison covers both directions. Other cases start from
 * seconds or a unit count and test reading alone.
 */
#include "DEZedTimecode.h"

#include <gtest/gtest.h>

#include <array>

namespace
{

// The fields start at -1, which no label field takes, so one left unwritten fails the comparison.
std::array<int, 4> smpte(const DEZedTimecode& tc)
{
    std::array<int, 4> f { -1, -1, -1, -1 };
    tc.getSMPTEHours(&f[0], &f[1], &f[2], &f[3], nullptr, nullptr);
    return f;
}

// The mode goes in first because each setter reads and rewrites the label at the current rate.
// Frames go in last: in 29.97 drop-frame, setting minute 1 alone gives 00:01:00;02, and the frames
// call then replaces that 2.
DEZedTimecode atLabel(int mode, int h, int m, int s, int f)
{
    DEZedTimecode tc;
    tc.setTimecodeMode(mode);
    tc.setSMPTEHours(h);
    tc.setSMPTEMinutes(m);
    tc.setSMPTESeconds(s);
    tc.setSMPTEFrames(f);
    return tc;
}

} // namespace

TEST(DEZedTimecode, ModesGiveTheirFrameRates)
{
    struct Case {
        int mode;
        double rate;
    };
    const Case cases[] = {
        { DEZedTimecodeMode23_976, 24.0 / 1.001 },
        { DEZedTimecodeMode24, 24.0 },
        { DEZedTimecodeMode25, 25.0 },
        { DEZedTimecodeMode29_97, 30.0 / 1.001 },
        { DEZedTimecodeMode29_97Drop, 30.0 / 1.001 },
        { DEZedTimecodeMode30, 30.0 },
        { DEZedTimecodeMode50, 50.0 },
        { DEZedTimecodeMode59_94, 60.0 / 1.001 },
        { DEZedTimecodeMode59_94Drop, 60.0 / 1.001 },
        { DEZedTimecodeMode60, 60.0 },
    };
    for (const auto& c : cases) {
        DEZedTimecode tc;
        tc.setTimecodeMode(c.mode);
        EXPECT_NEAR(tc.videoFrameRate(), c.rate, 1e-12) << c.mode;
        EXPECT_EQ(tc.timecodeMode(), c.mode);
    }
    DEZedTimecode custom;
    custom.setTimecodeMode(DEZedTimecodeModeCustomVideo);
    custom.setAudioFrameRate(48000);
    EXPECT_EQ(custom.videoFrameRate(), 48000.0); // no custom rate yet
    custom.setCustomVideoFrameRate(12.5);
    EXPECT_EQ(custom.videoFrameRate(), 12.5);
    DEZedTimecode seconds;
    seconds.setTimecodeMode(DEZedTimecodeUseSeconds);
    seconds.setAudioFrameRate(44100);
    EXPECT_EQ(seconds.audioFrameRate(), 44100u);
    EXPECT_EQ(seconds.videoFrameRate(), 44100.0);
}

TEST(DEZedTimecode, DropFrameFollowsSmpte)
{
    struct Case {
        int mode;
        double frame;
        std::array<int, 4> label;
    };
    // At 29.97 drop-frame the first minute holds 1800 frames and the next nine hold 1798, so
    // minute 2 starts at frame 3598 and minute 10 at 1800 + 9 * 1798 = 17982.
    const Case cases[] = {
        { DEZedTimecodeMode29_97Drop, 1799, { 0, 0, 59, 29 } },
        { DEZedTimecodeMode29_97Drop, 1800, { 0, 1, 0, 2 } },
        { DEZedTimecodeMode29_97Drop, 3598, { 0, 2, 0, 2 } },
        { DEZedTimecodeMode29_97Drop, 17982, { 0, 10, 0, 0 } },
        { DEZedTimecodeMode29_97Drop, 107892, { 1, 0, 0, 0 } },
        { DEZedTimecodeMode59_94Drop, 3600, { 0, 1, 0, 4 } },
        { DEZedTimecodeMode59_94Drop, 35964, { 0, 10, 0, 0 } },
        { DEZedTimecodeMode29_97, 1800, { 0, 1, 0, 0 } },
    };
    for (const auto& c : cases) {
        DEZedTimecode tc;
        tc.setTimecodeMode(c.mode);
        // One 29.97 frame is 23543520 units at the default time rate, so rounding to a whole unit
        // removes the error of the division.
        tc.setSeconds(c.frame / tc.videoFrameRate());
        EXPECT_EQ(smpte(tc), c.label) << c.mode << " frame " << c.frame;
        // Setting the label back lands on the same time.
        DEZedTimecode back = atLabel(c.mode, c.label[0], c.label[1], c.label[2], c.label[3]);
        EXPECT_EQ(smpte(back), c.label);
    }
    // The dropped label 00:01:00;00 names the next real frame.
    EXPECT_EQ(smpte(atLabel(DEZedTimecodeMode29_97Drop, 0, 1, 0, 0)), (std::array<int, 4> { 0, 1, 0, 2 }));
}

TEST(DEZedTimecode, LabelsRoundTripInEveryMode)
{
    const int modes[] = { DEZedTimecodeMode23_976, DEZedTimecodeMode24, DEZedTimecodeMode25,
        DEZedTimecodeMode29_97, DEZedTimecodeMode29_97Drop, DEZedTimecodeMode30, DEZedTimecodeMode50,
        DEZedTimecodeMode59_94, DEZedTimecodeMode59_94Drop, DEZedTimecodeMode60 };
    for (int mode : modes) {
        const std::array<int, 4> label { 23, 59, 59, 19 };
        EXPECT_EQ(smpte(atLabel(mode, 23, 59, 59, 19)), label) << mode;
        const std::array<int, 4> other { 10, 20, 30, 3 };
        EXPECT_EQ(smpte(atLabel(mode, 10, 20, 30, 3)), other) << mode;
    }
}

TEST(DEZedTimecode, TimeRateChangesKeepTheTime)
{
    DEZedTimecode tc = atLabel(DEZedTimecodeMode25, 1, 2, 3, 4);
    // One unit is now one frame, so the label is held as exactly 93079 units and nothing is lost
    // in either direction.
    tc.setTimeRate(25);
    EXPECT_EQ(smpte(tc), (std::array<int, 4> { 1, 2, 3, 4 }));
    tc.setTimeRate(DEZedTimecodeBestTimeRate);
    EXPECT_EQ(smpte(tc), (std::array<int, 4> { 1, 2, 3, 4 }));
    tc.setTimeRate(0); // ignored
    EXPECT_EQ(smpte(tc), (std::array<int, 4> { 1, 2, 3, 4 }));
    tc.clearTimecode();
    EXPECT_EQ(smpte(tc), (std::array<int, 4> { 0, 0, 0, 0 }));
    EXPECT_EQ(tc.timecodeMode(), DEZedTimecodeMode25);
}

TEST(DEZedTimecode, NumberValueCountsUnitsOfTheTimeRate)
{
    // 48000 units a second counted as audio frames: 1 h 1 s and 7 samples.
    DEZedTimecode tc;
    // With no custom rate set, frames count at the audio rate: 172848007 units are 172800000 for
    // the hour, 48000 for the second and 7 over.
    tc.initWithTimecodeNumberValue(48000LL * 3601 + 7, 48000, DEZedTimecodeModeCustomVideo, 48000);
    EXPECT_EQ(smpte(tc), (std::array<int, 4> { 1, 0, 1, 7 }));
    EXPECT_EQ(tc.audioFrameRate(), 48000u);

    DEZedTimecode half;
    half.initWithTimecodeNumberValue(3, 2, DEZedTimecodeMode25, 0); // 1.5 s
    int frames = -1, subframes = -1, quarters = -1;
    // 1.5 s is 37.5 frames: one second, frame 12 and half a frame, which is 40 of 80 subframes and
    // 2 of 4 quarters.
    half.getSMPTEHours(nullptr, nullptr, nullptr, &frames, &subframes, &quarters);
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(subframes, 40);
    EXPECT_EQ(quarters, 2);
}

TEST(DEZedTimecode, LabelsWrapAtTwentyFourHours)
{
    DEZedTimecode tc;
    tc.setTimecodeMode(DEZedTimecodeMode29_97Drop);
    tc.setSeconds(2589408 / tc.videoFrameRate()); // one day of drop-frame frames
    EXPECT_EQ(smpte(tc), (std::array<int, 4> { 0, 0, 0, 0 }));
    DEZedTimecode plain;
    plain.setTimecodeMode(DEZedTimecodeModeNone);
    // One day and 3661.5 s: the day wraps away, and without a frame rate the half second has no
    // field to show in.
    plain.setSeconds(90061.5);
    EXPECT_EQ(smpte(plain), (std::array<int, 4> { 1, 1, 1, 0 }));
}
