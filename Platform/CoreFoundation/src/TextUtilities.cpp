/*
 * Validates UTF-8 and escapes text for XML content or attribute values; the two functions are
 * independent and share no state.
 */
#include <CoreFoundation/TextUtilities.h>

#include <cstdint>

namespace textutil
{

bool isValidUTF8(const void* bytes, std::size_t n) noexcept
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i is below n here, so the difference cannot wrap. A three-byte lead with one byte after
        // it leaves 2 < 3 and fails.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, which
        // is under 0x80; ED A0 80 decodes to 0xD800.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void appendXMLEscaped(std::string& out, std::string_view text, bool attribute)
{
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r':
            // XML parsers turn a literal carriage return into a line feed, so it is escaped in
            // both modes.
            out += "&#13;";
            break;
        case '\n':
            // Attribute parsing turns literal line feeds and tabs into spaces; references survive.
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
}

} // namespace textutil
