// Byte encodings of CFString: MacRoman, ASCII, ISO Latin 1, UTF-8 and the UTF-16 forms.

#include "CFStringPrivate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace cf::str
{

// MacRoman: ASCII below 0x80 (control characters included), then the Roman script page.
// clang-format off
const char16_t kMacRomanToUnicode[256] = {
    // 0x00
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    // 0x40
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    // 0x80: accented capitals and small letters
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    // 0xA0: symbols
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    // 0xC0
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    // 0xE0
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};
// clang-format on

namespace
{

// Gives the byte order for UTF-16 data that carries no order of its own.
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

// Takes a char32_t so that it can test a whole code point as well as a single unit.
bool isHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Pairs a character with its MacRoman byte. The table is ordered by unicode so that eightBitByte
// can search it by halves.
struct ReverseEntry {
    char16_t unicode;
    std::uint8_t byte;
};

// Upper half of MacRoman sorted by Unicode value, for encoding.
const std::array<ReverseEntry, 128>& macRomanReverse()
{
    // Built from the forward table on first use, so the two directions cannot disagree. The byte
    // is recorded before sorting, because the position no longer tells it afterwards: byte 0x80
    // starts at index 0 with U+00C4 and then moves to its place by value.
    static const std::array<ReverseEntry, 128> table = [] {
        std::array<ReverseEntry, 128> t {};
        for (int i = 0; i < 128; ++i)
            t[i] = ReverseEntry { kMacRomanToUnicode[128 + i], std::uint8_t(128 + i) };
        std::sort(t.begin(), t.end(),
            [](const ReverseEntry& a, const ReverseEntry& b) { return a.unicode < b.unicode; });
        return t;
    }();
    return table;
}

// The byte of c in an 8-bit encoding, or -1.
int eightBitByte(char16_t c, CFStringEncoding encoding)
{
    // The lower half is the same in all the 8-bit encodings handled here.
    if (c < 0x80)
        return c;
    switch (encoding) {
    case kCFStringEncodingISOLatin1:
        return c < 0x100 ? int(c) : -1;
    case kCFStringEncodingMacRoman: {
        const auto& t = macRomanReverse();
        auto it = std::lower_bound(
            t.begin(), t.end(), c, [](const ReverseEntry& e, char16_t v) { return e.unicode < v; });
        // lower_bound gives the first entry not below c, which may be a different character or the
        // end, so both are ruled out before the byte is used.
        return it != t.end() && it->unicode == c ? int(it->byte) : -1;
    }
    default:
        // ASCII ends up here: it has no byte for a character of 0x80 or more.
        return -1;
    }
}

// Appends the one character whose strict UTF-8 form (no overlong forms, no surrogates, nothing
// above U+10FFFF) starts at p[i] and moves i past it; false, with nothing appended, when the
// bytes there are no such form.
bool decodeOneUTF8(const std::uint8_t* p, std::size_t n, std::size_t& i, std::u16string& out)
{
    const std::uint8_t b = p[i];
    if (b < 0x80) {
        out.push_back(b);
        ++i;
        return true;
    }
    std::size_t extra;
    char32_t cp;
    char32_t min;
    // Lead bytes 0xC0 and 0xC1 are missing on purpose, as they could only start overlong forms;
    // the last range ends at 0xF4 because higher leads lie above U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // The lead byte and its continuation bytes must all be present, so text cut off inside a
    // character is refused before anything past the end is read.
    if (n - i <= extra)
        return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const std::uint8_t c = p[i + k];
        if ((c & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 and then to
        // 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // min catches overlong forms that the lead byte alone does not reveal: E0 80 80 decodes to 0,
    // below the 0x800 that a three-byte form must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    if (cp >= 0x10000) {
        // Splits the remaining 20 bits into a pair: U+1F600 leaves 0xF600, whose upper ten bits
        // give D83D and whose lower ten give DE00.
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(char16_t(cp));
    }
    i += extra + 1;
    return true;
}

// Appends all of the text or none of it. A bad sequence cuts out back to its earlier length, which
// decodeCText and CFStringAppendCString depend on.
bool decodeUTF8(const std::uint8_t* p, std::size_t n, std::u16string& out)
{
    const std::size_t start = out.size();
    // One unit per byte is always enough, since a character never has more units than UTF-8 bytes.
    out.reserve(start + n);
    for (std::size_t i = 0; i < n;) {
        if (!decodeOneUTF8(p, n, i, out)) {
            out.resize(start);
            return false;
        }
    }
    return true;
}

void decodeUTF16(const std::uint8_t* p, std::size_t n, bool bigEndian, std::u16string& out)
{
    out.reserve(out.size() + n / 2);
    // Works on whole byte pairs. A last odd byte would be ignored, but decode refuses odd lengths
    // before calling. Units are not checked, so lone surrogates pass through.
    for (std::size_t i = 0; i + 1 < n; i += 2)
        out.push_back(bigEndian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t((p[i + 1] << 8) | p[i]));
}

// Writes single bytes, so the target needs no alignment and the host's own order does not matter.
// 0xFEFF becomes FE FF in big-endian order and FF FE in little-endian.
void putUnit(std::uint8_t* at, char16_t u, bool bigEndian)
{
    at[bigEndian ? 0 : 1] = std::uint8_t(u >> 8);
    at[bigEndian ? 1 : 0] = std::uint8_t(u & 0xFF);
}

} // namespace

// Must list the same encodings that decode and encode handle; callers rely on it to tell an
// unsupported encoding from empty text.
bool encodingSupported(CFStringEncoding encoding) noexcept
{
    switch (encoding) {
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingUTF8:
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return true;
    default:
        return false;
    }
}

// True where a byte below 0x80 stands for the same character as in ASCII. The UTF-16 forms are
// left out because they spend two bytes on each unit.
bool asciiCompatible(CFStringEncoding encoding) noexcept
{
    return encoding == kCFStringEncodingMacRoman || encoding == kCFStringEncodingASCII
        || encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingUTF8;
}

// Appends to out without clearing it, so a caller can add to existing text. When it returns false,
// out holds what it held before.
bool decode(const std::uint8_t* bytes, std::size_t length, CFStringEncoding encoding, bool external,
    std::u16string& out)
{
    if (length && !bytes)
        return false;
    switch (encoding) {
    case kCFStringEncodingMacRoman:
        out.reserve(out.size() + length);
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(kMacRomanToUnicode[bytes[i]]);
        return true;
    case kCFStringEncodingISOLatin1:
        out.append(bytes, bytes + length);
        return true;
    case kCFStringEncodingASCII:
        // All bytes are checked before the first is appended, which keeps out unchanged on
        // failure.
        if (std::any_of(bytes, bytes + length, [](std::uint8_t b) { return b >= 0x80; }))
            return false;
        out.append(bytes, bytes + length);
        return true;
    case kCFStringEncodingUTF8:
        // The byte order mark is dropped only from external data; otherwise it decodes to the
        // character U+FEFF.
        if (external && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            length -= 3;
        }
        return decodeUTF8(bytes, length, out);
    case kCFStringEncodingUTF16: {
        if (length % 2)
            return false;
        // The order assumed when there is no byte order mark: big-endian for external data, the
        // host's order for data in memory. A mark found below overrides it and is removed, whether
        // or not the data is external.
        bool bigEndian = external ? true : !kHostIsLittleEndian;
        if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            bytes += 2;
            length -= 2;
        } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            bytes += 2;
            length -= 2;
        }
        decodeUTF16(bytes, length, bigEndian, out);
        return true;
    }
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        if (length % 2)
            return false;
        // The encoding fixes the order here, so a leading mark is not interpreted and stays in the
        // text as a character.
        decodeUTF16(bytes, length, encoding == kCFStringEncodingUTF16BE, out);
        return true;
    default:
        return false;
    }
}

// Converts as many characters as fit and reports both counts. Callers detect an incomplete result
// by comparing unitsConsumed with the length of the input. A lossByte of 0 means stop at a
// character without a form; any other value is written in its place. With no buffer nothing is
// written and only the counts are produced.
EncodeResult encode(std::u16string_view chars, CFStringEncoding encoding, std::uint8_t lossByte,
    bool external, std::uint8_t* buffer, std::size_t maxLength)
{
    EncodeResult r { 0, 0 };
    if (!encodingSupported(encoding))
        return r;
    // When measuring there is no limit, so the same code path yields the full size and maxLength
    // is ignored.
    const std::size_t limit = buffer ? maxLength : SIZE_MAX;
    const std::size_t n = chars.size();

    if (encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF16BE
        || encoding == kCFStringEncodingUTF16LE) {
        bool bigEndian = encoding == kCFStringEncodingUTF16BE
            || (encoding == kCFStringEncodingUTF16 && !kHostIsLittleEndian);
        // Only the UTF-16 form without a fixed order gets a byte order mark, and only in external
        // data. If even the mark does not fit, nothing is consumed.
        if (external && encoding == kCFStringEncodingUTF16) {
            if (limit < 2)
                return r;
            if (buffer)
                putUnit(buffer, 0xFEFF, bigEndian);
            r.bytesProduced = 2;
        }
        // Two bytes per unit in the room left after the mark. Lone surrogates are copied as they
        // are, so lossByte plays no part in this branch.
        std::size_t units = std::min(n, (limit - r.bytesProduced) / 2);
        // Never end on the first half of a pair that did not fit whole.
        if (units < n && units > 0 && isHighSurrogate(chars[units - 1]) && isLowSurrogate(chars[units]))
            --units;
        if (buffer)
            for (std::size_t i = 0; i < units; ++i)
                putUnit(buffer + r.bytesProduced + 2 * i, chars[i], bigEndian);
        r.unitsConsumed = units;
        r.bytesProduced += 2 * units;
        return r;
    }

    // ASCII runs are the same bytes in every other encoding we carry.
    std::size_t i = 0;
    {
        // Each ASCII unit takes one byte, so a single bound covers both the input and the buffer,
        // and i serves as unit count and byte count alike.
        const std::size_t room = std::min(n, limit);
        if (buffer)
            while (i < room && chars[i] < 0x80) {
                buffer[i] = std::uint8_t(chars[i]);
                ++i;
            }
        else
            while (i < room && chars[i] < 0x80)
                ++i;
        r.bytesProduced = i;
    }

    if (encoding == kCFStringEncodingUTF8) {
        while (i < n) {
            char32_t c = chars[i];
            std::size_t take = 1;
            if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(chars[i + 1])) {
                // Joins a pair into its code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
                // which is U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
                take = 2;
            }
            // The character is put together here first, so that its full length is known before
            // any of it reaches the buffer.
            std::uint8_t tmp[4];
            std::size_t len;
            if (c < 0x80) {
                tmp[0] = std::uint8_t(c);
                len = 1;
            } else if (c < 0x800) {
                tmp[0] = std::uint8_t(0xC0 | (c >> 6));
                tmp[1] = std::uint8_t(0x80 | (c & 0x3F));
                len = 2;
            } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
                // Only a surrogate without its partner gets here, as pairs were joined above.
                // UTF-8 has no form for it, so it is replaced or ends the conversion.
                if (!lossByte)
                    break;
                tmp[0] = lossByte;
                len = 1;
            } else if (c < 0x10000) {
                tmp[0] = std::uint8_t(0xE0 | (c >> 12));
                tmp[1] = std::uint8_t(0x80 | ((c >> 6) & 0x3F));
                tmp[2] = std::uint8_t(0x80 | (c & 0x3F));
                len = 3;
            } else {
                tmp[0] = std::uint8_t(0xF0 | (c >> 18));
                tmp[1] = std::uint8_t(0x80 | ((c >> 12) & 0x3F));
                tmp[2] = std::uint8_t(0x80 | ((c >> 6) & 0x3F));
                tmp[3] = std::uint8_t(0x80 | (c & 0x3F));
                len = 4;
            }
            // A character is written whole or not at all, so a buffer with 2 bytes left does not
            // receive part of a 3-byte form.
            if (limit - r.bytesProduced < len)
                break;
            if (buffer)
                std::memcpy(buffer + r.bytesProduced, tmp, len);
            r.bytesProduced += len;
            i += take;
        }
        // i advances only after a character has been written, so it marks exactly where a caller
        // can resume.
        r.unitsConsumed = i;
        return r;
    }

    // 8-bit encodings: one byte per character; a pair without a form becomes one loss byte.
    while (i < n && r.bytesProduced < limit) {
        int b = eightBitByte(chars[i], encoding);
        std::size_t take = 1;
        if (b < 0) {
            if (!lossByte)
                break;
            b = lossByte;
            // Both halves of a pair are covered by one loss byte, so a character outside the
            // encoding gives one '?' and not two.
            if (isHighSurrogate(chars[i]) && i + 1 < n && isLowSurrogate(chars[i + 1]))
                take = 2;
        }
        if (buffer)
            buffer[r.bytesProduced] = std::uint8_t(b);
        ++r.bytesProduced;
        i += take;
    }
    r.unitsConsumed = i;
    return r;
}

// Reads bytes of unknown encoding: strict UTF-8 if all of it is valid, otherwise the whole text as
// MacRoman, in which every byte has a character. The single byte 0x8E is not valid UTF-8 and
// becomes "é".
std::u16string decodeCText(std::string_view bytes)
{
    std::u16string out;
    auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The failed attempt leaves out empty again, so the second decoding does not follow half-read
    // text.
    if (!decodeUTF8(p, bytes.size(), out))
        decode(p, bytes.size(), kCFStringEncodingMacRoman, false, out);
    return out;
}

std::u16string decodeUTF8Lossy(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        // After a failure i has not moved, so one byte is replaced and decoding tries again at the
        // next one. A cut-off E2 82 therefore gives two U+FFFD, and valid text after a bad byte is
        // kept.
        if (!decodeOneUTF8(p, bytes.size(), i, out)) {
            out.push_back(0xFFFD);
            ++i;
        }
    }
    return out;
}

// Keeps zero characters inside the text and writes '?' for lone surrogates, unlike cStringOf,
// which gives an empty string for those.
std::string utf8Of(CFStringRef s)
{
    if (!s)
        return {};
    const CFIndex length = CFStringGetLength(s);
    const CFIndex max = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    // If the length is too large for the size calculation, max is kCFNotFound. The string then
    // stays empty, and the negative size makes CFStringGetBytes report 0 bytes used.
    std::string out(std::size_t(max > 0 ? max : 0), '\0');
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
        reinterpret_cast<UInt8*>(out.data()), max, &used);
    out.resize(std::size_t(used));
    return out;
}

// For callers that need a C string: the result ends before the first zero character, and text with
// a lone surrogate gives an empty string because CFStringGetCString refuses it.
std::string cStringOf(CFStringRef s)
{
    if (!s)
        return {};
    // The extra byte is for the terminator. Should the size calculation report kCFNotFound, the
    // sum is 0, which CFStringGetCString rejects.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8))
        return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// Always converts the whole text. The first pass runs without a loss byte, so stopping early can
// only mean a lone surrogate, as the buffer has 3 bytes for each unit.
std::string toUTF8(std::u16string_view chars)
{
    std::string out;
    out.resize(chars.size() * 3);
    EncodeResult r = encode(
        chars, kCFStringEncodingUTF8, 0, false, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    if (r.unitsConsumed == chars.size()) {
        out.resize(r.bytesProduced);
        return out;
    }
    // Lone surrogates: encode piecewise with U+FFFD in their place.
    std::u16string clean(chars);
    // Steps over complete pairs and replaces only halves that stand alone. The length does not
    // change and U+FFFD takes 3 bytes, so out, still at its full size, has room for the second
    // pass.
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (isHighSurrogate(clean[i]) && i + 1 < clean.size() && isLowSurrogate(clean[i + 1]))
            ++i;
        else if (isHighSurrogate(clean[i]) || isLowSurrogate(clean[i]))
            clean[i] = 0xFFFD;
    }
    r = encode(
        clean, kCFStringEncodingUTF8, 0, false, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    out.resize(r.bytesProduced);
    return out;
}

} // namespace cf::str
