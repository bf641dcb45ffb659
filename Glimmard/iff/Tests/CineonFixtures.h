#pragma once
// Small Cineon and DPX files made by the tests: a valid header of each kind, in either byte
// order, followed by image data.

#include "CineonHeader.h"
#include "DpxHeader.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures
{

// A 10-bit RGB DPX header in host order, its data right after the header.
inline SMPTE268M_Header_t dpxHeader(uint32_t width, uint32_t height)
{
    SMPTE268M_Header_t h;
    std::memset(&h, 0, sizeof h);
    h.magic = kDpxMagic;
    h.imageOffset = 2048;
    h.encryptionKey = 0xFFFFFFFF;
    h.elementCount = 1;
    h.pixelsPerLine = width;
    h.linesPerElement = height;
    SMPTE268M_Element_t& e = h.elements[0];
    e.descriptor = 50;
    e.bitDepth = 10;
    e.packing = 1;
    e.transfer = 3;
    e.dataOffset = 2048;
    e.refLowCode = 95;
    e.refHighCode = 685;
    return h;
}

// A three-channel 10-bit Cineon header in host order, its data right after the header.
inline CineonFormat_Header_t cineonHeader(uint32_t width, uint32_t height)
{
    CineonFormat_Header_t h;
    std::memset(&h, 0, sizeof h);
    h.magic = kCineonMagic;
    h.imageOffset = 2048;
    h.channelCount = 3;
    h.packing = 5;
    for (auto& c : h.channels) {
        c.bitsPerPixel = 10;
        c.pixelsPerLine = width;
        c.linesPerImage = height;
    }
    return h;
}

inline uint32_t word10(uint32_t red, uint32_t green, uint32_t blue)
{
    return red << 22 | green << 12 | blue << 2;
}

// Writes header (converted to the other byte order when swapped) and then data, whose 32-bit
// words are reversed too when swapped and wordsSwap is set.
template <class Header>
void writeFile(const std::string& path, Header header, const std::vector<uint8_t>& data, bool swapped,
    void (*convert)(void*), bool wordsSwap = true)
{
    std::vector<uint8_t> body = data;
    if (swapped) {
        convert(&header);
        if (wordsSwap)
            for (size_t i = 0; i + 4 <= body.size(); i += 4)
                std::swap(body[i], body[i + 3]), std::swap(body[i + 1], body[i + 2]);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
}

inline std::vector<uint8_t> wordBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

inline void writeDpx(const std::string& path, const SMPTE268M_Header_t& h, const std::vector<uint8_t>& data,
    bool bigEndian = false, bool wordsSwap = true)
{
    writeFile(path, h, data, bigEndian, convertDpxHeader, wordsSwap);
}

inline void writeCineon(const std::string& path, const CineonFormat_Header_t& h,
    const std::vector<uint8_t>& data, bool swapped = false)
{
    writeFile(path, h, data, swapped, convertCineonHeader);
}

inline std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace fixtures
