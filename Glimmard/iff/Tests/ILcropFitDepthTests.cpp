// Crop, fit and channel-depth nodes on small pictures of known pixels.

#include "ILPixelNodes.h"
#include "ILcrop.h"
#include "ILfit.h"
#include "ILresampler.h"
#include "ILsetbytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

// Channel 0 the column + 1, channel 1 the row + 1, channels 2 and 3 255: no pixel is zero.
std::vector<std::uint8_t> numbered(int width, int height)
{
    // The values stay above zero only while width and height are at most 255, since column + 1 is
    // cut to a byte.
    std::vector<std::uint8_t> values;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values.insert(values.end(), { std::uint8_t(x + 1), std::uint8_t(y + 1), 255, 255 });
    return values;
}

// Joins a source to the node under test and owns the source. Properties can be set again and the
// node pulled again on the same chain, as the fit and depth tests do.
template <class Node> struct Chain {
    explicit Chain(PixelSource* s)
        : source(s)
    {
        node.connect(source);
    }
    ~Chain()
    {
        (void)node.disconnect();
        // Only after the disconnect above, so the node is no longer joined to the source when it
        // goes. The node itself is destroyed after this body.
        delete source;
    }
    Chain& with(const char* key, const char* value)
    {
        (void)node.properties.define(key, value);
        // Returns the chain itself, so that calls can be strung together.
        return *this;
    }
    PixelSource* source;
    Node node;
};

} // namespace

TEST(ILcropTest, CutsAndPadsRectangles)
{
    // Edges are expressions in which w and h stand for the input's size, and both edges are
    // included: -10 to w-1 = 99 makes 110 columns. With Relative 1, Right and Top are sizes
    // instead, so 10 and 20 give columns 10 to 29. Swapped edges are put in order: 20 and 5 give
    // columns 5 to 20, 16 in all.
    const struct {
        const char* left;
        const char* right;
        const char* bottom;
        const char* top;
        const char* relative;
        int firstColumn; // input column of output column 0 (negative: padding)
        int width;
        int firstRow;
        int height;
    } cases[] = {
        { "-10", "w-1", "0", "h-1", "0", -10, 110, 0, 3 },
        { "10", "20", "0", "h", "1", 10, 20, 0, 3 }, // a width and a height
        { "20", "5", "2", "0", "0", 5, 16, 0, 3 }, // swapped edges
        { "95", "104", "-2", "4", "0", 95, 10, -2, 7 }, // past the right and top, below the bottom
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.right + " " + c.bottom + " " + c.top);
        // A new chain for each case, so no property carries over from the one before.
        Chain<ILcrop> chain(PixelSource::of<std::uint8_t>(100, 3, numbered(100, 3)));
        chain.with("Left", c.left)
            .with("Right", c.right)
            .with("Bottom", c.bottom)
            .with("Top", c.top)
            .with("Relative", c.relative);
        // The pull sets the node up, so its description can be checked only from here on. A failed
        // pull returns no values, which the size check below catches.
        const auto values = pull<std::uint8_t>(&chain.node);
        ASSERT_EQ(chain.node.desc.width, c.width);
        ASSERT_EQ(chain.node.desc.height, c.height);
        ASSERT_EQ(values.size(), std::size_t(c.width * c.height * 4));
        EXPECT_EQ(chain.node.desc.channels & 1u, 1u);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int inX = c.firstColumn + x;
                const int inY = c.firstRow + y;
                // In the last case output column 5 is input column 100, one past the right edge,
                // so it must be padding.
                const bool inside = inX >= 0 && inX < 100 && inY >= 0 && inY < 3;
                const std::uint8_t* p = &values[std::size_t((y * c.width + x) * 4)];
                const std::vector<std::uint8_t> got(p, p + 4);
                const std::vector<std::uint8_t> expected = inside
                    ? std::vector<std::uint8_t> { std::uint8_t(inX + 1), std::uint8_t(inY + 1), 255, 255 }
                    : std::vector<std::uint8_t> { 0, 0, 0, 0 };
                ASSERT_EQ(got, expected) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(ILcropTest, PartOfAPaddedCropSkipsTheInputLinesItDoesNotShow)
{
    Chain<ILcrop> chain(PixelSource::of<std::uint8_t>(4, 6, numbered(4, 6)));
    // The whole output is columns -1 to 4 and rows -2 to 5 of the input, 6 by 8 pixels, of which
    // the rectangle below takes three rows.
    chain.with("Left", "-1").with("Right", "4").with("Bottom", "-2").with("Top", "5");
    const ILrect part { 0, 3, 6, 3 }; // output rows 3 ... 5 are input rows 1 ... 3
    const auto values = pull<std::uint8_t>(&chain.node, &part);
    ASSERT_EQ(values.size(), std::size_t(6 * 3 * 4));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(values[std::size_t(y * 24)], 0); // padding column
        // A row is 6 pixels of 4 bytes, 24 in all. Byte 4 starts output column 1, which is input
        // column 0 and holds 1.
        EXPECT_EQ(values[std::size_t(y * 24 + 4)], 1);
        // Output line y of the part is input row y + 1, and channel 1 holds the row plus one.
        EXPECT_EQ(values[std::size_t(y * 24 + 5)], y + 2);
    }
}

TEST(ILfitTest, ScalesToTheTargetAndCentresWithPadding)
{
    Chain<ILfit> chain(
        PixelSource::of<std::uint8_t>(200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 180)));
    chain.with("XSize", "100").with("YSize", "100");
    const auto values = pull<std::uint8_t>(&chain.node);
    // The inner nodes are made during the pull, so this has to hold before they are used below.
    ASSERT_NE(chain.node.resampler(), nullptr);
    EXPECT_STREQ(chain.node.resampler()->properties.get("XSize"), "100");
    // The property keeps the fraction, while the resampled picture has 51 whole rows.
    EXPECT_STREQ(chain.node.resampler()->properties.get("YSize"), "50.5");
    EXPECT_EQ(chain.node.resampler()->desc.width, 100);
    EXPECT_EQ(chain.node.resampler()->desc.height, 51);
    // Half of 50.5 - 100 is -24.75, and the crop's whole edge is -25. The picture therefore fills
    // rows 25 to 75, and 25 + 51 + 24 makes the 100 rows.
    EXPECT_STREQ(chain.node.crop()->properties.get("Bottom"), "-24.75");
    EXPECT_EQ(chain.node.crop()->bottom, -25);
    ASSERT_EQ(chain.node.desc.width, 100);
    ASSERT_EQ(chain.node.desc.height, 100);
    ASSERT_EQ(values.size(), std::size_t(100 * 100 * 4));
    // Channel 0 of one pixel, with row 0 at the bottom.
    const auto at = [&](int x, int y) { return values[std::size_t((y * 100 + x) * 4)]; };
    // 25 rows of padding below the picture and 24 above it.
    for (int y : { 0, 24, 76, 99 })
        EXPECT_EQ(at(50, y), 0) << y;
    // Inside, away from the edges where the black outside rings through the kernel.
    for (int y : { 30, 50, 70 })
        EXPECT_EQ(at(50, y), 180) << y;
    // The picture's first and last rows mix with the black outside, so they are only required not
    // to be zero.
    EXPECT_GT(at(50, 25), 0);
    EXPECT_GT(at(50, 75), 0);

    // The same size passes through without inner nodes.
    chain.with("XSize", "200").with("YSize", "100");
    // The same chain is pulled a second time, so the resampler from the first pull has to be gone
    // afterwards.
    EXPECT_EQ(pull<std::uint8_t>(&chain.node), std::vector<std::uint8_t>(200 * 100 * 4, 180));
    EXPECT_EQ(chain.node.resampler(), nullptr);
}

TEST(ILsetbytesTest, ConvertsBetweenDepths)
{
    const std::vector<float> floats { 1.5f, -0.2f, 0.5f, 1.0f };
    const std::vector<std::uint16_t> words { 0, 257, 65535, 0x80FF };
    const std::vector<std::uint8_t> bytes { 0, 1, 128, 255 };
    {
        Chain<ILsetbytes> chain(PixelSource::of<float>(1, 1, floats));
        chain.with("Bytes", "1");
        // 1.5 and -0.2 are clamped to the ends of the range, and 0.5 * 255 = 127.5 rounds up to
        // 128. At two bytes 32767.5 likewise becomes 32768.
        EXPECT_EQ(pull<std::uint8_t>(&chain.node), (std::vector<std::uint8_t> { 255, 0, 128, 255 }));
        chain.with("Bytes", "2");
        EXPECT_EQ(pull<std::uint16_t>(&chain.node), (std::vector<std::uint16_t> { 65535, 0, 32768, 65535 }));
    }
    {
        Chain<ILsetbytes> chain(PixelSource::of<std::uint16_t>(1, 1, words));
        chain.with("Bytes", "1");
        // One byte step is 65535 / 255 = 257, so 257 becomes 1, and 0x80FF becomes 0x80.
        EXPECT_EQ(pull<std::uint8_t>(&chain.node), (std::vector<std::uint8_t> { 0, 1, 255, 0x80 }));
        chain.with("Bytes", "4");
        const auto widened = pull<float>(&chain.node);
        ASSERT_EQ(widened.size(), 4u);
        EXPECT_FLOAT_EQ(widened[1], 257.0f / 65535.0f);
        EXPECT_FLOAT_EQ(widened[2], 1.0f);
    }
    {
        Chain<ILsetbytes> chain(PixelSource::of<std::uint8_t>(1, 1, bytes));
        chain.with("Bytes", "2");
        // Widening multiplies by 257, so 128 gives 32896 and 255 reaches exactly 65535.
        EXPECT_EQ(pull<std::uint16_t>(&chain.node), (std::vector<std::uint16_t> { 0, 257, 32896, 65535 }));
        chain.with("Bytes", "4");
        // Compared without tolerance, so the node must give the very float that dividing by 255
        // gives.
        EXPECT_EQ(
            pull<float>(&chain.node), (std::vector<float> { 0.0f, 1.0f / 255.0f, 128.0f / 255.0f, 1.0f }));
        // An invalid depth does not fail the pull: the pixels pass unchanged at one byte per
        // channel, and a message names the value.
        for (const char* invalid : { "3", "0", "5" }) {
            chain.with("Bytes", invalid);
            // Capturing starts before the pull, which prints the message. Fetching the text below
            // ends it, so every pass starts its own capture.
            testing::internal::CaptureStderr();
            EXPECT_EQ(pull<std::uint8_t>(&chain.node), bytes);
            EXPECT_NE(testing::internal::GetCapturedStderr().find(
                          "invalid number of byte per channel (" + std::string(invalid) + "), ignored"),
                std::string::npos);
            EXPECT_EQ(chain.node.desc.bytesPerChannel, 1);
        }
    }
}
