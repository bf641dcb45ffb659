// Cache blocks and counted allocations against the memory budget, the codec registry and
// configuration, and the channel-order operations.

#include "ILcache.h"
#include "ILcodecs.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

// Restores the machine's budget after a test that shrinks it.
class BudgetScope
{
public:
    // Reads the old limit in the initializer, before the body replaces it. The limit is static
    // state shared by every later test.
    explicit BudgetScope(std::int64_t bytes)
        : m_previous(ILcache::memoryLimit())
    {
        ILcache::setMemoryLimit(bytes);
    }
    // Runs also when a failed ASSERT returns from the test early, so a shrunken budget cannot leak
    // into the next test.
    ~BudgetScope() { ILcache::setMemoryLimit(m_previous); }

private:
    std::int64_t m_previous;
};

TEST(ILcacheTest, BudgetIsHalfTheMachinesMemory)
{
    // `free -b` reads the same total from the kernel.
    const std::string line = lwtest::commandOutput("free -b | awk '/^Mem/ {print $2}'");
    // stoll stops at the first character that is no digit, so a trailing newline does no harm. On
    // empty output it throws, and the test fails.
    const std::int64_t total = std::stoll(line);
    EXPECT_EQ(ILcache::memoryLimitFrom("/proc/meminfo"), total / 2);
    // 8 MiB is the budget the next test expects when no total is found. Being strictly above it
    // shows that a real total was read.
    EXPECT_GT(ILcache::memoryLimitFrom("/proc/meminfo"), std::int64_t(8) << 20);
}

TEST(ILcacheTest, BudgetFallsBackWithoutATotal)
{
    lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* text; // none: no file
        std::int64_t budget;
    };
    // The second text has a "Mem:" line but no "MemTotal:", so it must give the 8 MiB fallback. In
    // the third, 67108864 kB is 64 GiB and half of it is 32 GiB, which needs 64-bit arithmetic.
    const Case cases[] = {
        { "no file", nullptr, 8388608 },
        { "only the old summary line", "        total: used:\nMem:  1000000 2000\nSwapTotal: 5 kB\n",
            8388608 },
        { "a total past 4 GiB", "MemFree: 1 kB\nMemTotal:       67108864 kB\n", std::int64_t(32) << 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch / "meminfo";
        // Removes the file of the pass before, so the cases stay independent of their order. A
        // path that does not exist is no error here.
        std::filesystem::remove(path);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next call reads it.
        if (c.text)
            std::ofstream(path) << c.text;
        EXPECT_EQ(ILcache::memoryLimitFrom(path.c_str()), c.budget);
    }
}

TEST(ILcacheTest, BlocksAboveTheBudgetGoToATemporaryFile)
{
    // Counts from the bytes already in use, so 8388608 remain whatever else is allocated: 9000000
    // cannot fit, 1000 can.
    BudgetScope budget(ILcache::memoryBytes() + 8388608);
    const std::int64_t disk = ILcache::diskBytes();
    ILcache large(9000000);
    ILcache small(1000);
    EXPECT_FALSE(large.inMemory());
    EXPECT_TRUE(small.inMemory());
    EXPECT_EQ(ILcache::diskBytes(), disk + 9000000);

    // Both kinds keep what is written, at any offset, and refuse reads past their end.
    for (ILcache* block : { &large, &small }) {
        // sizeof includes the terminating zero, so 11 bytes are written and read, and the string
        // comparison below finds its end.
        const char text[] = "tile bytes";
        EXPECT_EQ(block->write(text, sizeof text, 500), 0);
        char back[sizeof text] = {};
        EXPECT_EQ(block->read(back, sizeof back, 500), 0);
        EXPECT_STREQ(back, text);
        // Starts 2 bytes before the end and asks for 11, so the whole read is refused.
        EXPECT_EQ(block->read(back, sizeof back, block->size() - 2), -1);
        // A null destination with a range inside the block must count as success.
        EXPECT_EQ(block->read(nullptr, 4, 0), 0);
    }
}

TEST(ILcacheTest, CountedAllocationsRespectTheBudgetUnlessForced)
{
    // Of the 4096 bytes of room, 3000 leave 1096, so the plain request for 2000 fails and only the
    // forced one passes.
    BudgetScope budget(ILcache::memoryBytes() + 4096);
    const std::int64_t before = ILcache::memoryBytes();
    void* first = ILcache::allocCounted(3000, false);
    ASSERT_NE(first, nullptr);
    // Aligned for any type: doubles and pointers live in these blocks.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(ILcache::allocCounted(2000, false), nullptr);
    void* forced = ILcache::allocCounted(2000, true);
    ASSERT_NE(forced, nullptr);
    // Exactly 3000 + 2000: the refused request adds nothing, and any bookkeeping beside the blocks
    // must stay out of the count.
    EXPECT_EQ(ILcache::memoryBytes(), before + 5000);
    std::memset(forced, 0x5A, 2000);
    ILcache::freeCounted(forced);
    ILcache::freeCounted(first);
    EXPECT_EQ(ILcache::memoryBytes(), before);
}

TEST(ILcompressorTest, InitCountsPresentChannelsInsideTheCount)
{
    struct Case {
        int count;
        std::uint32_t mask;
        int bytes;
        int present;
    };
    // Mask bits at or above the count are ignored: count 3 with 0xF gives 3 channels, while count
    // 4 with 0x9 has bits 0 and 3 and gives 2.
    const Case cases[] = { { 4, 0x9, 1, 2 }, { 3, 0xF, 2, 3 }, { 4, 0xF, 4, 4 }, { 1, 1, 4, 1 } };
    // One codec serves all cases, so each init must fully replace the configuration before it.
    ilrle codec;
    for (const Case& c : cases) {
        codec.init(c.count, c.mask, c.bytes);
        EXPECT_EQ(codec.presentChannels(), c.present) << c.count << " " << c.mask;
    }
}

TEST(ILcompressorTest, RegistryKeepsTheFirstInstanceOfANumber)
{
    const char* const names[] = { "Pack", "RLE", "QRL", "QR4" };
    for (int number = 0; number < 4; ++number) {
        auto codec = ILcompressor::create(number);
        ASSERT_NE(codec, nullptr);
        EXPECT_STREQ(codec->name(), names[number]);
        EXPECT_EQ(codec->number(), number);
    }
    EXPECT_EQ(ILcompressor::create(4), nullptr);
    {
        // A later instance of RLE stays outside the registry; destroying it leaves RLE there.
        ilrle second;
        EXPECT_NE(ILcompressor::create(1), nullptr);
    }
    auto again = ILcompressor::create(1);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->name(), "RLE");
}

TEST(ILcompressorTest, ChannelOrderOperations)
{
    struct Case {
        const char* name;
        void (*operation)(void*, std::int64_t);
        // Pixels for the 4x operations, but single 16-bit values for swap16, whose count of 2
        // covers 4 bytes.
        std::int64_t count;
        std::vector<unsigned char> in, out;
    };
    std::vector<unsigned char> nine(36), nineReversed(36);
    for (int i = 0; i < 36; ++i) {
        nine[i] = static_cast<unsigned char>(i);
        // Mirrors the byte inside its own pixel: i = 5 gives 4 + 3 - 1 = 6.
        nineReversed[i] = static_cast<unsigned char>(i / 4 * 4 + 3 - i % 4);
    }
    // The wider reversals move whole channels and keep the byte order inside each: in 4x16 the
    // pair 1, 2 goes last, still as 1, 2.
    const Case cases[] = {
        { "4x8", ILreverse4x8, 2, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 4, 3, 2, 1, 8, 7, 6, 5 } },
        // Nine pixels: whole groups of four and the rest one by one.
        { "4x8 with a rest", ILreverse4x8, 9, nine, nineReversed },
        { "4x16", ILreverse4x16, 1, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 7, 8, 5, 6, 3, 4, 1, 2 } },
        { "4x32", ILreverse4x32, 1, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 },
            { 13, 14, 15, 16, 9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4 } },
        { "swap16", ILswap16, 2, { 1, 2, 3, 4 }, { 2, 1, 4, 3 } },
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = c.in;
        c.operation(bytes.data(), c.count);
        EXPECT_EQ(bytes, c.out) << c.name;
    }
}

} // namespace
