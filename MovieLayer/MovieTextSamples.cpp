/*
 * Decodes stored text and caption samples and builds the sample of a linked chapter. Reading takes
 * the smaller of the length a sample states and the bytes it really holds, then picks an encoding
 * from the bytes themselves. Building goes the other way: both strings become bytes first, are cut
 * to what their length fields can hold, and are then appended in storage order. The functions
 * share no state.
 */
#include "MovieTextSamples.h"

#include <CoreFoundation/CFScoped.h>

#include "CException.h"

#include <algorithm>
#include <cstring>

namespace rurize
{

namespace
{

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isUTF8(const UInt8* bytes, std::size_t size)
{
    // Each pass consumes one whole character: the lead byte gives the number of continuation bytes
    // and the lowest code point that length may encode.
    std::size_t i = 0;
    while (i < size) {
        const UInt8 lead = bytes[i];
        std::size_t extra = 0;
        UInt32 lowest = 0;
        UInt32 code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, lowest = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, lowest = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, lowest = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // i is below size here, so the subtraction cannot wrap; this keeps the loop below inside
        // the buffer.
        if (size - i - 1 < extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const UInt8 next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // The lower bound catches overlong forms: C0 80 decodes to 0, which is below 0x80, so it
        // is refused.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

CStringRef stringOfBytes(const UInt8* bytes, std::size_t size, CFStringEncoding encoding)
{
    CFScoped<CFStringRef> made(CFStringCreateWithBytes(nullptr, bytes, CFIndex(size), encoding, true));
    // Bytes that cannot be decoded give an empty string, which keeps null free to mean that the
    // sample has no text.
    if (!made.get())
        return CStringRef(new CString());
    return CStringRef(new CString(made.get()));
}

// A link URL's length is stored in one byte.
constexpr std::size_t kMaxLinkBytes = 255;

// The bytes of text in encoding (a UTF-16 one without its byte-order mark).
std::vector<UInt8> externalBytes(const CStringRef& text, CFStringEncoding encoding, const char* name)
{
    CFScoped<CFDataRef> data(
        text ? CFStringCreateExternalRepresentation(nullptr, text->getCFString(), encoding, 0) : nullptr);
    // Reached both for a null string and for one the encoding cannot represent, as a loss byte of
    // 0 makes the conversion fail instead of substituting.
    if (!data.get())
        raiseNullPointer(name);
    const UInt8* bytes = CFDataGetBytePtr(data.get());
    std::size_t size = std::size_t(CFDataGetLength(data.get()));
    // The caller writes its own mark, so one left here would appear twice in the sample.
    if (encoding == kCFStringEncodingUnicode && size >= 2
        && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        bytes += 2;
        size -= 2;
    }
    return std::vector<UInt8>(bytes, bytes + size);
}

// Cuts UTF-8 bytes to at most limit, never inside a character.
void cutUTF8(std::vector<UInt8>& bytes, std::size_t limit)
{
    if (bytes.size() <= limit)
        return;
    std::size_t end = limit;
    // bytes[end] is the first byte to be dropped; while it is a continuation byte the cut would
    // split a character. With a limit of 255 and a three-byte character starting at 254, the cut
    // moves back to 254.
    while (end > 0 && (bytes[end] & 0xC0) == 0x80)
        --end;
    bytes.resize(end);
}

} // namespace

CStringRef textOfTextSample(const UInt8* bytes, std::size_t size)
{
    if (!bytes || size < 2)
        return CStringRef();
    const std::size_t length = std::size_t(bytes[0]) << 8 | bytes[1];
    if (length < 1)
        return CStringRef();
    const UInt8* text = bytes + 2;
    // A sample of 10 bytes that states a length of 500 yields the 8 bytes it has.
    std::size_t count = std::min(length, size - 2);
    const bool marked
        = count >= 2 && ((text[0] == 0xFE && text[1] == 0xFF) || (text[0] == 0xFF && text[1] == 0xFE));
    // The mark stays in the bytes passed on, since it tells the decoder the byte order.
    if (marked)
        return stringOfBytes(text, count, kCFStringEncodingUnicode);
    if (count > 0 && text[count - 1] == 0)
        --count;
    return stringOfBytes(text, count,
        isUTF8(text, count) ? CFStringEncoding(kCFStringEncodingUTF8) : CFStringGetSystemEncoding());
}

void appendClosedCaptionWords(const UInt8* bytes, std::size_t size, std::vector<UInt16>& words)
{
    if (!bytes || size < 8)
        return;
    const std::size_t stated
        = std::size_t(bytes[0]) << 24 | std::size_t(bytes[1]) << 16 | std::size_t(bytes[2]) << 8 | bytes[3];
    if (stated < 8)
        return;
    // Both sizes are at least 8 here, so nothing wraps. A stated size of 20 in a 13-byte sample
    // gives (13 - 8) / 2 = 2 words, and the odd last byte is ignored.
    const std::size_t count = (std::min(stated, size) - 8) / 2;
    words.reserve(words.size() + count);
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(UInt16(UInt16(bytes[8 + 2 * i]) << 8 | bytes[9 + 2 * i]));
}

std::vector<UInt8> linkedChapterSample(const CStringRef& text, const CStringRef& url)
{
    std::vector<UInt8> link = externalBytes(url, kCFStringEncodingUTF8, "utf8Data");
    cutUTF8(link, kMaxLinkBytes);
    std::vector<UInt8> utf16 = externalBytes(text, kCFStringEncodingUnicode, "utf16Data");
    // Its length and the mark's two bytes share a 16-bit count.
    if (utf16.size() > 0xFFFC)
        utf16.resize(0xFFFC);
    std::vector<UInt8> sample;
    sample.reserve(utf16.size() + link.size() + 18);
    // The count covers the mark as well as the text: "Hi" is 4 bytes of UTF-16, so 6 is stored.
    put16(sample, UInt16(utf16.size() + 2));
    const UInt16 mark = 0xFEFF; // host order, as the text after it
    sample.resize(4);
    std::memcpy(sample.data() + 2, &mark, 2);
    sample.insert(sample.end(), utf16.begin(), utf16.end());
    // The 14 bytes besides the URL are size 4, type 4, start 2, end 2, URL length 1 and the
    // closing zero 1.
    put32(sample, UInt32(link.size() + 14));
    put32(sample, 'href');
    put16(sample, 0);
    // The end is counted in 16-bit units and includes the mark, so "Hi" gives 4 / 2 + 1 = 3.
    put16(sample, UInt16(std::min<std::size_t>(utf16.size() / 2 + 1, 0xFFFF)));
    sample.push_back(UInt8(link.size()));
    sample.insert(sample.end(), link.begin(), link.end());
    sample.push_back(0);
    return sample;
}

} // namespace rurize
