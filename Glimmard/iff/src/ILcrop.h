#pragma once
// A node that cuts a rectangle out of its input, or pads it with transparent black where the
// rectangle reaches beyond the input. "Left", "Right", "Bottom" and "Top" are the input columns
// and rows kept (inclusive); with "Relative" 1, "Right" and "Top" are a width and a height.

#include "ILfx.h"

#include <cstdint>

namespace Glimmard
{

class ILcrop : public ILfx
{
public:
    ILcrop();
    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    ILfx* instantiate() override;

    std::int32_t left = 0, right = 0, bottom = 0, top = 0; // input pixels

private:
    void clear(const ILlines& lines, int fromPixel, int toPixel) const;
    // The input line the next output line comes from, counted from the input's ROI; negative
    // below the input.
    std::int32_t m_line = 0;
};

} // namespace Glimmard
