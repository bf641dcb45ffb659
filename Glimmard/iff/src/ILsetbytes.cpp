/*
 * Converts the colour samples of a line between 8-bit, 16-bit and float, while depth and aux lines
 * pass through untouched. The setup step compares the input's sample size with the requested one
 * and settles a conversion code, setROI sizes the scratch buffer, and getLine acts on both, so
 * they have to run in this order. Narrowing reads the input into the scratch buffer; widening lets
 * the input write into the caller's line and expands it there.
 */
#include "ILsetbytes.h"

#include <cstdio>
#include <cstring>

namespace Glimmard
{

namespace
{

int conversionCode(int from, int to)
{
    // Rows are the input size and columns the output size, so 2 bytes to 4 reads codes[1][2],
    // which is 7.
    static const int codes[3][3] = { { 0, 3, 6 }, { 1, 0, 7 }, { 2, 5, 0 } };
    const auto index = [](int bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : 2; };
    return codes[index(from)][index(to)];
}

template <class T> T fromFloat(float v, float most)
{
    if (!(v > 0.0f))
        return 0; // NaN too
    if (v >= 1.0f)
        return T(most);
    // Adding a half before the cut rounds to nearest: 0.5 with most 255 gives 128.
    return T(v * most + 0.5f);
}

} // namespace

ILsetbytes::ILsetbytes()
{
    type = kILfxSetBytes;
    (void)properties.define("Bytes", "1");
}

ILfx* ILsetbytes::instantiate()
{
    return new ILsetbytes;
}

int ILsetbytes::setup(float)
{
    // Has to be read before desc.bytesPerChannel is overwritten below; sizes other than 1 and 2
    // count as float.
    m_inputBytes = desc.bytesPerChannel == 1 || desc.bytesPerChannel == 2 ? desc.bytesPerChannel : 4;
    int bytes = 0;
    if (integer("Bytes", bytes))
        return -1;
    if (bytes < 1 || bytes == 3 || bytes > 4) {
        std::fprintf(stderr, "invalid number of byte per channel (%d), ignored\n", bytes);
        bytes = m_inputBytes;
    }
    m_conversion = conversionCode(m_inputBytes, bytes);
    desc.bytesPerChannel = bytes;
    return 0;
}

int ILsetbytes::setROI(ILrect& rect)
{
    if (m_inputBytes > desc.bytesPerChannel) {
        const std::size_t needed = std::size_t(4 * m_inputBytes) * std::size_t(rect.w > 0 ? rect.w : 0);
        if (m_buffer.size() < needed)
            m_buffer.resize(needed);
    } else {
        m_buffer = {};
    }
    return 0;
}

int ILsetbytes::getLine(const ILlines& lines)
{
    if (!inputNode)
        return -1;
    if (m_conversion == 0 || !lines.colour || !desc.hasColour())
        return inputNode->getLine(lines);
    const std::size_t values = std::size_t(desc.roi.w) * 4;
    if (m_conversion == 1 || m_conversion == 2 || m_conversion == 5) {
        if (inputNode->getLine(ILlines { m_buffer.data(), lines.depth, lines.aux }) != 0)
            return -1;
        if (m_conversion == 1) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(m_buffer.data());
            auto* out = static_cast<std::uint8_t*>(lines.colour);
            // Keeping the high byte exactly undoes the widening by 257: 128 became 32896, and
            // 32896 >> 8 is 128 again.
            for (std::size_t i = 0; i < values; ++i)
                out[i] = std::uint8_t(in[i] >> 8);
        } else if (m_conversion == 2) {
            const auto* in = reinterpret_cast<const float*>(m_buffer.data());
            auto* out = static_cast<std::uint8_t*>(lines.colour);
            for (std::size_t i = 0; i < values; ++i)
                out[i] = fromFloat<std::uint8_t>(in[i], 255.0f);
        } else {
            const auto* in = reinterpret_cast<const float*>(m_buffer.data());
            auto* out = static_cast<std::uint16_t*>(lines.colour);
            for (std::size_t i = 0; i < values; ++i)
                out[i] = fromFloat<std::uint16_t>(in[i], 65535.0f);
        }
        return 0;
    }
    if (inputNode->getLine(lines) != 0)
        return -1;
    // Widened in place from the end of the line backwards.
    if (m_conversion == 3) {
        const auto* in = static_cast<const std::uint8_t*>(lines.colour);
        auto* out = static_cast<std::uint16_t*>(lines.colour);
        // Output i covers input bytes 2i and 2i + 1, already read by then; going forwards, output
        // 0 would overwrite input 1.
        for (std::size_t i = values; i-- > 0;)
            out[i] = std::uint16_t(in[i] * 257);
    } else if (m_conversion == 6) {
        const float* table = byteToFloat();
        const auto* in = static_cast<const std::uint8_t*>(lines.colour);
        auto* out = static_cast<float*>(lines.colour);
        for (std::size_t i = values; i-- > 0;)
            out[i] = table[in[i]];
    } else {
        const float* table = wordToFloat();
        auto* bytes = static_cast<unsigned char*>(lines.colour);
        for (std::size_t i = values; i-- > 0;) {
            std::uint16_t word = 0;
            // The word is copied out first, since the float written next covers it when i is 0.
            std::memcpy(&word, bytes + 2 * i, 2);
            std::memcpy(bytes + 4 * i, &table[word], 4);
        }
    }
    return 0;
}

} // namespace Glimmard
