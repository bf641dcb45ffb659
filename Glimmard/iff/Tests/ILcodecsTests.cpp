// The four tile codecs: the streams they write for known tiles, round trips over every
// configuration, and hostile streams.

#include "ILcodecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Glimmard;

namespace
{

using Bytes = std::vector<unsigned char>;

// Hands the codec out already configured, so callers can go straight to sizes and streams. The
// number must be a registered one, 0 to 3, because the result is used at once.
std::unique_ptr<ILcompressor> codecFor(int number, int count, std::uint32_t mask, int bytes)
{
    auto codec = ILcompressor::create(number);
    codec->init(count, mask, bytes);
    return codec;
}

// Compresses into a buffer of the raw size plus one guard byte, and returns just the stream. The
// stride counts pixels; the tests pass 0 for rows without gaps. A negative result fails the test
// and returns an empty stream.
Bytes encode(ILcompressor& codec, const Bytes& pixels, int width, int height, int stride = 0)
{
    Bytes out(std::size_t(codec.rawSize(width, height)) + 1, 0xEE);
    const std::int64_t n = codec.compress(out.data(), pixels.data(), width, height, stride, false);
    EXPECT_GE(n, 0);
    // Has to come before the resize, which cuts the guard byte off.
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the raw size";
    out.resize(std::size_t(n < 0 ? 0 : n));
    return out;
}

TEST(ILcodecsTest, KnownStreams)
{
    struct Case {
        const char* name;
        int codec, count;
        std::uint32_t mask;
        int bytes, width, height;
        Bytes pixels;
        Bytes stream; // empty: check only the size
        std::size_t size;
    };
    const Bytes constant(64 * 64 * 4, 0x42);
    // The fixed seed gives the same noise on every run, so the sizes expected below hold each
    // time.
    std::mt19937 random(11);
    Bytes noise(16 * 16 * 4);
    for (auto& b : noise)
        b = static_cast<unsigned char>(random());
    // A packet's header holds the count less one, with the top bit set for a repeat: 0x01 is a
    // literal of 2, 0x85 a repeat of 6. The constant tile takes 64 rows of 5 bytes, a header and
    // one pixel, so 320. Mask 0xA has bits 1 and 3, so Pack keeps the bytes 2 and 4.
    const Case cases[] = {
        { "RLE literal then repeat", 1, 1, 1, 1, 8, 1, { 1, 2, 3, 3, 3, 3, 3, 3 }, { 0x01, 1, 2, 0x85, 3 },
            5 },
        { "QR4 constant tile: one repeat packet a row", 3, 4, 15, 1, 64, 64, constant, {}, 320 },
        // Host order 0x0102, 0x0304: high bytes of every channel first.
        { "RLE 16-bit high bytes first", 1, 2, 3, 2, 4, 1,
            { 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x04,
                0x03 },
            { 0x83, 0x01, 0x83, 0x03, 0x83, 0x02, 0x83, 0x04 }, 8 },
        { "RLE noise falls back to Pack", 1, 4, 15, 1, 16, 16, noise, noise, noise.size() },
        { "QR4 noise falls back to Pack", 3, 4, 15, 1, 16, 16, noise, noise, noise.size() },
        { "QRL noise falls back to Pack", 2, 4, 15, 1, 16, 16, noise, {}, noise.size() },
        { "Pack 16-bit is big-endian", 0, 1, 1, 2, 2, 1, { 0x34, 0x12, 0x78, 0x56 },
            { 0x12, 0x34, 0x56, 0x78 }, 4 },
        { "Pack leaves absent channels out", 0, 4, 0xA, 1, 1, 1, { 1, 2, 3, 4 }, { 2, 4 }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto codec = codecFor(c.codec, c.count, c.mask, c.bytes);
        const Bytes stream = encode(*codec, c.pixels, c.width, c.height);
        EXPECT_EQ(stream.size(), c.size);
        if (!c.stream.empty()) {
            EXPECT_EQ(stream, c.stream);
        }
        // Chosen by the start of the case's name, so a renamed case would silently lose this
        // check. 0xBF is 0x80 + 63, a repeat of 64 pixels, and the second row's header follows the
        // first 5-byte packet.
        if (std::string(c.name).starts_with("QR4 constant")) {
            EXPECT_EQ(stream[0], 0xBF);
            EXPECT_EQ(stream[5], 0xBF);
        }
    }
}

// Tiles of every kind that a codec meets: noise, smooth ramps and runs.
Bytes tileOf(int kind, std::size_t bytes, std::mt19937& random)
{
    Bytes tile(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        // The ramp holds each value for 7 bytes and wraps after 1792. The last kind works in
        // blocks of 37 bytes, one of noise and then two of the value 9. As 37 is no multiple of a
        // pixel of several bytes, block edges also fall inside pixels.
        if (kind == 0)
            tile[i] = static_cast<unsigned char>(random());
        else if (kind == 1)
            tile[i] = static_cast<unsigned char>(i / 7);
        else
            tile[i] = static_cast<unsigned char>((i / 37) % 3 == 0 ? random() : 9);
    }
    return tile;
}

TEST(ILcodecsTest, EveryCodecAndConfigurationRoundTrips)
{
    struct Configuration {
        int count;
        std::uint32_t mask;
        int bytes;
    };
    // Mask 14 drops channel 0, and mask 9 keeps only channels 0 and 3. The others keep every
    // channel, at one, two or four bytes each.
    const Configuration configurations[] = { { 4, 15, 1 }, { 4, 14, 1 }, { 3, 7, 1 }, { 4, 9, 1 },
        { 1, 1, 1 }, { 4, 15, 2 }, { 4, 15, 4 }, { 2, 3, 2 }, { 1, 1, 4 } };
    std::mt19937 random(5);
    for (int number = 0; number < 4; ++number) {
        for (const Configuration& c : configurations) {
            auto codec = codecFor(number, c.count, c.mask, c.bytes);
            for (int width : { 1, 2, 3, 64, 70 }) {
                for (int kind = 0; kind < 3; ++kind) {
                    // Widths 1, 2, 3, 64 and 70 give heights 2, 3, 4, 5 and 1.
                    const int height = 1 + width % 5;
                    // Leaves a gap of three pixels after each row. In the source the gap holds
                    // tile data too, so a codec that took it for pixels would be noticed.
                    const int stride = width + 3;
                    const std::size_t pixel = std::size_t(codec->pixelBytes());
                    const Bytes source = tileOf(kind, std::size_t(stride) * height * pixel, random);
                    const Bytes stream = encode(*codec, source, width, height, stride);
                    ASSERT_LE(std::int64_t(stream.size()), codec->rawSize(width, height));
                    // The output's gaps and absent channels keep what they held.
                    Bytes back(source.size(), 0x77);
                    // The result counts decoded pixels at their full size, absent channels
                    // included but gaps left out, and not the bytes of the stream.
                    ASSERT_EQ(codec->decompress(back.data(), stream.data(), std::int64_t(stream.size()),
                                  width, height, stride, false),
                        std::int64_t(width) * height * pixel)
                        << codec->name() << " " << c.count << "/" << c.mask << "/" << c.bytes << " w"
                        << width;
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < stride; ++x)
                            for (std::size_t b = 0; b < pixel; ++b) {
                                const std::size_t i = (std::size_t(y) * stride + x) * pixel + b;
                                // With two bytes per channel, bytes 2 and 3 of a pixel belong to
                                // channel 1.
                                const int channel = int(b) / c.bytes;
                                const bool kept = x < width && ((c.mask >> channel) & 1);
                                // QRL's colour pass writes the absent alpha as 0.
                                const bool zeroedAlpha
                                    = number >= 2 && c.mask == 14 && x < width && b == 0 && back[i] == 0;
                                // Only a 0 is let through. Any other value in that byte still has
                                // to be the 0x77 it held before.
                                if (zeroedAlpha)
                                    continue;
                                ASSERT_EQ(back[i], kept ? source[i] : 0x77)
                                    << codec->name() << " " << c.count << "/" << c.mask << "/" << c.bytes
                                    << " w" << width << " kind " << kind << " at " << x << "," << y;
                            }
                }
            }
        }
    }
}

TEST(ILcodecsTest, QrlWithoutAlphaHasNoAlphaPass)
{
    auto codec = codecFor(2, 4, 14, 1);
    Bytes pixels(32 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 0 ? static_cast<unsigned char>(i) : 5; // alpha varies, colour constant
    // Channels 1 to 3 are 5 in all 32 pixels, so one repeat packet covers the row: 0x9F is 0x80 +
    // 31. Were the varying alpha coded as well, the stream would be longer than these 4 bytes.
    const Bytes stream = encode(*codec, pixels, 32, 1);
    EXPECT_EQ(stream, (Bytes { 0x9F, 5, 5, 5 }));
    // The fill is not 0, so the zeros found below must have been written by the decoder.
    Bytes back(pixels.size(), 0x33);
    ASSERT_EQ(codec->decompress(back.data(), stream.data(), 4, 32, 1, 0, false), 32 * 4);
    for (std::size_t i = 0; i < back.size(); i += 4)
        EXPECT_EQ(back[i], 0);
}

TEST(ILcodecsTest, PackWithTheLegacyFlagReadsLittleEndian)
{
    auto codec = codecFor(0, 1, 1, 2);
    const Bytes stream = { 0x12, 0x34 };
    std::uint16_t value = 0;
    // The last argument is the legacy flag. With it 0x12 is the low byte and the value 0x3412;
    // without it, below, 0x12 is the high byte.
    ASSERT_EQ(codec->decompress(&value, stream.data(), 2, 1, 1, 0, true), 2);
    EXPECT_EQ(value, 0x3412);
    ASSERT_EQ(codec->decompress(&value, stream.data(), 2, 1, 1, 0, false), 2);
    EXPECT_EQ(value, 0x1234);
}

TEST(ILcodecsTest, HostileStreamsAreRefused)
{
    struct Case {
        const char* name;
        int codec, count;
        std::uint32_t mask;
        int width, height;
        Bytes stream;
    };
    // 0x84 repeats 5 pixels in a row of 4, and 0x02 announces 3 literals in a row of 2. 0x03 wants
    // 4 pixels of 4 bytes, but 3 bytes follow. 0x83 with three colours fills its row, then the
    // input ends before the alpha pass. 0x85 yields 6 of the 64 bytes needed, 0x07 wants 8
    // literals and finds 2, and Pack needs 16 bytes and gets 3.
    const Case cases[] = {
        { "QR4 repeat past the row", 3, 4, 15, 4, 2, { 0x84, 1, 2, 3, 4, 0x84, 1, 2, 3, 4 } },
        { "QR4 literal past the input", 3, 4, 15, 4, 1, { 0x03, 1, 2, 3 } },
        { "QRL literal past the row", 2, 4, 15, 2, 1, { 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "QRL alpha pass missing", 2, 4, 15, 4, 1, { 0x83, 1, 2, 3 } },
        { "RLE runs out", 1, 1, 1, 8, 8, { 0x85, 3 } },
        { "RLE literal past the input", 1, 1, 1, 8, 1, { 0x07, 1, 2 } },
        { "Pack of the wrong size", 0, 4, 15, 2, 2, { 1, 2, 3 } },
        { "empty", 3, 4, 15, 2, 2, {} },
    };
    for (const Case& c : cases) {
        auto codec = codecFor(c.codec, c.count, c.mask, 1);
        // One byte per channel, matching the depth given to codecFor above.
        Bytes out(std::size_t(c.width) * c.height * std::size_t(c.count));
        EXPECT_EQ(codec->decompress(out.data(), c.stream.data(), std::int64_t(c.stream.size()), c.width,
                      c.height, 0, false),
            -1)
            << c.name;
    }
    // A packet reaching past the last byte sequence of an RLE tile is cut short.
    auto rle = codecFor(1, 1, 1, 1);
    Bytes out(4);
    // 0xFF asks for 128 copies where the tile holds 4, and the result is the 4 bytes stored.
    const Bytes longRun = { 0xFF, 7 };
    EXPECT_EQ(rle->decompress(out.data(), longRun.data(), 2, 4, 1, 0, false), 4);
    EXPECT_EQ(out, (Bytes { 7, 7, 7, 7 }));
}

} // namespace
