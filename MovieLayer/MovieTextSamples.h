#pragma once
// What stored samples of text and caption media say, read without the movie. Every length a
// sample gives is checked against the bytes it holds.

#include "CString.h"

#include <CoreFoundation/MacTypes.h>

#include <cstddef>
#include <vector>

namespace rurize
{

// Big-endian words appended as text samples and their descriptions store them.
inline void put16(std::vector<UInt8>& out, UInt16 value)
{
    out.push_back(UInt8(value >> 8));
    out.push_back(UInt8(value));
}

inline void put32(std::vector<UInt8>& out, UInt32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(UInt8(value >> shift));
}

// The text of a text sample: a big-endian 16-bit byte length, then the text. Text that starts
// with a byte-order mark is UTF-16; other text is UTF-8 where it is valid UTF-8, else the system
// encoding, less one trailing NUL. Reads only the bytes the sample holds after the length. Null
// for a length below 1 (or a sample too short to hold one); empty for bytes no encoding takes.
CStringRef textOfTextSample(const UInt8* bytes, std::size_t size);

// Appends the big-endian 16-bit words of a caption atom (32-bit size, type, then the words) to
// words: (size - 8) / 2 of them, the size cut to the sample's; none for a size below 8.
void appendClosedCaptionWords(const UInt8* bytes, std::size_t size, std::vector<UInt16>& words);

// A linked chapter's timed-text sample: the text (UTF-16 after a byte-order mark), then an 'href'
// box over the whole text holding the URL as UTF-8, cut to 255 bytes at a character boundary.
// Raises CNullPointerException "Error: utf8Data is null!" / "Error: utf16Data is null!" for
// text that has no such form.
std::vector<UInt8> linkedChapterSample(const CStringRef& text, const CStringRef& url);

} // namespace rurize
