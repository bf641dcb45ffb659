// libFuzzer target: any bytes as a coded tile for each of the four decoders, in a configuration
// and tile size taken from the first bytes. A stream that decodes is coded again by the same
// codec and must decode to the same present channels.

#include "ILcodecs.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Bit n of mask says channel n is present: mask 14 with count 4 leaves channel 0 out, and mask 9
// keeps channels 0 and 3. bytes is the size of one sample.
struct Configuration {
    int count;
    std::uint32_t mask;
    int bytes;
};

constexpr Configuration kConfigurations[] = { { 4, 15, 1 }, { 4, 14, 1 }, { 3, 7, 1 }, { 4, 9, 1 },
    { 1, 1, 1 }, { 4, 15, 2 }, { 4, 15, 4 }, { 2, 3, 2 }, { 1, 1, 4 } };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4)
        return 0;
    const int number = bytes[0] & 3;
    const Configuration& c = kConfigurations[bytes[1] % std::size(kConfigurations)];
    const int width = 1 + (bytes[2] & 63), height = 1 + (bytes[3] & 15);
    // The top two bits of the width byte add 0 to 3 pixels of row padding: 0xC5 gives width 6 and
    // stride 9.
    const int stride = width + (bytes[2] >> 6);
    const std::uint8_t* stream = bytes + 4;
    const std::int64_t streamBytes = std::int64_t(size - 4);

    auto codec = Glimmard::ILcompressor::create(number);
    codec->init(c.count, c.mask, c.bytes);
    const std::size_t pixelBytes = std::size_t(codec->pixelBytes());
    std::vector<std::uint8_t> pixels(std::size_t(stride) * std::size_t(height) * pixelBytes, 0);
    for (bool legacy : { false, true }) {
        const std::int64_t produced
            = codec->decompress(pixels.data(), stream, streamBytes, width, height, stride, legacy);
        // A negative result means the codec refused the stream, which arbitrary input may cause;
        // the other legacy setting is still tried.
        if (produced < 0)
            continue;
        // The count covers width × height pixels and leaves the stride padding out.
        if (produced != std::int64_t(width) * height * std::int64_t(pixelBytes))
            __builtin_trap();
        std::vector<std::uint8_t> coded(std::size_t(codec->rawSize(width, height)));
        const std::int64_t codedBytes
            = codec->compress(coded.data(), pixels.data(), width, height, stride, false);
        // rawSize sized the buffer, so it must be an upper limit for whatever compress writes.
        if (codedBytes < 0 || codedBytes > codec->rawSize(width, height))
            __builtin_trap();
        std::vector<std::uint8_t> again(pixels.size(), 0);
        if (codec->decompress(again.data(), coded.data(), codedBytes, width, height, stride, false)
            != produced)
            __builtin_trap();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int channel = 0; channel < c.count; ++channel) {
                    // The content of an absent channel is not kept by coding, so a difference
                    // there is no failure.
                    if (!((c.mask >> channel) & 1))
                        continue;
                    // stride counts pixels, so it is added to x before the scaling by pixelBytes.
                    const std::size_t at
                        = (std::size_t(y) * stride + x) * pixelBytes + std::size_t(channel * c.bytes);
                    if (std::memcmp(&pixels[at], &again[at], std::size_t(c.bytes)) != 0)
                        __builtin_trap();
                }
    }
    return 0;
}
