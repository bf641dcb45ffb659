// Resizes a raw 8-bit RGBA picture with the resampler node, as a whole command for the resize
// benchmark: ResizeFrame <in> <width> <height> <out> <new width> <new height> <filter>.

#include "ILresampler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

using namespace Glimmard;

// Serves a picture held in memory, row by row, as the input of a resampler node. The program loads
// the whole file, checks its size against the given dimensions, connects the source and sets the
// output size and filter before init. It then pulls one finished row at a time and writes it out,
// so only the input is held whole here. The exit code is 2 for a wrong argument count and 1 for a
// failure.
class RawSource : public ILfx
{
public:
    RawSource(const std::vector<unsigned char>& pixels, int width, int height)
        : m_pixels(pixels)
        , m_width(width)
        , m_height(height)
    {
        generator = 1;
    }
    int setup(float) override
    {
        desc.width = m_width;
        desc.height = m_height;
        desc.channels = 15;
        desc.bytesPerChannel = 1;
        desc.timeDependent = 0;
        return 0;
    }
    int setROI(ILrect& rect) override
    {
        // Rows are handed out in sequence from here, so a new region restarts the count at its
        // top.
        m_row = rect.y;
        return 0;
    }
    int getLine(const ILlines& lines) override
    {
        // With a width of 100, row 2 and a region starting at x = 10, the copy starts at byte (2 *
        // 100 + 10) * 4 = 840.
        std::memcpy(lines.colour,
            m_pixels.data() + (std::size_t(m_row) * std::size_t(m_width) + std::size_t(desc.roi.x)) * 4,
            std::size_t(desc.colourLineBytes));
        ++m_row;
        return 0;
    }
    int skipLines(int n) override
    {
        // Keeps the next getLine on the right row when some are passed over.
        m_row += n;
        return 0;
    }

private:
    // A reference, not a copy: the vector must outlive the source.
    const std::vector<unsigned char>& m_pixels;
    int m_width;
    int m_height;
    int m_row = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fputs(
            "usage: ResizeFrame <in> <width> <height> <out> <new width> <new height> <filter>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<unsigned char> pixels(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    // Keeps the row copies inside the buffer. An unreadable file gives no bytes and atoi gives 0
    // for text, so both end here.
    if (width < 1 || height < 1 || pixels.size() != std::size_t(width) * std::size_t(height) * 4) {
        std::fputs("the input is not a raw RGBA picture of that size\n", stderr);
        return 1;
    }
    RawSource source(pixels, width, height);
    ILresampler resampler;
    (void)resampler.connect(&source);
    (void)resampler.properties.define("XSize", argv[5]);
    (void)resampler.properties.define("YSize", argv[6]);
    (void)resampler.properties.define("XFilter", argv[7]);
    (void)resampler.properties.define("YFilter", argv[7]);
    if (resampler.init(1, nullptr, 0) != 0)
        return 1;
    // Sized after init, once the output's description is set.
    std::vector<unsigned char> line(std::size_t(resampler.desc.colourLineBytes));
    std::ofstream out(argv[4], std::ios::binary);
    for (int row = 0; row < resampler.desc.height; ++row) {
        if (resampler.getLine(ILlines { line.data(), nullptr, nullptr }) != 0)
            return 1;
        out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
    }
    (void)resampler.disconnect();
    return out ? 0 : 1;
}
