// Frame patterns in sequence names and frame lists, checked against coreutils' printf and seq.

#include "FLfile.h"
#include "ILframeName.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace Glimmard;

// The expected text is checked twice, against the expansion and, where a format is given, against
// the tool's output, so a slip in the table shows as well.
struct NameCase {
    const char* name;
    float frame;
    const char* expected;
    // What coreutils' printf makes of the same conversion and number, or none.
    const char* printfFormat;
    const char* printfArgument;
};

TEST(ILframeName, ExpandsPatternsAsPrintfWould)
{
    // Arithmetic beside a pattern changes the number and vanishes from the name: 2*# at 7 gives
    // 0014, and braces mark where the expression ends. Each @ is one digit of minimum width, and a
    // fraction is kept, so @ at 7.5 gives 7.5.
    const NameCase cases[] = {
        { "img.#.iff", 7, "img.0007.iff", "img.%04d.iff", "7" },
        { "img.@@@.iff", 7, "img.007.iff", "img.%03d.iff", "7" },
        { "img.%03d.iff", 7, "img.007.iff", "img.%03d.iff", "7" },
        { "img.%5.1f.iff", 7.5f, "img.  7.5.iff", "img.%5.1f.iff", "7.5" },
        { "img.%x.iff", 255, "img.ff.iff", "img.%x.iff", "255" },
        { "img.@.iff", 7.5f, "img.7.5.iff", nullptr, nullptr },
        { "img.@.iff", 12, "img.12.iff", nullptr, nullptr },
        { "img.#+10.iff", 7, "img.0017.iff", "img.%04d.iff", "17" },
        { "img.2*#.iff", 7, "img.0014.iff", "img.%04d.iff", "14" },
        { "img.10+#.iff", 7, "img.0017.iff", "img.%04d.iff", "17" },
        { "img.{#+1}.iff", 7, "img.0008.iff", "img.%04d.iff", "8" },
        { "a#.b@@.iff", 3, "a0003.b03.iff", "a%04d.b%02d.iff", "3 3" },
        { "plain.iff", 7, "plain.iff", nullptr, nullptr },
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expandFrameName(c.name, c.frame), c.expected);
        if (c.printfFormat) {
            // The argument is left unquoted in the command, so "3 3" reaches printf as two numbers
            // for its two conversions.
            EXPECT_EQ(
                lwtest::commandOutput(std::string("printf '") + c.printfFormat + "' " + c.printfArgument),
                c.expected);
        }
    }
}

TEST(ILframeName, HostileConversionsAreNotFormatStrings)
{
    // Each would read or write through the frame taken as an address, or overflow a buffer
    // sized from the name, if the name were handed to printf.
    const NameCase cases[] = {
        { "img.%s.iff", 7, "img.7.iff", nullptr, nullptr },
        { "img.%c.iff", 7, "img.7.iff", nullptr, nullptr },
        { "img.%n.iff", 7, "img.%n.iff", nullptr, nullptr },
        { "img.%p.iff", 7, "img.%p.iff", nullptr, nullptr },
        { "img.%", 7, "img.%", nullptr, nullptr },
        { "img.%%d", 7, "img.%7", nullptr, nullptr },
        { "img.%.999999f", 7, "img.%.999999f", nullptr, nullptr },
        { "img.%99999999999999999999d", 7, "img.%99999999999999999999d", nullptr, nullptr },
        { "img.%ld.%hhn", 7, "img.%ld.%hhn", nullptr, nullptr },
    };
    // %s and %c are replaced by the plain number, while conversions that are not accepted stay in
    // the name as they were. In "%%d" the first sign is kept and the rest is expanded, giving %7.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expandFrameName(c.name, c.frame), c.expected);
    }
    // A wide field is formatted into storage of its own size.
    const std::string wide = expandFrameName("%4000d", 7);
    EXPECT_EQ(wide.size(), 4000u);
    EXPECT_EQ(wide.back(), '7');
    // One digit, the point and 1000 decimals make 1002 characters.
    EXPECT_EQ(expandFrameName("%.1000f", 1).size(), 1002u);
}

TEST(ILframeName, FrameListsMatchSeq)
{
    // The direction follows from the ends, not from the step: "10-1x2" runs 10, 8, 6, 4, 2. In
    // "-3--1" the first and last minus are signs and the middle one separates the ends.
    const struct {
        const char* list;
        const char* seq;
    } cases[] = {
        { "1-10x2", "seq 1 2 10" },
        { "10-1x2", "seq 10 -2 2" },
        { "5", "seq 5 5" },
        { "1-3,7 9/11-12", "seq 1 3; seq 7 7; seq 9 9; seq 11 12" },
        { "-3--1", "seq -3 -1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<float> frames;
        const int count = frameList(c.list, &frames);
        std::string printed;
        for (float f : frames)
            printed += std::to_string(int(f)) + "\n";
        EXPECT_EQ(count, int(frames.size()));
        EXPECT_EQ(printed, lwtest::commandOutput(c.seq));
    }
    // The vector starts with one entry to show that even a missing list empties it.
    std::vector<float> frames { 1 };
    EXPECT_EQ(frameList(nullptr, &frames), 0);
    EXPECT_TRUE(frames.empty());
    // Without a vector the frames are just counted: (5 - 1) / 0.5 + 1 = 9. A step of 0 is accepted
    // when both ends are equal.
    EXPECT_EQ(frameList("1-5x0.5", nullptr), 9);
    EXPECT_EQ(frameList("3-3x0", nullptr), 1);
    // A list claiming more frames than any sequence holds is refused, not allocated.
    EXPECT_EQ(frameList("1-1e12", &frames), -1);
    EXPECT_EQ(frameList("1-inf", &frames), -1);
}

TEST(ILframeName, ReadsLinesAndWritesStrings)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "lines.txt").string();
    {
        // The inner scope closes the file before it is opened for reading. The count is 6 + 12 + 3
        // = 21 characters.
        FLfile out(path.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_TRUE(out.isOpen());
        EXPECT_EQ(writeString(&out, "first\nsecond line\nend"), 21);
    }
    FLfile in(path.c_str(), "r", FLfile::NameKind::PlainPath);
    ASSERT_TRUE(in.isOpen());
    // Eight bytes hold seven characters and the terminator, so "second line" arrives in two
    // pieces. A newline is kept where there is one, and the end of the file gives null.
    char buffer[8];
    const char* expected[] = { "first\n", "second ", "line\n", "end" };
    for (const char* line : expected) {
        ASSERT_NE(readLine(&in, buffer, sizeof buffer), nullptr);
        EXPECT_STREQ(buffer, line);
    }
    EXPECT_EQ(readLine(&in, buffer, sizeof buffer), nullptr);
}

} // namespace
