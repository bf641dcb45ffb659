/*
 * Checks the conversions between film codes, 16-bit samples and BCD timecodes, mostly against
 * fixed numbers. The 10-bit tables are tested at their black and white ends and for never falling,
 * and the 8-bit tables are then compared with them. The last test goes through a real file, to
 * show that a timecode that cannot be stored does not stop the frame from being written.
 */
#include "Cineon.h"
#include "CineonFile.h"

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <string>

TEST(CineonConversionTest, TenBitTablesCarryTheAccumulatedSteps)
{
    struct Case {
        const char* table;
        const uint16_t* entries;
        int code;
        uint16_t value;
    };
    // The steps add up to just under full scale: the white codes, 685 for log and 940 for video,
    // give 65534, and the code after them gives 65535.
    const uint16_t* log = cineonTable10Log();
    const uint16_t* video = cineonTable10Video();
    const Case cases[] = {
        { "log", log, 0, 0 },
        { "log", log, 96, 0 },
        { "log", log, 97, 0 },
        { "log", log, 98, 1 },
        { "log", log, 390, 16383 },
        { "log", log, 685, 65534 },
        { "log", log, 686, 65535 },
        { "log", log, 1023, 65535 },
        { "video", video, 64, 0 },
        { "video", video, 940, 65534 },
        { "video", video, 941, 65535 },
        { "video", video, 1023, 65535 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.entries[c.code], c.value) << c.table << " code " << c.code;
    EXPECT_GT(video[65], 0);
    for (int code = 1; code < 1024; ++code) {
        EXPECT_GE(log[code], log[code - 1]) << code;
        EXPECT_GE(video[code], video[code - 1]) << code;
    }
}

TEST(CineonConversionTest, EightBitTablesMatchTheirTenBitCodes)
{
    // An 8-bit code c stands for the 10-bit code c × 1023 / 255.
    EXPECT_EQ(cineonTable8Log()[0], 0);
    EXPECT_EQ(cineonTable8Log()[255], 65535);
    EXPECT_EQ(cineonTable8Video()[0], 0);
    EXPECT_EQ(cineonTable8Video()[255], 65535);
    // 128 × 1023 / 255 is about 513.5, which has no entry of its own, so code 514 is compared with
    // a tolerance.
    EXPECT_NEAR(cineonTable8Video()[128], cineonTable10Video()[514], 300);
    EXPECT_NEAR(cineonTable8Log()[128], cineonTable10Log()[514], 300);
}

TEST(CineonConversionTest, SixteenBitSamplesEncodeToLogCodes)
{
    // Encoding is not an exact inverse of the log table: 65535 gives 684, although the table
    // reaches 65534 at 685.
    const struct {
        uint16_t sample;
        uint32_t code;
    } cases[] = { { 0, 95 }, { 16384, 390 }, { 32768, 512 }, { 65535, 684 } };
    for (const auto& c : cases)
        EXPECT_EQ(cineonEncodeLog10(c.sample), c.code) << c.sample;
}

TEST(CineonConversionTest, TimecodeConvertsToAndFromBCD)
{
    const struct {
        unsigned h, m, s, f;
        uint32_t bcd;
    } cases[] = { { 1, 2, 3, 4, 0x01020304 }, { 23, 59, 59, 29, 0x23595929 }, { 0, 0, 0, 0, 0 },
        { 99, 0, 0, 99, 0x99000099 } };
    for (const auto& c : cases) {
        EXPECT_EQ(cineonTimecodeToBCD(c.h, c.m, c.s, c.f), c.bcd);
        int h = -1, m = -1, s = -1, f = -1;
        cineonTimecodeFromBCD(c.bcd, &h, &m, &s, &f);
        EXPECT_EQ(h, int(c.h));
        EXPECT_EQ(m, int(c.m));
        EXPECT_EQ(s, int(c.s));
        // The frame count comes back through a six-bit mask, so 99 returns as 99 & 63 = 35. The
        // hours have no such mask and 99 stays 99.
        EXPECT_EQ(f, int(c.f) & 0x3F);
    }
    int hours = -1;
    // Null outputs are skipped, so a caller may ask for the hours alone.
    cineonTimecodeFromBCD(0x12345678, &hours, nullptr, nullptr, nullptr);
    EXPECT_EQ(hours, 12);
}

TEST(CineonConversionTest, InvalidTimecodeIsReportedAndNotWritten)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "frame.dpx").string();
    const uint32_t words[1] = { 0 };
    testing::internal::CaptureStderr();
    {
        // The inner scope closes the file before it is read back.
        cineonfile file;
        ASSERT_EQ(file.openForWriting(path.c_str(), false), kCineonDone);
        // 100 hours has a tens digit of 10, which shows up as the hex digit a in the message. The
        // frame is still written and the call succeeds.
        EXPECT_EQ(file.writeFrame(1, 1, true, 95, 685, 24.0f, 100, 0, 0, 0, words, 4, nullptr), kCineonDone);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Invalid Timecode, only 2 up to 99 for hours, frames, 59 for min, sec DPX: Writing timecode "
        "100: 0: 0: 0 as a0000000\n------ Not writing timecode to DPX\n");
    cineonfile file;
    ASSERT_EQ(file.openForReading(path.c_str()), kCineonDone);
    int h = -1, m = -1, s = -1, f = -1;
    file.timecode(&h, &m, &s, &f);
    // Untouched outputs would add up to -4; zero shows that the file holds an empty timecode.
    EXPECT_EQ(h + m + s + f, 0);
}
