#pragma once
// Nodes for the image-node tests: a source of given pixels of any depth, and a pull helper that
// sets a node up and reads its lines.

#include "ILfx.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace iltest
{

using namespace Glimmard;

// Four channels of `bytes` per pixel, rows bottom first, as given.
class PixelSource : public ILfx
{
public:
    PixelSource(int width, int height, int bytes, std::vector<unsigned char> pixels)
        : m_width(width)
        , m_height(height)
        , m_bytes(bytes)
        , m_pixels(std::move(pixels))
    {
        generator = 1;
    }
    template <class T> static PixelSource* of(int width, int height, const std::vector<T>& values)
    {
        std::vector<unsigned char> bytes(values.size() * sizeof(T));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return new PixelSource(width, height, int(sizeof(T)), std::move(bytes));
    }
    int setup(float) override
    {
        desc.width = m_width;
        desc.height = m_height;
        desc.channels = 15;
        desc.bytesPerChannel = m_bytes;
        desc.timeDependent = 0;
        return 0;
    }
    int setROI(ILrect& rect) override
    {
        m_row = rect.y;
        requested = rect;
        return 0;
    }
    int getLine(const ILlines& lines) override
    {
        if (m_row < 0 || m_row >= m_height)
            return -1;
        const std::size_t pixel = std::size_t(4 * m_bytes);
        std::memcpy(lines.colour,
            m_pixels.data() + (std::size_t(m_row) * std::size_t(m_width) + std::size_t(desc.roi.x)) * pixel,
            std::size_t(desc.roi.w) * pixel);
        ++m_row;
        ++linesRead;
        return 0;
    }
    int skipLines(int n) override
    {
        m_row += n;
        return 0;
    }
    ILfx* instantiate() override { return new PixelSource(m_width, m_height, m_bytes, m_pixels); }

    ILrect requested;
    int linesRead = 0;

private:
    int m_width;
    int m_height;
    int m_bytes;
    std::vector<unsigned char> m_pixels;
    int m_row = 0;
};

// Every colour value of the node's whole image (or rect), rows bottom first, as T.
template <class T> std::vector<T> pull(ILfx* node, const ILrect* rect = nullptr, float t = 1)
{
    std::vector<T> values;
    if (node->init(t, rect, 0) != 0)
        return values;
    const ILimageDesc& d = node->desc;
    std::vector<unsigned char> line(std::size_t(d.colourLineBytes));
    std::vector<float> depth(std::size_t(d.roi.w));
    for (int row = 0; row < d.roi.h; ++row) {
        if (node->getLine(ILlines { line.data(), d.depth ? depth.data() : nullptr, nullptr }) != 0)
            return {};
        const std::size_t at = values.size();
        values.resize(at + line.size() / sizeof(T));
        std::memcpy(values.data() + at, line.data(), line.size());
    }
    (void)node->finish();
    return values;
}

} // namespace iltest
