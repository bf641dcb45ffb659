#pragma once
// Byte-order helpers and a bounds-checked reader for the container parsers and the chunk codecs
// built on them: every read past the end of the data fails the reader instead of touching memory
// outside it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace audiotoolbox
{

inline std::uint16_t loadBE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t loadBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t loadBE64(const std::uint8_t* p)
{
    return (std::uint64_t(loadBE32(p)) << 32) | loadBE32(p + 4);
}
inline std::uint16_t loadLE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLE32(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

inline void storeBE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void storeBE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline void storeBE64(std::uint8_t* p, std::uint64_t v)
{
    storeBE32(p, std::uint32_t(v >> 32));
    storeBE32(p + 4, std::uint32_t(v));
}
inline void storeLE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void storeLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// Appends to a growing chunk body.
class ByteWriter
{
public:
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void be16(std::uint16_t v)
    {
        std::uint8_t b[2];
        storeBE16(b, v);
        append(b, 2);
    }
    void be32(std::uint32_t v)
    {
        std::uint8_t b[4];
        storeBE32(b, v);
        append(b, 4);
    }
    void be64(std::uint64_t v)
    {
        std::uint8_t b[8];
        storeBE64(b, v);
        append(b, 8);
    }
    void le16(std::uint16_t v)
    {
        std::uint8_t b[2];
        storeLE16(b, v);
        append(b, 2);
    }
    void le32(std::uint32_t v)
    {
        std::uint8_t b[4];
        storeLE32(b, v);
        append(b, 4);
    }
    void beF32(float v)
    {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        be32(u);
    }
    void beF64(double v)
    {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        be64(u);
    }
    // Out of line: GCC 12 misreads vector growth inlined into the many small writers as overflows.
    void append(const void* p, std::size_t n);
    void zeros(std::size_t n);
};

// Reads fields from a byte range; once a read would pass the end, every later read answers 0
// and ok() is false.
class ByteReader
{
public:
    ByteReader(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    explicit ByteReader(const std::vector<std::uint8_t>& v)
        : m_data(v.data())
        , m_size(v.size())
    {
    }

    bool ok() const { return m_ok; }
    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_ok ? m_size - m_pos : 0; }

    const std::uint8_t* take(std::size_t n)
    {
        if (!m_ok || n > m_size - m_pos) {
            m_ok = false;
            return nullptr;
        }
        const std::uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    bool skip(std::size_t n) { return take(n) != nullptr || n == 0; }
    std::uint8_t u8()
    {
        auto p = take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t be16()
    {
        auto p = take(2);
        return p ? loadBE16(p) : 0;
    }
    std::uint32_t be32()
    {
        auto p = take(4);
        return p ? loadBE32(p) : 0;
    }
    std::uint64_t be64()
    {
        auto p = take(8);
        return p ? loadBE64(p) : 0;
    }
    std::uint16_t le16()
    {
        auto p = take(2);
        return p ? loadLE16(p) : 0;
    }
    std::uint32_t le32()
    {
        auto p = take(4);
        return p ? loadLE32(p) : 0;
    }
    float beF32()
    {
        std::uint32_t u = be32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    double beF64()
    {
        std::uint64_t u = be64();
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    // A NUL-terminated string; without a terminator the rest of the data is the string.
    std::string cString()
    {
        if (!m_ok)
            return {};
        const std::uint8_t* start = m_data + m_pos;
        const void* nul = std::memchr(start, 0, m_size - m_pos);
        std::size_t n = nul ? static_cast<const std::uint8_t*>(nul) - start : m_size - m_pos;
        m_pos += nul ? n + 1 : n;
        return std::string(reinterpret_cast<const char*>(start), n);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// The 80-bit IEEE extended float of the AIFF COMM chunk. Answers -1 for values that are not a
// finite positive number.
double extended80ToDouble(const std::uint8_t* p);
void doubleToExtended80(double value, std::uint8_t* p);

} // namespace audiotoolbox
