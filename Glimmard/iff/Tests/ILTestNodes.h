#pragma once
// Small nodes on the node base for the graph tests: a source of known lines, a pass-through and
// a writer that records what it reads.

#include "ILfx.h"

#include <cstdint>
#include <vector>

namespace iltest
{

using namespace Glimmard;

// Pixel (x, row) of a source: channel 0 and 1 the row, 2 the column's low byte, 3 the time.
inline std::uint8_t pixelByte(int row, int x, int channel, float time)
{
    switch (channel) {
    case 0:
        return std::uint8_t(row & 255);
    case 1:
        return std::uint8_t(row >> 8);
    case 2:
        return std::uint8_t(x & 255);
    default:
        return std::uint8_t(int(time) & 255);
    }
}

// An RGBA 8-bit image of known lines; counts what it is asked.
class TestSource : public ILfx
{
public:
    TestSource(int width, int height, bool clonable = true, bool timeDependent = true)
        : m_width(width)
        , m_height(height)
        , m_clonable(clonable)
        , m_timeDependent(timeDependent)
    {
        generator = 1;
    }

    int setup(float t) override
    {
        desc.width = m_width;
        desc.height = m_height;
        desc.channels = 15;
        desc.bytesPerChannel = 1;
        desc.timeDependent = m_timeDependent ? 1 : 0;
        setupTimes.push_back(t);
        return failSetup ? -1 : 0;
    }
    int setROI(ILrect& rect) override
    {
        requested.push_back(rect);
        m_row = rect.y;
        return 0;
    }
    int getLine(const ILlines& lines) override
    {
        if (failAtRow >= 0 && m_row == failAtRow)
            return -1;
        if (fill) {
            auto* bytes = static_cast<std::uint8_t*>(lines.colour);
            for (int x = 0; x < desc.roi.w; ++x)
                for (int c = 0; c < 4; ++c)
                    bytes[x * 4 + c] = pixelByte(m_row, desc.roi.x + x, c, desc.time);
        }
        if (record)
            computed.push_back(m_row);
        ++m_row;
        return 0;
    }
    int skipLines(int n) override
    {
        skipped += n;
        m_row += n;
        return 0;
    }
    int finish() override
    {
        ++finishes;
        return 0;
    }
    ILfx* instantiate() override
    {
        return m_clonable ? new TestSource(m_width, m_height, m_clonable, m_timeDependent) : nullptr;
    }

    std::vector<float> setupTimes;
    std::vector<ILrect> requested;
    std::vector<int> computed; // rows, in the order made
    int skipped = 0;
    int finishes = 0;
    int failAtRow = -1;
    bool failSetup = false;
    bool fill = true;
    bool record = true;

private:
    int m_width;
    int m_height;
    bool m_clonable;
    bool m_timeDependent;
    int m_row = 0;
};

// The base's behaviour: asks its input.
class TestPass : public ILfx
{
public:
    ILfx* instantiate() override { return new TestPass; }
};

// A delivering node: records the row, first column and time byte of every line it reads.
class TestWriter : public ILfx
{
public:
    TestWriter() { writer = 1; }

    struct Line {
        int row;
        int x;
        int time;
        bool operator==(const Line&) const = default;
    };

    int getLine(const ILlines& lines) override
    {
        const int status = ILfx::getLine(lines);
        if (status == 0 && record) {
            const auto* bytes = static_cast<const std::uint8_t*>(lines.colour);
            seen.push_back(Line { bytes[0] | bytes[1] << 8, bytes[2], bytes[3] });
            for (int x = 0; x < desc.roi.w; ++x)
                if (bytes[x * 4 + 2] != std::uint8_t((desc.roi.x + x) & 255) || bytes[x * 4] != bytes[0])
                    ++badPixels;
        }
        return status;
    }
    int finish() override
    {
        ++finishes;
        return ILfx::finish();
    }
    ILfx* instantiate() override { return new TestWriter; }

    std::vector<Line> seen;
    int badPixels = 0;
    int finishes = 0;
    bool record = true;
};

} // namespace iltest
