#pragma once
// Byte order of 32-bit words: big-endian storage to the host's order and back.

#include <CoreFoundation/CFBase.h>

#include <bit>
#include <cstdint>

inline std::uint32_t CFSwapInt32(std::uint32_t value)
{
    return ((value & 0x000000ffu) << 24) | ((value & 0x0000ff00u) << 8) | ((value & 0x00ff0000u) >> 8)
        | ((value & 0xff000000u) >> 24);
}

inline std::uint32_t CFSwapInt32HostToBig(std::uint32_t value)
{
    return std::endian::native == std::endian::big ? value : CFSwapInt32(value);
}

inline std::uint32_t CFSwapInt32BigToHost(std::uint32_t value)
{
    return CFSwapInt32HostToBig(value);
}
