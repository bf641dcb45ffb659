// The 8-bit chain ARGB → YCbCr → 2vuy against an outside video converter's ARGB → UYVY 4:2:2
// (ITU-R BT.601, video range), run on the same picture: the luma agrees within one step.

#include "CJQ2vuyConverters.h"
#include "CJQYCbCrConverter.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Glimmard;

TEST(PixelConvertOutsideTool, ArgbTo2vuyLumaMatchesTheOutsideConverter)
{
    constexpr int width = 64, height = 16;
    // Ramps of each primary, greys, and pseudo-random pixels.
    std::vector<std::uint8_t> argb(std::size_t(width) * height * 4);
    // A fixed seed gives the same picture on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &argb[(std::size_t(y) * width + std::size_t(x)) * 4];
            // Runs from 0 at x = 0 to exactly 255 at x = 63, in steps of about 4.
            const auto ramp = std::uint8_t(x * 255 / (width - 1));
            seed = seed * 1103515245u + 12345u;
            // The top three bytes are used because the low bits of such a generator repeat after
            // short periods.
            const std::uint8_t r = std::uint8_t(seed >> 24), g = std::uint8_t(seed >> 16),
                               b = std::uint8_t(seed >> 8);
            const std::uint8_t rows[][3]
                = { { ramp, 0, 0 }, { 0, ramp, 0 }, { 0, 0, ramp }, { ramp, ramp, ramp }, { r, g, b } };
            // Rows 0 to 3 hold the ramps; rows 4 to 15 all take the random pixel.
            const auto& c = rows[std::min(y, 4)];
            p[0] = 255, p[1] = c[0], p[2] = c[1], p[3] = c[2];
        }

    std::vector<std::uint8_t> ycbcr(argb.size()), twoVuy(std::size_t(width) * height * 2);
    // Matrix 0 selects BT.601, matching the outside conversion; the gamma argument has no effect
    // here.
    CJQ_ARGBToYCbCr(1.8f, 0).process(width, height, argb.data(), width * 4, ycbcr.data(), width * 4);
    CJQ_YCbCrTo2vuy().process(width, height, ycbcr.data(), width * 4, twoVuy.data(), width * 2);

    lwtest::ScratchDir scratch;
    const std::string in = (scratch / "in.argb").string(), out = (scratch / "out.uyvy").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(argb.data()), std::streamsize(argb.size()));
    lwtest::commandOutput("ffmpeg -v error -y -f rawvideo -pix_fmt argb -s " + std::to_string(width) + "x"
        + std::to_string(height) + " -i '" + in
        + "' -sws_flags +accurate_rnd+full_chroma_int -f rawvideo -pix_fmt uyvy422 '" + out + "'");
    std::ifstream theirsFile(out, std::ios::binary);
    const std::vector<std::uint8_t> theirs(std::istreambuf_iterator<char>(theirsFile), {});
    // An output file that can't be opened reads as empty; stopping here keeps the loop below from
    // indexing past the end.
    ASSERT_EQ(theirs.size(), twoVuy.size()) << "the outside converter wrote no frame";
    // Luma sits at the odd bytes, so byte 129 is pixel 0 of row 1. Chroma is not compared.
    for (std::size_t i = 1; i < twoVuy.size(); i += 2)
        EXPECT_LE(std::abs(int(twoVuy[i]) - int(theirs[i])), 1)
            << "pixel " << i / 2 % width << " of row " << i / 2 / width;
}
