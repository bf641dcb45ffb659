// decodeframe <frame file> <output>: decodes a Cineon or DPX frame in raw mode and writes it as
// interleaved 16-bit RGB, the way an outside converter writes raw RGB, so that the two can be
// timed as whole commands on the same file.

#include "CineonFile.h"

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: decodeframe <frame file> <output>\n");
        return 2;
    }
    cineonfile file;
    if (file.openForReading(argv[1]) != kCineonDone) {
        std::fprintf(stderr, "decodeframe: cannot read %s\n", argv[1]);
        return 1;
    }
    const size_t width = file.width(), height = file.height();
    const cineonframebuffer pixels(width * height * 8);
    if (!pixels.data()
        || file.readPixels(pixels.data(), pixels.size(), width * 8, kCineonDecodeRaw) != kCineonDone) {
        std::fprintf(stderr, "decodeframe: cannot decode %s\n", argv[1]);
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    bool written = out != nullptr;
    // One row at a time: the first of each pixel's four words is dropped.
    std::vector<uint16_t> rgb(width * 3);
    const auto* words = reinterpret_cast<const uint16_t*>(pixels.data());
    for (size_t y = 0; y < height && written; ++y) {
        for (size_t x = 0; x < width; ++x, words += 4) {
            rgb[x * 3] = words[1];
            rgb[x * 3 + 1] = words[2];
            rgb[x * 3 + 2] = words[3];
        }
        written = std::fwrite(rgb.data(), 2, rgb.size(), out) == rgb.size();
    }
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "decodeframe: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
