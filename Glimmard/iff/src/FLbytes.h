#pragma once
// Small byte and text helpers the library's files share: the big-endian words of its stored
// formats, and a copy of a text the library owns.

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

inline std::uint32_t FLbigEndian32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8
        | std::uint32_t(bytes[3]);
}

inline void FLputBigEndian32(unsigned char* bytes, std::uint32_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// A copy the caller frees with free(); running out of memory here is fatal, as in the pools.
inline char* FLcopyText(const char* text)
{
    if (!text)
        return nullptr;
    char* copy = strdup(text);
    if (!copy)
        std::abort();
    return copy;
}

} // namespace Glimmard
