#pragma once
// Blank DV frames with the header marks of their kind, for the DV sound tests.

#include "DVFrameAccess.h"

#include <cstdint>
#include <vector>

// size, when given, may differ from what the header claims.
inline std::vector<std::uint8_t> frameOf(std::int32_t format, bool is525, std::uint32_t size = 0)
{
    const std::uint32_t perPair = is525 ? 10 : 12;
    const std::uint32_t pairs = format == kDVFormatDVCPROHD ? 4 : format == kDVFormatDVCPRO50 ? 2 : 1;
    std::vector<std::uint8_t> frame(size ? size : perPair * pairs * kDVSequenceBytes);
    if (format != kDVFormatDV)
        for (int i = 4; i < 8; ++i)
            frame[i] = 0x01;
    const std::uint8_t streamType = format == kDVFormatDVCPRO50 ? 4 : format == kDVFormatDVCPROHD ? 20 : 0;
    frame[451] = std::uint8_t(streamType | (is525 ? 0 : 0x20));
    return frame;
}
