/*
 * Converts between integers and big-endian bytes by shifting, so neither the host's byte order nor
 * alignment matters; the pointer functions check no bounds and rely on the caller for enough
 * bytes, while the put functions append to a vector.
 */
#pragma once
// Big-endian words as movie files and their descriptions store them.

#include <cstdint>
#include <vector>

namespace qtbytes
{

inline std::uint32_t readBig32(const std::uint8_t* p)
{
    // Each byte is widened first, as a promoted int could overflow when shifted by 24.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline std::uint64_t readBig64(const std::uint8_t* p)
{
    return std::uint64_t(readBig32(p)) << 32 | readBig32(p + 4);
}

inline void writeBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

} // namespace qtbytes
