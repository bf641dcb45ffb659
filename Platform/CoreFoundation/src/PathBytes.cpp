/*
 * Carries file path bytes through UTF-16 text and file URLs without losing bytes that are not
 * valid UTF-8. textOfBytes decodes well-formed sequences and maps each remaining byte to a lone
 * low surrogate, which bytesOfText turns back into that byte, so bytes to text to bytes gives the
 * input again. displayText gives up that round trip for valid UTF-16. The URL functions work on
 * bytes rather than text: they percent-escape a path and accept back only local, absolute file
 * URLs.
 */
#include <CoreFoundation/PathBytes.h>

#include <cstring>

namespace pathbytes
{
namespace
{

constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kReplacement = 0xFFFD;

// The range starts at 0xDC80 because bytes below 0x80 decode as themselves and are never escaped.
bool isEscapedByte(char16_t unit) noexcept
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// Length of the well-formed UTF-8 sequence at bytes[i] and its code point; 0 when ill-formed.
std::size_t decodeOne(std::string_view bytes, std::size_t i, char32_t& point) noexcept
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out as leads: they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Needs i to be inside bytes, or the subtraction would wrap; a sequence cut off by the end
    // counts as ill-formed.
    if (bytes.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (at(i + k) & 0x3F);
    }
    // Rejects overlong forms and encoded surrogates: E0 80 AF yields 0x2F, below the 0x800
    // minimum, and ED A0 80 yields 0xD800. Accepting either would break the round trip, as
    // different bytes would come back.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

void appendUTF8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xF0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3F));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
}

bool isAlnum(unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes with every byte but letters, digits and those of standing %XX-escaped.
std::string escaped(std::string_view bytes, const char* standing)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // strchr also matches the terminating NUL of standing, so a zero byte is excluded first
        // and becomes %00.
        if (isAlnum(byte) || (byte != 0 && std::strchr(standing, byte) != nullptr)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only text is lowered, and only in ASCII, so prefix must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::u16string textOfBytes(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t point = 0;
        const std::size_t length = decodeOne(bytes, i, point);
        if (length == 0) {
            // Only this byte is carried: the next one may start a good sequence.
            out += char16_t(kEscapeBase + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            // U+1F600 leaves 0xF600 here: 0xF600 >> 10 is 0x3D, giving 0xD83D, and the low ten
            // bits, 0x200, give 0xDE00.
            point -= 0x10000;
            out += char16_t(0xD800 + (point >> 10));
            out += char16_t(0xDC00 + (point & 0x3FF));
        } else {
            out += char16_t(point);
        }
        i += length;
    }
    return out;
}

std::string bytesOfText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Pairs are tried before escaped bytes, since the low half of a real pair may itself lie
        // in 0xDC80 to 0xDCFF. textOfBytes never emits a high surrogate without its low half, so
        // an escape cannot be mistaken for one.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isEscapedByte(unit)) {
            out += char(unit - kEscapeBase);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate that stands for no byte has no UTF-8 form, so this case does not
            // round-trip.
            appendUTF8(out, kReplacement);
        } else {
            appendUTF8(out, unit);
        }
    }
    return out;
}

bool carriesRawBytes(std::u16string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // Steps over the low half, which would otherwise be taken for an escaped byte.
            ++i;
        } else if (isEscapedByte(unit)) {
            return true;
        }
    }
    return false;
}

// Replaces unit for unit, so the length and all indexes stay the same; the original bytes can no
// longer be recovered from the result.
std::u16string displayText(std::u16string_view text)
{
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t unit = out[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00
            && out[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            out[i] = kReplacement;
    }
    return out;
}

std::string escapedPath(std::string_view bytes)
{
    return escaped(bytes, "-_.!~*'():@&=+$,/");
}

std::string escapedComponent(std::string_view bytes)
{
    // Unlike escapedPath, this escapes '/', so the result stays a single path component.
    return escaped(bytes, "-_.!~*'():@&=+$,");
}

std::optional<std::string> unescapedPath(std::string_view escaped)
{
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            out += escaped[i];
            continue;
        }
        if (escaped.size() - i < 3)
            return std::nullopt;
        const int high = hexValue(escaped[i + 1]), low = hexValue(escaped[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        const char byte = char(high * 16 + low);
        // An escaped slash would add a separator that the URL did not show as one, and a NUL would
        // end the path early in C calls.
        if (byte == '/' || byte == '\0')
            return std::nullopt;
        out += byte;
        i += 2;
    }
    return out;
}

std::string fileURLOfBytes(std::string_view path)
{
    return "file://" + escapedPath(path);
}

std::optional<std::string> bytesOfFileURL(std::string_view url)
{
    if (!startsWithIgnoringCase(url, "file:"))
        return std::nullopt;
    std::string_view rest = url.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        // The length test turns the prefix match into a whole match, so localhost.example is
        // refused.
        if (!host.empty() && !(host.size() == 9 && startsWithIgnoringCase(host, "localhost")))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    // A bare '?' or '#' would start a query or fragment; escapedPath writes them as %3F and %23,
    // so URLs from fileURLOfBytes pass.
    if (rest.empty() || rest[0] != '/' || rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    return unescapedPath(rest);
}

} // namespace pathbytes
