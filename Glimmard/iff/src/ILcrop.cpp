/*
 * Turns the four edge properties into a pixel rectangle, then serves output lines by shifting the
 * input's lines into place and zeroing what they don't cover. setup fixes the edges and the output
 * description, setROI moves the consumer's rectangle into input coordinates and sets m_line, and
 * getLine and skipLines move m_line on in step with the input. The calls have to come in that
 * order, since each relies on what the one before it stored.
 */
#include "ILcrop.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Glimmard
{

namespace
{

// A crop wider or taller than this is a mistake, not a picture.
constexpr std::int64_t kLargestSide = 65535;

} // namespace

ILcrop::ILcrop()
{
    type = kILfxCrop;
    (void)properties.define("Left", "0");
    (void)properties.define("Right", "w-1");
    (void)properties.define("Bottom", "0");
    (void)properties.define("Top", "h-1");
    (void)properties.define("Relative", "0");
}

ILfx* ILcrop::instantiate()
{
    return new ILcrop;
}

int ILcrop::setup(float)
{
    int relative = 0;
    if (pixelsX("Left", left) || pixelsX("Right", right) || pixelsY("Bottom", bottom) || pixelsY("Top", top)
        || integer("Relative", relative))
        return -1;
    // Edges are inclusive, so left 10 with a width of 100 gives right = 10 + 100 - 1 = 109. The
    // sum is made in 64 bits and clamped because two large 32-bit values could overflow.
    if (relative) {
        right = std::int32_t(
            std::clamp(std::int64_t(left) + right - 1, std::int64_t(INT32_MIN), std::int64_t(INT32_MAX)));
        top = std::int32_t(
            std::clamp(std::int64_t(bottom) + top - 1, std::int64_t(INT32_MIN), std::int64_t(INT32_MAX)));
    }
    if (left > right)
        std::swap(left, right);
    if (bottom > top)
        std::swap(bottom, top);
    const std::int64_t width = std::int64_t(right) - left + 1;
    const std::int64_t height = std::int64_t(top) - bottom + 1;
    if (width > kLargestSide || height > kLargestSide)
        return -1;
    // The data window is restated from the crop's corner. A window with x 0 and w 100 becomes x 0,
    // w 90 for left 10, and x 10, w 100 for left -10.
    ILrect& window = desc.dataWindow;
    if (left > window.x) {
        window.w -= left - window.x;
        window.x = 0;
    } else {
        window.x -= left;
    }
    if (bottom > window.y) {
        window.h -= bottom - window.y;
        window.y = 0;
    } else {
        window.y -= bottom;
    }
    desc.channels |= 1;
    desc.width = int(width);
    desc.height = int(height);
    return 0;
}

int ILcrop::setROI(ILrect& rect)
{
    rect.x += left;
    rect.y += bottom;
    m_line = rect.y < 0 ? rect.y : 0;
    return 0;
}

void ILcrop::clear(const ILlines& lines, int fromPixel, int toPixel) const
{
    if (toPixel <= fromPixel)
        return;
    const auto span = [&](void* line, int pixelBytes) {
        if (line && pixelBytes)
            std::memset(static_cast<unsigned char*>(line) + std::size_t(fromPixel) * std::size_t(pixelBytes),
                0, std::size_t(toPixel - fromPixel) * std::size_t(pixelBytes));
    };
    span(lines.colour, desc.colourPixelBytes);
    span(lines.depth, desc.depthPixelBytes);
    span(lines.aux, desc.auxPixelBytes);
}

int ILcrop::getLine(const ILlines& lines)
{
    if (!inputNode)
        return -1;
    const ILrect& in = inputNode->desc.roi;
    const int x0 = desc.roi.x + left;
    const int x1 = x0 + desc.roi.w;
    const int line = m_line++;
    const bool withinLines = line >= 0 && line < in.h;
    if (withinLines && in.w > 0 && in.x < x1 && in.x + in.w > x0) {
        // With x0 at -2 and an input ROI of 4 pixels at x 0, offset is 2: the input fills pixels 2
        // to 5 of the caller's line and the two clear calls blank either side.
        const int offset = in.x - x0;
        // A null buffer has to stay null, since adding the offset to it would make it look like a
        // real one.
        const ILlines shifted {
            lines.colour ? static_cast<unsigned char*>(lines.colour)
                    + std::size_t(offset) * std::size_t(desc.colourPixelBytes)
                         : nullptr,
            lines.depth ? lines.depth + offset : nullptr,
            lines.aux ? static_cast<unsigned char*>(lines.aux)
                    + std::size_t(offset) * std::size_t(desc.auxPixelBytes)
                      : nullptr,
        };
        if (inputNode->getLine(shifted) != 0)
            return -1;
        clear(lines, 0, offset);
        clear(lines, offset + in.w, desc.roi.w);
        return 0;
    }
    // Here no input pixel falls on the line. If the input still has a row at this height it must
    // be skipped, or every later row would come out one line off.
    clear(lines, 0, desc.roi.w);
    if (withinLines && inputNode->skipLines(1) != 0)
        return -1;
    return 0;
}

int ILcrop::skipLines(int n)
{
    if (!inputNode)
        return 0;
    const int inH = inputNode->desc.roi.h;
    // Only the overlap with the input's lines is passed on. From m_line -3, skipping 5 lines of a
    // 100-line input gives from 0 and to 2, so the input skips 2.
    const int from = std::max(m_line, 0);
    const int to = std::min(m_line + n, inH);
    m_line += n;
    return to > from ? inputNode->skipLines(to - from) : 0;
}

} // namespace Glimmard
