/*
 * Checks conversion between CFString and bytes in each supported encoding, in both directions.
 * Expected results come from outside where possible: Python supplies the MacRoman table and ICU
 * the UTF-8 form. The other tests use hand-written byte sequences with known answers, covering
 * byte order marks, malformed input, short buffers and characters that have no form in the target.
 * Strings are built from UTF-16 units, and conversion results count those units while buffer sizes
 * count bytes, so one character above U+FFFF counts as two.
 */
#include <CoreFoundation/CFString.h>
#include <gtest/gtest.h>

#include "CFTestSupport.h"
#include <unicode/ustring.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

using cftest::Owned;

// The buffer is sized before the copy, since CFStringGetCharacters writes as many units as the
// range names and adds no terminator.
std::u16string units(CFStringRef s)
{
    std::u16string out(std::size_t(CFStringGetLength(s)), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, CFIndex(out.size())), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// The caller owns the result. Units are passed with their count, so a NUL among them does not end
// the string.
CFStringRef fromUnits(const std::u16string& u)
{
    return CFStringCreateWithCharacters(
        nullptr, reinterpret_cast<const UniChar*>(u.data()), CFIndex(u.size()));
}

// The script is placed between single quotes for the shell, so it must not contain one itself. A
// failed start gives an empty string and the exit status is not looked at, so callers have to
// check the output.
std::string runPython(const char* script)
{
    std::string command = std::string("python3 -c '") + script + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
        out.append(chunk, n);
    return out;
}

// Every code point except the surrogates, as UTF-16.
std::u16string allScalarValues(char32_t last)
{
    std::u16string s;
    // Starts at 1 because a NUL would end the C string that the UTF-8 test compares.
    for (char32_t c = 1; c <= last; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c >= 0x10000) {
            // The offset above 0x10000 is split into two halves of ten bits. For U+1F600 the
            // offset is 0xF600, whose upper half 0x3D gives 0xD83D and lower half 0x200 gives
            // 0xDE00.
            s.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            s.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            s.push_back(char16_t(c));
        }
    }
    return s;
}

} // namespace

TEST(CFStringEncoding, MacRomanDecodesAll256BytesAsPythonDoes)
{
    std::string python = runPython(
        "import sys\n"
        "sys.stdout.write(\" \".join(\"%04X\" % ord(bytes([b]).decode(\"mac_roman\")) for b in range(256)))");
    // Four hex digits for each byte and a space between neighbours make 1279 characters. Checking
    // this first keeps the fixed positions used below within the text.
    ASSERT_EQ(python.size(), 256u * 5 - 1) << "python3 did not answer";
    for (int b = 0; b < 256; ++b) {
        const UInt8 byte = UInt8(b);
        Owned s(CFStringCreateWithBytes(nullptr, &byte, 1, kCFStringEncodingMacRoman, false));
        ASSERT_TRUE(s);
        ASSERT_EQ(CFStringGetLength(CFStringRef(s.get())), 1);
        char expected[5];
        std::snprintf(
            expected, sizeof expected, "%04X", CFStringGetCharacterAtIndex(CFStringRef(s.get()), 0));
        // Each entry takes five characters, so byte 0x41 is read from position 325 and should be
        // "0041".
        EXPECT_EQ(python.substr(std::size_t(b) * 5, 4), expected) << "byte 0x" << std::hex << b;
    }
    // One value fixed by hand, which does not depend on Python's table.
    const UInt8 bullet = 0xA5;
    Owned s(CFStringCreateWithBytes(nullptr, &bullet, 1, kCFStringEncodingMacRoman, false));
    EXPECT_EQ(CFStringGetCharacterAtIndex(CFStringRef(s.get()), 0), 0x2022);
}

TEST(CFStringEncoding, EightBitEncodingsRoundTripEveryCharacterTheyHold)
{
    struct Case {
        CFStringEncoding encoding;
        int representable; // characters of the BMP with a byte in the encoding
    };
    const Case cases[] = {
        { kCFStringEncodingMacRoman, 256 },
        { kCFStringEncodingISOLatin1, 256 },
        { kCFStringEncodingASCII, 128 },
    };
    for (const Case& c : cases) {
        int found = 0;
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            const UniChar unit = UniChar(cp);
            Owned s(CFStringCreateWithCharacters(nullptr, &unit, 1));
            UInt8 byte = 0;
            CFIndex used = 0;
            // With a loss byte of 0 nothing is substituted, so a result other than 1 means that
            // the encoding lacks this character.
            if (CFStringGetBytes(
                    CFStringRef(s.get()), CFRangeMake(0, 1), c.encoding, 0, false, &byte, 1, &used)
                != 1)
                continue;
            ++found;
            ASSERT_EQ(used, 1);
            Owned back(CFStringCreateWithBytes(nullptr, &byte, 1, c.encoding, false));
            ASSERT_TRUE(back) << std::hex << unsigned(cp);
            EXPECT_EQ(CFStringGetCharacterAtIndex(CFStringRef(back.get()), 0), unit)
                << std::hex << unsigned(cp);
        }
        // Every character found also decodes back to itself, so no two can share a byte. A count
        // of 256 therefore means that all byte values are in use, and the exact number catches
        // missing as well as extra characters.
        EXPECT_EQ(found, c.representable) << "encoding 0x" << std::hex << c.encoding;
    }
    // ASCII refuses high bytes.
    const UInt8 high[] = { 'a', 0x80 };
    // One bad byte refuses the whole input; the valid 'a' before it is not returned on its own.
    EXPECT_FALSE(Owned(CFStringCreateWithBytes(nullptr, high, 2, kCFStringEncodingASCII, false)));
}

TEST(CFStringEncoding, UTF8RoundTripsEveryScalarValueAndMatchesICU)
{
    const std::u16string all = allScalarValues(0x10FFFF);
    Owned s(fromUnits(all));
    CFIndex size = 0;
    // A NULL buffer only measures. The result counts UTF-16 units, 2160639 here, while size
    // receives the 4382591 bytes that they need in UTF-8.
    CFIndex converted = CFStringGetBytes(CFStringRef(s.get()), CFRangeMake(0, CFIndex(all.size())),
        kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
    ASSERT_EQ(converted, CFIndex(all.size()));
    // The extra byte is for the terminator that CFStringGetCString adds and the measured size
    // leaves out.
    std::vector<UInt8> bytes(std::size_t(size) + 1);
    ASSERT_TRUE(CFStringGetCString(CFStringRef(s.get()), reinterpret_cast<char*>(bytes.data()),
        CFIndex(bytes.size()), kCFStringEncodingUTF8));

    std::string reference(std::size_t(size), '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t referenceLength = 0;
    // The buffer has no room for a terminator. ICU reports that as a warning, which U_FAILURE does
    // not treat as an error.
    u_strToUTF8(reference.data(), int32_t(reference.size()), &referenceLength,
        reinterpret_cast<const UChar*>(all.data()), int32_t(all.size()), &err);
    ASSERT_FALSE(U_FAILURE(err));
    ASSERT_EQ(referenceLength, size);
    EXPECT_EQ(0,
        reference.compare(
            0, reference.size(), reinterpret_cast<const char*>(bytes.data()), std::size_t(size)));

    Owned back(CFStringCreateWithBytes(nullptr, bytes.data(), size, kCFStringEncodingUTF8, false));
    ASSERT_TRUE(back);
    EXPECT_TRUE(CFEqual(s.get(), back.get()));
}

TEST(CFStringEncoding, MalformedUTF8IsRefused)
{
    // A lenient decoder would turn the first four into U+0000, '/', 0xD800 and 0x110000. None of
    // the inputs contains a zero byte, so the C string call below sees the same bytes as the
    // counted one.
    const std::string cases[] = {
        "\xC0\x80", // overlong NUL
        "\xE0\x80\xAF", // overlong slash
        "\xED\xA0\x80", // encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xE2\x82", // cut short
        "a\x80"
        "b", // stray continuation byte
        "\xFF",
    };
    for (const std::string& bytes : cases) {
        EXPECT_FALSE(Owned(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
            CFIndex(bytes.size()), kCFStringEncodingUTF8, false)))
            << bytes;
        EXPECT_FALSE(Owned(CFStringCreateWithCString(nullptr, bytes.c_str(), kCFStringEncodingUTF8)))
            << bytes;
    }
}

TEST(CFStringEncoding, UTF16FormsAndByteOrderMarks)
{
    const std::u16string text = u"A\u00e9\U0001F600";
    struct Case {
        std::vector<UInt8> bytes;
        CFStringEncoding encoding;
        bool external;
        const char16_t* expected; // null: refused
    };
    // The external flag changes how unmarked UTF-16 is read: big-endian when set, host order
    // otherwise. For UTF-8 it decides whether a leading mark is dropped or kept as U+FEFF. The
    // host order cases expect a little-endian machine.
    const std::vector<Case> cases = {
        { { 0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9 }, kCFStringEncodingUTF16, true, u"A\u00e9" },
        { { 0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00 }, kCFStringEncodingUTF16, true, u"A\u00e9" },
        { { 0x00, 0x41, 0x00, 0xE9 }, kCFStringEncodingUTF16, true, u"A\u00e9" }, // no mark: big-endian
        { { 0x41, 0x00, 0xE9, 0x00 }, kCFStringEncodingUTF16, false, u"A\u00e9" }, // no mark: host order
        { { 0xFE, 0xFF, 0x00, 0x41 }, kCFStringEncodingUTF16, false, u"A" }, // a mark is honoured anyway
        { { 0xFE, 0xFF, 0x00, 0x41 }, kCFStringEncodingUTF16BE, true, u"\ufeffA" }, // fixed order keeps it
        { { 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE }, kCFStringEncodingUTF16LE, false, u"A\U0001F600" },
        { { 0x00, 0x41, 0x00 }, kCFStringEncodingUTF16BE, false, nullptr }, // odd length
        { { 0xEF, 0xBB, 0xBF, 'h', 'i' }, kCFStringEncodingUTF8, true, u"hi" },
        { { 0xEF, 0xBB, 0xBF, 'h', 'i' }, kCFStringEncodingUTF8, false, u"\ufeffhi" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Owned s(CFStringCreateWithBytes(
            nullptr, c.bytes.data(), CFIndex(c.bytes.size()), c.encoding, c.external));
        if (!c.expected) {
            EXPECT_FALSE(s) << "case " << i;
            continue;
        }
        ASSERT_TRUE(s) << "case " << i;
        EXPECT_EQ(units(CFStringRef(s.get())), c.expected) << "case " << i;
    }

    // Output: the external form of UTF-16 starts with a mark in host order and reads back whole.
    Owned s(fromUnits(text));
    std::vector<UInt8> out(32);
    CFIndex used = 0;
    EXPECT_EQ(CFStringGetBytes(CFStringRef(s.get()), CFRangeMake(0, 4), kCFStringEncodingUTF16, 0, true,
                  out.data(), CFIndex(out.size()), &used),
        4);
    // Two bytes of mark and four units of two bytes each; the emoji accounts for two of the units.
    ASSERT_EQ(used, 10);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFE);
    Owned back(CFStringCreateWithBytes(nullptr, out.data(), used, kCFStringEncodingUTF16, true));
    EXPECT_TRUE(CFEqual(s.get(), back.get()));
    // Big-endian without a mark; a pair is never split by a short buffer.
    EXPECT_EQ(CFStringGetBytes(CFStringRef(s.get()), CFRangeMake(0, 4), kCFStringEncodingUTF16BE, 0, true,
                  out.data(), 6, &used),
        2);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x41);
}

TEST(CFStringEncoding, GetBytesStopsOrSubstitutesWhereACharacterHasNoForm)
{
    // Six units for five characters, since the emoji takes two.
    Owned s(fromUnits(u"a\u20acb\U0001F600c"));
    UInt8 out[16] = {};
    CFIndex used = 0;
    // Without a loss byte the conversion stops before the euro sign.
    EXPECT_EQ(CFStringGetBytes(
                  CFStringRef(s.get()), CFRangeMake(0, 6), kCFStringEncodingASCII, 0, false, out, 16, &used),
        1);
    EXPECT_EQ(used, 1);
    // With one, each character without a form (a pair counts once) becomes it.
    EXPECT_EQ(CFStringGetBytes(CFStringRef(s.get()), CFRangeMake(0, 6), kCFStringEncodingASCII, '?', false,
                  out, 16, &used),
        6);
    // All six units are consumed but only five bytes are written, because the pair yields a single
    // question mark.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), std::size_t(used)), "a?b?c");
    // MacRoman holds the euro sign.
    EXPECT_EQ(CFStringGetBytes(CFStringRef(s.get()), CFRangeMake(0, 3), kCFStringEncodingMacRoman, 0, false,
                  out, 16, &used),
        3);
    EXPECT_EQ(out[1], 0xDB);
    // UTF-8 never splits a character to fill the buffer; a NULL buffer only measures.
    EXPECT_EQ(CFStringGetBytes(
                  CFStringRef(s.get()), CFRangeMake(0, 6), kCFStringEncodingUTF8, 0, false, out, 3, &used),
        1);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(CFStringGetBytes(CFStringRef(s.get()), CFRangeMake(0, 6), kCFStringEncodingUTF8, 0, false,
                  nullptr, 0, &used),
        6);
    EXPECT_EQ(used, 1 + 3 + 1 + 4 + 1);
    // A lone surrogate has no UTF-8 form.
    const UniChar lone[] = { 'x', 0xD800, 'y' };
    Owned broken(CFStringCreateWithCharacters(nullptr, lone, 3));
    // Conversion stops before the surrogate and reports the one unit already done.
    // CFStringGetCString has no partial result, so the same string makes it fail outright.
    EXPECT_EQ(CFStringGetBytes(CFStringRef(broken.get()), CFRangeMake(0, 3), kCFStringEncodingUTF8, 0, false,
                  out, 16, &used),
        1);
    char text[8];
    EXPECT_FALSE(CFStringGetCString(CFStringRef(broken.get()), text, sizeof text, kCFStringEncodingUTF8));
}

TEST(CFStringEncoding, EncodingFactsAndLimits)
{
    EXPECT_EQ(CFStringGetSystemEncoding(), CFStringEncoding(kCFStringEncodingMacRoman));
    for (CFStringEncoding e :
        { kCFStringEncodingMacRoman, kCFStringEncodingASCII, kCFStringEncodingUTF8, kCFStringEncodingUTF16,
            kCFStringEncodingUTF16BE, kCFStringEncodingUTF16LE, kCFStringEncodingISOLatin1 })
        EXPECT_TRUE(CFStringIsEncodingAvailable(e)) << std::hex << e;
    EXPECT_FALSE(CFStringIsEncodingAvailable(kCFStringEncodingInvalidId));
    EXPECT_FALSE(CFStringIsEncodingAvailable(0x0500)); // a Windows code page we do not carry
    // Creating a string must agree with the availability answer: an encoding that is not carried
    // gives NULL, even for plain ASCII text.
    EXPECT_FALSE(Owned(CFStringCreateWithCString(nullptr, "abc", 0x0500)));

    // Three bytes per unit cover UTF-8: a single unit needs at most three, and a pair needs four
    // where six are allowed.
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, kCFStringEncodingUTF8), 30);
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, kCFStringEncodingUTF16LE), 20);
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, kCFStringEncodingMacRoman), 10);
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, kCFStringEncodingInvalidId), kCFNotFound);

    // The maximum is enough for the worst characters.
    Owned worst(fromUnits(u"\uffff\U0010FFFF\u0800"));
    // The four units need 3 + 4 + 3 = 10 bytes, within the maximum of 12. The maximum does not
    // include the terminator, hence the added byte.
    std::vector<char> buffer(std::size_t(CFStringGetMaximumSizeForEncoding(4, kCFStringEncodingUTF8)) + 1);
    EXPECT_TRUE(CFStringGetCString(
        CFStringRef(worst.get()), buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8));

    // NSString numbers its encodings separately, so the CF constants have to be mapped and cannot
    // simply be cast.
    EXPECT_EQ(CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingUTF8), 4ul);
    EXPECT_EQ(CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingMacRoman), 30ul);
}
