#include "QZEuConText.h"

#include <algorithm>
#include <cmath>

namespace QZControlSurface::EuCon
{

namespace
{

constexpr std::int32_t kReplacement = 0xFFFD;

// The character starting at text, or -1 when the sequence there is malformed (overlong, a
// surrogate, beyond U+10FFFF, or cut short); length receives the bytes it takes.
std::int32_t decodeOne(const unsigned char* text, std::size_t& length)
{
    const unsigned char lead = text[0];
    length = 1;
    if (lead < 0x80)
        return lead;
    int trailing = 0;
    std::int32_t value = 0, minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        trailing = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        trailing = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        trailing = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i <= trailing; ++i) {
        // The terminating zero is no continuation byte, so this never reads past it.
        if ((text[i] & 0xC0) != 0x80)
            return -1;
        value = (value << 6) | (text[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    length = std::size_t(trailing) + 1;
    return value;
}

} // namespace

std::size_t WidenUTF8(const char* utf8, std::int32_t* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    std::size_t written = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    while (*text && written + 1 < capacity) {
        std::size_t length = 1;
        const std::int32_t character = decodeOne(text, length);
        buffer[written++] = character < 0 ? kReplacement : character;
        text += length;
    }
    buffer[written] = 0;
    return written;
}

float DecibelsToFader(float decibels)
{
    if (std::isnan(decibels))
        return decibels;
    const double limited = std::clamp(double(decibels), -96.0, 12.0);
    return float((limited + 96.0) / 108.0);
}

float FaderToDecibels(float position)
{
    if (std::isnan(position))
        return position;
    const double limited = std::clamp(double(position), 0.0, 1.0);
    return float(limited * 108.0 - 96.0);
}

} // namespace QZControlSurface::EuCon
