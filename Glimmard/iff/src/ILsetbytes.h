#pragma once
// A node that converts the colour line to "Bytes" bytes per channel: 1 (0 ... 255), 2
// (0 ... 65535) or 4 (float, 0 ... 1). Narrowing rounds and clamps; widening is exact.

#include "ILfx.h"

#include <cstdint>
#include <vector>

namespace Glimmard
{

class ILsetbytes : public ILfx
{
public:
    ILsetbytes();
    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    ILfx* instantiate() override;

    // 0 none; narrowing 1 (16 -> 8), 2 (float -> 8), 5 (float -> 16); widening 3 (8 -> 16),
    // 6 (8 -> float), 7 (16 -> float).
    int conversion() const { return m_conversion; }

private:
    std::vector<unsigned char> m_buffer;
    int m_conversion = 0;
    int m_inputBytes = 0;
};

} // namespace Glimmard
