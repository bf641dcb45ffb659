// libFuzzer target: any bytes as a tiled image file, read the way the image-sequence reader and
// the file nodes read one: the header and every attribute, then every line with colour, depth
// and auxiliary channels, from memory (seekable) and from a pipe (tiles out of order go through
// the spill file). A second pass reads colour as floats, top row first, from column 3 on.

#include "ILimage.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

void readImage(Glimmard::ILimage& image, bool second)
{
    using Glimmard::ILimage;
    if (!image.isOpen())
        return;
    int a = 0, b = 0, c = 0, d = 0;
    double low = 0, high = 0;
    const char* name = nullptr;
    if (image.getAttribute(ILimage::kSize, &a, &b) != 0)
        return;
    const int width = a, height = b;
    (void)image.getAttribute(ILimage::kCompression, &a, &b, &c);
    (void)image.getAttribute(ILimage::kFormatName, &name);
    (void)image.getAttribute(ILimage::kValueRange, &low, &high);
    (void)image.getAttribute(ILimage::kDataWindow, &a, &b, &c, &d);
    (void)image.getAttribute(ILimage::kPixelAspect, &low);
    (void)image.getAttribute(ILimage::kSPC, &a);
    int auxCount = 0, auxBytes = 0;
    (void)image.getAttribute(ILimage::kAuxChannels, &auxCount, &auxBytes);
    if (second) {
        (void)image.setAttribute(ILimage::kBytesPerChannel, 4);
        (void)image.setAttribute(ILimage::kOrientation, 1);
        (void)image.setAttribute(ILimage::kColumns, 3, -1);
        (void)image.skipLines(2);
    }
    std::vector<unsigned char> colour(std::size_t(width) * 16);
    std::vector<float> depth(static_cast<std::size_t>(width));
    std::vector<unsigned char> aux(std::size_t(width) * std::size_t(auxCount) * 4 + 1);
    for (int y = 0; y < height; ++y)
        if (image.readLine(colour.data(), depth.data(), auxCount ? aux.data() : nullptr) != 0)
            break;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    const std::string name
        = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(copy.data())) + "," + std::to_string(size);
    for (bool second : { false, true }) {
        Glimmard::ILimage image(name.c_str(), "r");
        readImage(image, second);
    }
    // A pipe holds 64 KiB without a reader.
    int ends[2];
    if (size <= 60000 && ::pipe2(ends, O_CLOEXEC) == 0) {
        const bool whole = ::write(ends[1], bytes, size) == ssize_t(size);
        ::close(ends[1]);
        if (whole) {
            const std::string pipeName = "fd:" + std::to_string(ends[0]);
            Glimmard::ILimage image(pipeName.c_str(), "r");
            readImage(image, false);
        }
        ::close(ends[0]);
    }
    return 0;
}
