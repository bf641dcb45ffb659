// Strings: decoding, the C-string views and their cache, factories, searching, the refused
// conversions, the reference factories, and UUIDs.

#include "CBuffer.h"
#include "CException.h"
#include "CString.h"
#include "CUUID.h"
#include "RurizeTestSupport.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace rurize;
using namespace lwtest;

namespace
{

// Turns a reference into std::string, while text with a C string goes the other way and gives a
// reference. The overloads allow text(text("x")->createString()). The bytes are copied, so the
// result outlives the string object.
std::string text(const CStringRef& string)
{
    return string->getUTF8String();
}

// The size is passed explicitly, so data that contains zero bytes, such as 00 AB 7F in the hex
// case, is kept whole.
CBufferRef bytes(const std::string& data)
{
    return CBufferRef(new CBuffer(data.data(), SInt32(data.size()), true));
}

} // namespace

TEST(String, DecodesCStringsInTheirEncoding)
{
    // Expected values are UTF-16 units, the measure getLength uses. The last case is four UTF-8
    // bytes for one character outside the basic plane, which makes a surrogate pair and so a
    // length of 2.
    struct Case {
        std::string bytes;
        CFStringEncoding encoding;
        std::u16string expected;
    } cases[] = {
        { "", kCFStringEncodingMacRoman, u"" },
        { "plain", kCFStringEncodingMacRoman, u"plain" },
        { "\xA5", kCFStringEncodingMacRoman, u"\u2022" },
        { "caf\x8E", kCFStringEncodingMacRoman, u"caf\u00E9" },
        { "caf\xC3\xA9", kCFStringEncodingUTF8, u"caf\u00E9" },
        { "caf\xE9", kCFStringEncodingISOLatin1, u"caf\u00E9" },
        { "\xF0\x9F\x8E\xB5", kCFStringEncodingUTF8, u"\U0001F3B5" },
    };
    for (const Case& c : cases) {
        CString string(c.bytes.c_str(), c.encoding);
        // Stops the test on a wrong length, because the next lines ask for exactly that many units
        // and a shorter string could not supply them.
        ASSERT_EQ(string.getLength(), CFIndex(c.expected.size())) << c.bytes;
        std::u16string units(c.expected.size(), u'\0');
        string.getCharacters(reinterpret_cast<UniChar*>(units.data()), CFIndex(units.size()));
        EXPECT_EQ(units, c.expected) << c.bytes;
    }

    // Three ways to fail, told apart by the message: no C string at all, a byte above 7F that
    // ASCII does not have, and bytes that are not valid UTF-8.
    struct Failure {
        const char* bytes;
        CFStringEncoding encoding;
        const char* message;
    } failures[] = {
        { nullptr, kCFStringEncodingMacRoman, "Error: str is null!" },
        { "caf\xE9", kCFStringEncodingASCII, "Error: temp is null!" },
        { "\xFF\xFE", kCFStringEncodingUTF8, "Error: m_str is null!" },
    };
    for (const Failure& f : failures) {
        const CException e = caught([&] { CString(f.bytes, f.encoding); });
        EXPECT_EQ(e.getType(), 2) << f.message;
        EXPECT_STREQ(e.getMessage(), f.message);
    }
}

TEST(String, OtherConstructors)
{
    const CString abcdef("abcdef", kCFStringEncodingMacRoman);
    // Each string is built by a function called in the loop, not while the table is set up. For
    // substrings the numbers are start and length, and length 0 means up to the end: 2, 0 of
    // abcdef gives cdef, and 1, 3 gives bcd.
    struct Case {
        const char* name;
        std::function<CStringRef()> make;
        std::string expected;
    } cases[] = {
        { "substring to the end", [&] { return CStringRef(new CString(abcdef, 2, 0)); }, "cdef" },
        { "substring", [&] { return CStringRef(new CString(abcdef, 1, 3)); }, "bcd" },
        { "copy", [&] { return CStringRef(new CString(abcdef)); }, "abcdef" },
        { "empty", [] { return CStringRef(new CString()); }, "" },
        { "mutable with capacity", [] { return CStringRef(new CString(true, 64)); }, "" },
        { "UTF-16 units",
            [] {
                // The second unit is é, which takes one UTF-16 unit but two bytes, C3 A9, in the
                // UTF-8 text compared below.
                const UniChar units[] = { 'h', 0xE9 };
                return CStringRef(new CString(units, 2));
            },
            "h\xC3\xA9" },
        { "CFString", [] { return CStringRef(new CString(CFSTR("literal"))); }, "literal" },
        { "buffer bytes, no BOM handling",
            [] { return CStringRef(new CString(bytes("caf\x8Exyz"), 4, kCFStringEncodingMacRoman)); },
            "caf\xC3\xA9" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.make()), c.expected) << c.name;

    // The ranges here run over the end: start 4 with length 5 needs nine characters of six, and
    // three bytes are asked of a buffer that holds two. Neither is cut down to what is there; both
    // raise an exception.
    struct Failure {
        const char* name;
        std::function<void()> make;
        std::uint8_t type;
        const char* message;
    } failures[] = {
        { "substring past the end", [&] { CString(abcdef, 4, 5); }, 2, "Error: m_str is null!" },
        { "null CFString", [] { CString(CFStringRef(nullptr)); }, 2, "Error: m_str is null!" },
        { "bytes beyond the buffer", [] { CString(bytes("ab"), 3, kCFStringEncodingUTF8); }, 1,
            "byte count 3 is beyond the buffer (size = 2)" },
        { "empty buffer reference", [] { CString(CBufferRef(), 1, kCFStringEncodingUTF8); }, 2,
            "Error: buffer is null!" },
        { "C-string assignment",
            [] {
                // The assignment compiles and fails only when run, since a bare C string does not
                // say which encoding its bytes are in.
                CString s;
                s = "abc";
            },
            1, "disallowed, because encoding not specified. Use a constructor instead" },
    };
    for (const Failure& f : failures) {
        const CException e = caught(f.make);
        EXPECT_EQ(e.getType(), f.type) << f.name;
        EXPECT_STREQ(e.getMessage(), f.message) << f.name;
    }
}

TEST(String, CStringViewsUseDirectBytesThenAFreshCache)
{
    // ASCII text: CF's own bytes, no cache.
    CString ascii("abc", kCFStringEncodingMacRoman);
    // On two char pointers EXPECT_EQ compares addresses, not text. It passes only if the view is
    // CF's own storage.
    EXPECT_EQ(ascii.getCString(), CFStringGetCStringPtr(ascii.getCFString(), kCFStringEncodingMacRoman));
    EXPECT_STREQ(static_cast<const char*>(ascii), "abc");

    // Other text: a UTF-8 copy, the same pointer until the text changes.
    CString accented("caf\xC3\xA9", kCFStringEncodingUTF8);
    // This pointer is used only until the first edit below; after a change the view has to be
    // fetched again.
    const char* first = accented.getCString();
    EXPECT_STREQ(first, "caf\xC3\xA9");
    EXPECT_EQ(accented.getCString(), first);
    // Both views share one cached copy, so they return the same address.
    EXPECT_EQ(accented.getUTF8String(), first);

    // Each kind of edit has to drop the cached copy. If one forgot to, the next view would still
    // show the text from before it.
    accented.append(" noir", kCFStringEncodingMacRoman);
    EXPECT_STREQ(accented.getCString(), "caf\xC3\xA9 noir");
    accented.append(UniChar(0x2022));
    EXPECT_STREQ(accented.getUTF8String(), "caf\xC3\xA9 noir\xE2\x80\xA2");
    // The string goes back to pure ASCII, so an old UTF-8 copy must not win over the new text.
    accented.setString(ascii);
    EXPECT_STREQ(accented.getCString(), "abc");
}

TEST(String, EditsAppendAndReplace)
{
    CString s("ab", kCFStringEncodingMacRoman);
    s.append(CString("cd", kCFStringEncodingMacRoman));
    // Appending a string to itself must take the source as it was before the call: abcd becomes
    // abcdabcd.
    s.append(s);
    const UniChar units[] = { 'x', 'y' };
    s.append(units, 2);
    s.append("\x8E", kCFStringEncodingMacRoman);
    EXPECT_STREQ(s.getUTF8String(), "abcdabcdxy\xC3\xA9");

    // E9 is no ASCII character, so the bytes cannot be decoded. The append fails before it changes
    // anything, and the text below is the same as before.
    const CException refused = caught([&] { s.append("\xE9", kCFStringEncodingASCII); });
    EXPECT_STREQ(refused.getMessage(), "Error: temp is null!");
    EXPECT_STREQ(s.getUTF8String(), "abcdabcdxy\xC3\xA9");

    CString assigned;
    // Assigning another CString is allowed, unlike a C string, because it brings decoded text with
    // it.
    assigned = s;
    EXPECT_TRUE(assigned == s);
}

// For doubles, -1 decimals means the default of six, as in 2.500000. Trimming removes zeros after
// the point, and the point too if nothing is left behind it: 3.0 gives 3. Zeros before the point
// stay, so 100 with 0 decimals is still 100. -0.125 lies exactly between two results and goes to
// the even digit, -0.12. With 600 decimals the untrimmed text is over 600 characters long.
TEST(String, NumberAndCodeFactories)
{
    // The first byte of the Pascal string is its length, so 3 takes abc out of abcdef. Of the six
    // UTF-8 bytes only five are used, which drops the exclamation mark. In the UTF-16 case FF FE
    // marks little-endian order and does not become part of the text.
    struct Case {
        const char* name;
        CStringRef made;
        // Some literals below are split after a hex escape, because the escape takes in every hex
        // digit that follows: \x03 joined to abcdef would be read as one long number.
        std::string expected;
    } cases[] = {
        { "2.5 trimmed", CString::createFromDouble(2.5, true, -1), "2.5" },
        { "3.0 trimmed", CString::createFromDouble(3.0, true, -1), "3" },
        { "2.5 untrimmed, 3 decimals", CString::createFromDouble(2.5, false, 3), "2.500" },
        { "100 trimmed, 0 decimals", CString::createFromDouble(100, true, 0), "100" },
        { "2.5 untrimmed", CString::createFromDouble(2.5, false, -1), "2.500000" },
        { "-0.125 trimmed, 2 decimals", CString::createFromDouble(-0.125, true, 2), "-0.12" },
        { "1 trimmed, 600 decimals", CString::createFromDouble(1.0, true, 600), "1" },
        { "true yes-no", CString::createFromBool(true, true), "yes" },
        { "false yes-no", CString::createFromBool(false, true), "no" },
        { "true", CString::createFromBool(true, false), "true" },
        { "false", CString::createFromBool(false, false), "false" },
        { "long", CString::createFromLong(-42), "-42" },
        { "four-char code", CString::createFromFourCharCode(0x41424344), "ABCD" },
        { "MacRoman four-char code", CString::createFromFourCharCode(0x8E616263),
            "\xC3\xA9"
            "abc" },
        { "hex", CString::createHexString(bytes(std::string("\x00\xAB\x7F", 3))), "00AB7F" },
        { "Pascal",
            CString::createFromPascalString(reinterpret_cast<ConstStr255Param>("\x03"
                                                                               "abcdef")),
            "abc" },
        { "C format with objects", CString::createWithFormat("%s-%d-%@", "a", 5, CFSTR("x")), "a-5-x" },
        { "CF format", CString::createWithFormat(CFSTR("%ld%%"), 7L), "7%" },
        { "UTF-16 bytes with BOM",
            CString::createFromBytes(bytes(std::string("\xFF\xFE"
                                                       "A\0",
                                         4)),
                4, kCFStringEncodingUTF16),
            "A" },
        { "UTF-8 bytes", CString::createFromBytes(bytes("caf\xC3\xA9!"), 5, kCFStringEncodingUTF8),
            "caf\xC3\xA9" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.made), c.expected) << c.name;

    // An empty reference fails when it is dereferenced, a null format in the factory's own check,
    // and the byte cases while decoding or at the size check.
    struct Failure {
        const char* name;
        std::function<void()> make;
        const char* message;
    } failures[] = {
        { "hex of an empty reference", [] { CString::createHexString(CBufferRef()); },
            "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE" },
        { "null format", [] { CString::createWithFormat(static_cast<const char*>(nullptr)); },
            "Error: format is null!" },
        { "undecodable bytes", [] { CString::createFromBytes(bytes("\xFF"), 1, kCFStringEncodingUTF8); },
            "Error: cfstr is null!" },
        { "bytes beyond the buffer", [] { CString::createFromBytes(bytes("ab"), 5, kCFStringEncodingUTF8); },
            "byte count 5 is beyond the buffer (size = 2)" },
    };
    for (const Failure& f : failures)
        EXPECT_STREQ(caught(f.make).getMessage(), f.message) << f.name;
}

TEST(String, FourCharCodeNeedsFourCharacters)
{
    // The first character goes into the highest byte: A is 41, so ABCD gives 41424344. This is the
    // reverse of createFromFourCharCode.
    EXPECT_EQ(text("ABCD")->getFourCharCode(), 0x41424344u);
    // Empty text is the one exception to the length rule: it gives 0 and raises nothing.
    EXPECT_EQ(text("")->getFourCharCode(), 0u);
    // One character too few and one too many are both refused; the text is neither padded nor cut.
    for (const char* wrong : { "ABC", "ABCDE" }) {
        const CException e = caught([&] { text(wrong)->getFourCharCode(); });
        EXPECT_EQ(e.getTypeWord(), 0x01000000u) << wrong;
        EXPECT_STREQ(e.getMessage(), "string not 4 bytes long");
    }
}

TEST(String, SearchingAndComparing)
{
    // The results are worked out while the table is built, so an exception in one row ends the
    // whole test. The first row has a suffix longer than the text, which must give false and not
    // read before its start. isEqualToCString takes its argument as MacRoman: 8E matches the é
    // that came from UTF-8.
    struct Case {
        const char* name;
        bool result;
        bool expected;
    } cases[] = {
        { "ab is no suffix of b", text("b")->hasSuffix(*text("ab")), false },
        { "cb is a suffix of abcb", text("abcb")->hasSuffix(*text("cb")), true },
        { "ab is a prefix of abc", text("abc")->hasPrefix(*text("ab")), true },
        { "bc is no prefix of abc", text("abc")->hasPrefix(*text("bc")), false },
        { "AB is a prefix case-insensitively", text("abc")->hasPrefix(*text("AB"), kCFCompareCaseInsensitive),
            true },
        { "abc contains bc", text("abc")->contains(*text("bc")), true },
        { "abc does not contain cb", text("abc")->contains(*text("cb")), false },
        { "equal to C string", text("caf\xC3\xA9")->isEqualToCString("caf\x8E"), true },
        { "not equal to C string", text("cafe")->isEqualToCString("Cafe"), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;

    // Starts at a value that is no valid index, so the first check proves that find wrote to it.
    CFIndex location = -1;
    // The second argument is the index where the search starts, and that index counts: from 1 the
    // b at 1 is found, from 2 the one at 3.
    EXPECT_TRUE(text("abcb")->find(*text("b"), 1, &location));
    EXPECT_EQ(location, 1);
    EXPECT_TRUE(text("abcb")->find(*text("b"), 2, &location));
    EXPECT_EQ(location, 3);
    // The only a is at index 0, before the start, and the search does not wrap around.
    EXPECT_FALSE(text("abcb")->find(*text("a"), 1, &location));
    // Index 9 lies beyond the four characters. That counts as not found and raises no exception.
    EXPECT_FALSE(text("abcb")->find(*text("b"), 9, &location));

    EXPECT_EQ(text("a")->compare(*text("b")), -1);
    EXPECT_EQ(text("b")->compare(*text("a")), 1);
    EXPECT_EQ(text("A")->compare(*text("a"), kCFCompareCaseInsensitive), 0);
    EXPECT_TRUE(*text("a") < *text("b"));
    EXPECT_TRUE(*text("a") != *text("b"));

    // References order sorted containers by their text.
    std::set<CStringRef> sorted { text("pear"), text("plum"), text("fig") };
    std::vector<std::string> order;
    for (const CStringRef& s : sorted)
        order.push_back(text(s));
    // The outer parentheses are needed: without them the macro would take the commas in the braces
    // as separators between its arguments.
    EXPECT_EQ(order, (std::vector<std::string> { "fig", "pear", "plum" }));
}

TEST(String, ValuesAndRefusedConversions)
{
    // The number at the start counts and the rest is ignored, as with 42abc. Text without a number
    // gives 0, which cannot be told from a real 0.
    EXPECT_EQ(text("42abc")->getIntValue(), 42);
    EXPECT_EQ(text("abc")->getIntValue(), 0);
    // Blanks before the number are skipped as well.
    EXPECT_DOUBLE_EQ(text(" 2.5x")->getDoubleValue(), 2.5);
    EXPECT_EQ(text(text("copy me")->createString()), "copy me");

    // The text is a proper number on purpose, so a refusal comes from the kind of object and not
    // from what it holds.
    const CStringRef s = text("1");
    const std::function<void()> refused[] = {
        [&] { (void)s->getFloatValue(); },
        [&] { (void)s->getLongLongValue(); },
        [&] { (void)s->getUnsignedValue(); },
        [&] { (void)s->getBoolValue(); },
        [&] { (void)s->getDate(); },
        [&] { (void)s->getBuffer(); },
        [&] { (void)s->getUUID(); },
        [&] { (void)s->getCFNumber(); },
        [&] { (void)s->getCFData(); },
    };
    for (const auto& conversion : refused) {
        const CException e = caught(conversion);
        // All nine conversions have to fail with the same type word and message.
        EXPECT_EQ(e.getTypeWord(), 0x01000000u);
        EXPECT_STREQ(e.getMessage(), "this type of conversion cannot be made for this object");
    }
}

TEST(String, PercentEscapes)
{
    // Holds one of each kind: a space, a slash, which stays unless asked for, a character outside
    // ASCII, and a percent sign, which must become %25 or decoding could not restore it.
    const CStringRef raw = text("a b/\xC3\xBC%");
    // The first argument lists characters to leave alone, the second lists further ones to escape,
    // and the encoding decides the bytes: ü is %C3%BC in UTF-8 but %9F in MacRoman. The last row
    // decodes and gives the raw text back.
    struct Case {
        const char* name;
        CStringRef made;
        std::string expected;
    } cases[] = {
        { "defaults", raw->createByAddingPercentEscapes(nullptr, nullptr, kCFStringEncodingUTF8),
            "a%20b/%C3%BC%25" },
        { "leave space", raw->createByAddingPercentEscapes(CFSTR(" "), nullptr, kCFStringEncodingUTF8),
            "a b/%C3%BC%25" },
        { "escape slash", raw->createByAddingPercentEscapes(nullptr, CFSTR("/"), kCFStringEncodingUTF8),
            "a%20b%2F%C3%BC%25" },
        { "MacRoman bytes", raw->createByAddingPercentEscapes(nullptr, nullptr, kCFStringEncodingMacRoman),
            "a%20b/%9F%25" },
        { "replace", text("a%20b%2F%C3%BC%25")->createByReplacingPercentEscapes(), "a b/\xC3\xBC%" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.made), c.expected) << c.name;

    // Decoding takes the bytes as UTF-8, and a lone FF is never valid there.
    const CException notUTF8 = caught([] { text("%FF")->createByReplacingPercentEscapes(); });
    EXPECT_STREQ(notUTF8.getMessage(), "Error: m_str is null!");
    // The euro sign has no ASCII form, so there are no bytes to escape. The call fails and does
    // not drop or replace the character.
    const CException noForm = caught(
        [] { text("\xE2\x82\xAC")->createByAddingPercentEscapes(nullptr, nullptr, kCFStringEncodingASCII); });
    EXPECT_STREQ(noForm.getMessage(), "Error: m_str is null!");
}

TEST(String, EscapingModeConstructor)
{
    const CStringRef raw = text("<a b>&\"\xC3\xBC%");
    // Mode 1 and kEscapeForXML differ here only in the ampersand: mode 1 leaves it, the XML mode
    // writes %26. Both use percent escapes, not XML entities, and both escape the angle brackets,
    // the quote, the space and the percent sign.
    struct Case {
        int mode;
        std::string expected;
    } cases[] = {
        { CString::kEscapeNone, "<a b>&\"\xC3\xBC%" },
        { CString::kEscapeForXML, "%3Ca%20b%3E%26%22%C3%BC%25" },
        { 1, "%3Ca%20b%3E&%22%C3%BC%25" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(CStringRef(new CString(*raw, c.mode))), c.expected) << c.mode;

    // The same constructor also works the other way: %3C becomes the angle bracket, %20 the space,
    // and %C3%BC together one ü.
    EXPECT_EQ(text(CStringRef(new CString(*text("%3Ca%20b%C3%BC"), CString::kEscapeDecode))), "<a b\xC3\xBC");
    const CException notUTF8 = caught([] { CString decoded(*text("%FF"), CString::kEscapeDecode); });
    EXPECT_STREQ(notUTF8.getMessage(), "Error: m_str is null!");
}

TEST(String, ReferenceFactories)
{
    // A null CFString gives a null reference here, whereas the CString constructor raises an
    // exception for it.
    EXPECT_TRUE(CStringRef(CFStringRef(nullptr)).isNull());
    EXPECT_EQ(text(CStringRef(CFSTR("cf"))), "cf");
    EXPECT_TRUE(CStringRef::fromCString(nullptr, kCFStringEncodingUTF8).isNull());
    EXPECT_EQ(text(CStringRef::fromCString("\xA5", kCFStringEncodingMacRoman)), "\xE2\x80\xA2");

    // No handle and an empty handle are kept apart: the first gives a null reference, the second a
    // string without characters.
    EXPECT_TRUE(CStringRef::fromHandle(nullptr).isNull());
    Handle emptyHandle = NewHandle(0);
    EXPECT_EQ(text(CStringRef::fromHandle(emptyHandle)), "");
    DisposeHandle(emptyHandle);
    // Exactly four bytes and no terminator, so the length has to come from the handle's size. The
    // bytes are read as MacRoman, where 8E is é.
    Handle handle = NewHandle(4);
    std::memcpy(*handle, "caf\x8E", 4);
    EXPECT_EQ(text(CStringRef::fromHandle(handle)), "caf\xC3\xA9");
    DisposeHandle(handle);

    const CStringRef empty;
    const CStringRef emptyText = text("");
    const CStringRef word = text("word");
    // The copy functions make a new object, while shareOrEmpty and nullIfEmpty hand back the one
    // they were called on. The OrEmpty forms turn a null reference into empty text, and
    // nullIfEmpty does the reverse for empty text. A null text marks the rows whose result is a
    // null reference.
    struct Case {
        const char* name;
        CStringRef made;
        bool isNull;
        bool sameObject;
        const char* text;
    } cases[] = {
        { "copy of empty", empty.copy(), true, false, nullptr },
        { "copy", word.copy(), false, false, "word" },
        { "copy or empty of empty", empty.copyOrEmpty(), false, false, "" },
        { "copy or empty", word.copyOrEmpty(), false, false, "word" },
        { "share or empty of empty", empty.shareOrEmpty(), false, false, "" },
        { "share or empty", word.shareOrEmpty(), false, true, "word" },
        { "null if empty of empty text", emptyText.nullIfEmpty(), true, false, nullptr },
        { "null if empty of empty reference", empty.nullIfEmpty(), true, false, nullptr },
        { "null if empty", word.nullIfEmpty(), false, true, "word" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.made.isNull(), c.isNull) << c.name;
        // A null reference has no text to read, and asking for it would raise an exception.
        if (c.text) {
            // Comparing two references asks whether they are the same object: a copy of word has
            // equal text and still counts as different.
            EXPECT_EQ(c.made == word, c.sameObject) << c.name;
            EXPECT_EQ(text(c.made), c.text) << c.name;
        }
    }
}

TEST(UUID, TextFormsAndSharing)
{
    // The text form is in capitals, although the parser is given small letters below.
    const CStringRef canonical = text("68753A44-4D6F-1226-9C60-0050E4C00067");
    CUUID parsed(text("68753a44-4d6f-1226-9c60-0050e4c00067"));
    EXPECT_EQ(text(parsed.getString()), text(canonical));

    const CFUUIDBytes raw = CFUUIDGetUUIDBytes(parsed.getCFUUID());
    // The sixteen raw bytes are enough to rebuild the same UUID.
    CUUID fromBytes(raw);
    EXPECT_TRUE(CFEqual(fromBytes.getCFUUID(), parsed.getCFUUID()));

    CUUID copy(parsed);
    // This compares the CF references themselves: copying and assigning share one CFUUID and do
    // not make a second, equal one.
    EXPECT_EQ(copy.getCFUUID(), parsed.getCFUUID());
    // The default constructor makes a fresh UUID, not an all-zero one, so it differs from the
    // parsed value.
    CUUID random;
    EXPECT_FALSE(CFEqual(random.getCFUUID(), parsed.getCFUUID()));
    random = parsed;
    EXPECT_EQ(random.getCFUUID(), parsed.getCFUUID());

    // The new value must be parsed before the old one is given up: after the failure the object
    // still has its former UUID.
    const CException bad = caught([&] { parsed.setFromString(text("not a uuid")); });
    EXPECT_STREQ(bad.getMessage(), "Error: m_uuid is null!");
    EXPECT_EQ(text(parsed.getString()), text(canonical));
    parsed.setFromString(text("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(text(parsed.getString()), "00000000-0000-0000-0000-000000000001");

    CUUIDString a;
    CUUIDString b;
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.getLength(), 36);
    EXPECT_NE(a, b);
    // The generated text has to be accepted by the parser too, so the two classes agree on one
    // form.
    EXPECT_NO_THROW(CUUID(CStringRef(new CString(a))));
}
