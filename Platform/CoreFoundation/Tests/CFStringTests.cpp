/*
 * Checks how CFString objects are created, copied, read, changed, split and converted to bytes,
 * and how literals behave. Results are mostly read back as UTF-8 and compared with literal bytes.
 * Objects are held in Owned, while str and mut lend typed pointers to them without taking a
 * reference. Several tests rest on the difference between immutable strings, which may share or
 * expose their storage, and mutable ones, which must be copied to keep a text.
 */
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "CFTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using cftest::Owned;

// Takes a non-const reference, so a temporary Owned cannot be passed and leave the result
// dangling.
CFStringRef str(Owned& o)
{
    return static_cast<CFStringRef>(o.get());
}
// Changes the pointer type and nothing else. The object stays as mutable or immutable as it was
// created, which the mutation test uses to hand an immutable string to the mutators.
CFMutableStringRef mut(Owned& o)
{
    return static_cast<CFMutableStringRef>(const_cast<void*>(o.get()));
}

using cftest::utf8;

Owned make(const char* text)
{
    return Owned(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

// A literal made during static initialisation of this file.
const CFStringRef g_staticLiteral = CFSTR("made before main");

} // namespace

TEST(CFString, CreatesFromEveryKindOfSource)
{
    const UniChar chars[] = { 'h', 0xE9, 'l' };
    // The first byte is the length, 3, so the trailing 'x' lies outside the string and must not
    // show up in the result.
    const unsigned char pascal[] = { 3, 'h', 0x8E, 'l', 'x' }; // MacRoman 0x8E is e acute
    Owned fromChars(CFStringCreateWithCharacters(nullptr, chars, 3));
    Owned fromPascal(CFStringCreateWithPascalString(nullptr, pascal, kCFStringEncodingMacRoman));
    Owned fromLatin1(CFStringCreateWithCString(nullptr, "h\xE9l", kCFStringEncodingISOLatin1));
    Owned fromUTF8 = make("h\xC3\xA9l");
    for (Owned* s : { &fromChars, &fromPascal, &fromLatin1, &fromUTF8 }) {
        ASSERT_TRUE(*s);
        EXPECT_EQ(utf8(str(*s)), "h\xC3\xA9l");
        EXPECT_TRUE(CFEqual(s->get(), fromChars.get()));
        // Equal objects must have equal hashes, or lookups in hashed collections would miss them,
        // whatever encoding the text came from.
        EXPECT_EQ(CFHash(s->get()), CFHash(fromChars.get()));
        EXPECT_EQ(CFGetTypeID(s->get()), CFStringGetTypeID());
    }
    EXPECT_FALSE(Owned(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8)));
    EXPECT_FALSE(Owned(CFStringCreateWithCharacters(nullptr, chars, -1)));

    // A null pointer is accepted when the length is 0 and gives an empty string, unlike the
    // refused inputs above, which give null.
    Owned empty(CFStringCreateWithCharacters(nullptr, nullptr, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(CFStringGetLength(str(empty)), 0);
}

TEST(CFString, SubstringsAndCopies)
{
    Owned s = make("loop wright");
    Owned sub(CFStringCreateWithSubstring(nullptr, str(s), CFRangeMake(5, 6)));
    EXPECT_EQ(utf8(str(sub)), "wright");
    // The text has 11 units. {5, 7} would end at 12 and {12, 0} starts past the end; with
    // {LONG_MAX, 2} the sum of location and length overflows, so a bounds check that adds them
    // first would go wrong.
    const CFRange bad[] = { { -1, 2 }, { 5, 7 }, { 12, 0 }, { 0, -1 }, { LONG_MAX, 2 } };
    for (CFRange r : bad)
        EXPECT_FALSE(Owned(CFStringCreateWithSubstring(nullptr, str(s), r))) << r.location << "," << r.length;
    // A start equal to the length is still valid when nothing is taken, and gives an empty string
    // instead of null.
    Owned whole(CFStringCreateWithSubstring(nullptr, str(s), CFRangeMake(11, 0)));
    EXPECT_EQ(CFStringGetLength(str(whole)), 0);

    // A copy of an immutable string may be the same object; of a mutable one it is a snapshot.
    Owned copy(CFStringCreateCopy(nullptr, str(s)));
    EXPECT_TRUE(CFEqual(copy.get(), s.get()));
    Owned m(CFStringCreateMutableCopy(nullptr, 0, str(s)));
    // The snapshot has to be taken before the append below, which then shows that the copy does
    // not follow its source.
    Owned snapshot(CFStringCreateCopy(nullptr, str(m)));
    CFStringAppendCString(mut(m), "!", kCFStringEncodingASCII);
    EXPECT_EQ(utf8(str(snapshot)), "loop wright");
    EXPECT_EQ(utf8(str(m)), "loop wright!");
    // The immutable string can lend its characters, but the mutable one gives null: a pointer into
    // it could go stale at the next change.
    EXPECT_NE(CFStringGetCharactersPtr(str(snapshot)), nullptr);
    EXPECT_EQ(CFStringGetCharactersPtr(str(m)), nullptr);
    // Mutable and immutable strings of one text are equal and hash alike.
    Owned again = make("loop wright!");
    EXPECT_TRUE(CFEqual(m.get(), again.get()));
    EXPECT_EQ(CFHash(m.get()), CFHash(again.get()));
}

TEST(CFString, NoCopyVariantsTakeOrLeaveTheBuffer)
{
    // Handed over: the string frees the buffer (ASan would report a leak or a double free).
    auto* owned = static_cast<UniChar*>(std::malloc(2 * sizeof(UniChar)));
    owned[0] = 'o';
    owned[1] = 'k';
    Owned a(CFStringCreateWithCharactersNoCopy(nullptr, owned, 2, kCFAllocatorDefault));
    EXPECT_EQ(utf8(str(a)), "ok");

    // Lent with kCFAllocatorNull: the caller keeps it, and may change it without touching the string.
    UInt8 lent[] = { 'a', 'b', 'c' };
    Owned b(CFStringCreateWithBytesNoCopy(nullptr, lent, 3, kCFStringEncodingASCII, false, kCFAllocatorNull));
    // Changing the buffer after creation shows that the string has its own copy of the bytes,
    // despite the NoCopy in the name.
    lent[0] = 'z';
    EXPECT_EQ(utf8(str(b)), "abc");
}

TEST(CFString, ReadsCharactersAndCStrings)
{
    // The literal is split because \xA9 followed directly by b would be read as one longer hex
    // escape.
    Owned s = make("a\xC3\xA9"
                   "b"); // a, e acute, b
    EXPECT_EQ(CFStringGetLength(str(s)), 3);
    EXPECT_EQ(CFStringGetCharacterAtIndex(str(s), 1), 0xE9);
    // An index outside the string gives 0, here for one equal to the length and for a negative
    // one.
    EXPECT_EQ(CFStringGetCharacterAtIndex(str(s), 3), 0);
    EXPECT_EQ(CFStringGetCharacterAtIndex(str(s), -1), 0);
    UniChar two[2] = {};
    CFStringGetCharacters(str(s), CFRangeMake(1, 2), two);
    EXPECT_EQ(two[0], 0xE9);
    EXPECT_EQ(two[1], 'b');

    struct Case {
        const char* text;
        CFStringEncoding encoding;
        CFIndex bufferSize;
        const char* expected; // null: refused
    };
    // The buffer size includes the terminating NUL. "a" with e acute needs 3 + 1 = 4 bytes in
    // UTF-8 but 2 + 1 = 3 in MacRoman, so size 3 is refused for the first and enough for the
    // second.
    const Case cases[] = {
        { "abc", kCFStringEncodingASCII, 4, "abc" },
        { "abc", kCFStringEncodingASCII, 3, nullptr }, // no room for the NUL
        { "abc", kCFStringEncodingUTF8, 1, nullptr },
        { "a\xC3\xA9", kCFStringEncodingUTF8, 4, "a\xC3\xA9" },
        { "a\xC3\xA9", kCFStringEncodingUTF8, 3, nullptr },
        { "a\xC3\xA9", kCFStringEncodingMacRoman, 3, "a\x8E" },
        { "a\xC3\xA9", kCFStringEncodingISOLatin1, 3, "a\xE9" },
        { "a\xC3\xA9", kCFStringEncodingASCII, 16, nullptr }, // no form in ASCII
        { "\xE2\x82\xAC", kCFStringEncodingMacRoman, 2, "\xDB" }, // euro sign
        { "\xE2\x82\xAC", kCFStringEncodingISOLatin1, 16, nullptr },
        { "\xE6\x97\xA5", kCFStringEncodingMacRoman, 16, nullptr }, // a CJK ideograph
        { "", kCFStringEncodingUTF8, 1, "" },
    };
    for (const Case& c : cases) {
        Owned t = make(c.text);
        char buffer[16];
        // The filler marks untouched bytes. The call is told c.bufferSize, not 16, so what lies
        // beyond that size serves as a guard area for the loop below.
        std::memset(buffer, 'X', sizeof buffer);
        Boolean ok = CFStringGetCString(str(t), buffer, c.bufferSize, c.encoding);
        if (c.expected) {
            EXPECT_TRUE(ok) << c.text << " in 0x" << std::hex << c.encoding;
            EXPECT_STREQ(buffer, c.expected);
        } else {
            EXPECT_FALSE(ok) << c.text << " in 0x" << std::hex << c.encoding;
            // Writing this NUL takes at least one byte, which each row provides; size 0 is tried
            // separately after the loop.
            EXPECT_EQ(buffer[0], '\0'); // never a half-written string
            for (CFIndex i = c.bufferSize; i < CFIndex(sizeof buffer); ++i)
                EXPECT_EQ(buffer[i], 'X') << "wrote past the buffer";
        }
    }
    char unused[4];
    EXPECT_FALSE(CFStringGetCString(str(s), unused, 0, kCFStringEncodingUTF8));
}

TEST(CFString, CStringPointerOnlyForBytesTheStringHolds)
{
    Owned ascii = make("plain");
    const char* p = CFStringGetCStringPtr(str(ascii), kCFStringEncodingUTF8);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "plain");
    // Pure ASCII text has the same bytes in MacRoman and UTF-8, so one stored copy serves both
    // requests and the pointers are equal.
    EXPECT_EQ(CFStringGetCStringPtr(str(ascii), kCFStringEncodingMacRoman), p);
    EXPECT_EQ(CFStringGetCStringPtr(str(ascii), kCFStringEncodingUTF16), nullptr);

    Owned accented = make("caf\xC3\xA9");
    // Null here does not mean the text cannot be converted, just that no such bytes are held. A
    // caller then has to copy with CFStringGetCString, which does give this kind of text as UTF-8.
    EXPECT_EQ(CFStringGetCStringPtr(str(accented), kCFStringEncodingUTF8), nullptr);
    Owned m(CFStringCreateMutableCopy(nullptr, 0, str(ascii)));
    EXPECT_EQ(CFStringGetCStringPtr(str(m), kCFStringEncodingASCII), nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("lit"), kCFStringEncodingASCII), "lit");
    EXPECT_EQ(CFStringGetCStringPtr(nullptr, kCFStringEncodingASCII), nullptr);
}

TEST(CFString, AsciiStringFromACStringIsOneAllocation)
{
    lwtest::AllocationScope scope;
    CFStringRef s
        = CFStringCreateWithCString(nullptr, "a short ascii name of some length", kCFStringEncodingMacRoman);
    // Counted before the release, with the creation as the one CF call since the scope opened.
    // Object and characters must therefore share a single block.
    EXPECT_EQ(scope.count(), 1u);
    CFRelease(s);
}

TEST(CFString, LiteralsAreInternedImmortalAndThreadSafe)
{
    CFStringRef a = CFSTR("tempo");
    CFStringRef b = CFSTR("tempo");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, __CFStringMakeConstantString("tempo"));
    EXPECT_NE(a, CFSTR("Tempo"));

    // The starting count is saved and compared, so the test does not depend on what number a
    // literal reports.
    const CFIndex count = CFGetRetainCount(a);
    for (int i = 0; i < 5; ++i)
        CFRetain(a);
    EXPECT_EQ(CFGetRetainCount(a), count);
    for (int i = 0; i < 10; ++i)
        CFRelease(a); // more releases than anyone retained: a literal survives them
    EXPECT_EQ(CFGetRetainCount(a), count);
    EXPECT_EQ(utf8(a), "tempo");
    EXPECT_EQ(utf8(g_staticLiteral), "made before main");
    EXPECT_EQ(utf8(CFSTR("\xC3\xA9t\xC3\xA9")), "\xC3\xA9t\xC3\xA9");

    // Threads racing for the same texts get one object per text.
    std::vector<std::thread> threads;
    // Sized before the threads start, so the outer vector does not move. Each thread appends to
    // its own inner vector, and no lock is needed on the test's side.
    std::vector<std::vector<CFStringRef>> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &seen] {
            // The text is a temporary that is gone after the call, so interning has to go by
            // content and not by address. Each thread asks for 50 texts four times, and the 8 *
            // 200 = 1600 calls must yield 50 objects.
            for (int i = 0; i < 200; ++i)
                seen[std::size_t(t)].push_back(__CFStringMakeConstantString(std::to_string(i % 50).c_str()));
        });
    // Joining comes first because the vectors may be read safely only once the threads have
    // stopped writing to them.
    for (auto& th : threads)
        th.join();
    std::set<CFStringRef> distinct;
    for (auto& v : seen)
        distinct.insert(v.begin(), v.end());
    EXPECT_EQ(distinct.size(), 50u);
}

TEST(CFString, MutatesOnlyMutableStringsWithinRange)
{
    Owned m(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(mut(m), CFSTR("loop"));
    CFStringAppendCString(mut(m), " \xC3\xA9", kCFStringEncodingUTF8);
    const UniChar bang[] = { '!' };
    CFStringAppendCharacters(mut(m), bang, 1);
    EXPECT_EQ(utf8(str(m)), "loop \xC3\xA9!");
    CFStringAppendCString(mut(m), "\xFF", kCFStringEncodingUTF8); // invalid: nothing appended
    // Source and target are the same object, so the text must be added once as it stood before the
    // call, without chasing its own growing end.
    CFStringAppend(mut(m), str(m)); // appending to itself
    EXPECT_EQ(utf8(str(m)), "loop \xC3\xA9!loop \xC3\xA9!");

    CFStringReplaceAll(mut(m), CFSTR("abcdef"));
    CFStringInsert(mut(m), 3, CFSTR("-"));
    EXPECT_EQ(utf8(str(m)), "abc-def");
    // Index 7 is the length of "abc-def", so inserting there appends. The string then has 8 units,
    // which puts 9 past the end, and both 9 and -1 leave it unchanged.
    CFStringInsert(mut(m), 7, CFSTR("."));
    CFStringInsert(mut(m), 9, CFSTR("never"));
    CFStringInsert(mut(m), -1, CFSTR("never"));
    EXPECT_EQ(utf8(str(m)), "abc-def.");
    CFStringDelete(mut(m), CFRangeMake(3, 1));
    // The string has 7 units by now, and a range from 5 to 14 is ignored as a whole instead of
    // being clipped to the end.
    CFStringDelete(mut(m), CFRangeMake(5, 9));
    EXPECT_EQ(utf8(str(m)), "abcdef.");
    CFStringReplace(mut(m), CFRangeMake(1, 2), CFSTR("XYZ"));
    CFStringReplace(mut(m), CFRangeMake(-2, 1), CFSTR("never"));
    EXPECT_EQ(utf8(str(m)), "aXYZdef.");
    // The range covers the whole string, so the replacement text would be lost if it were removed
    // before being read.
    CFStringReplace(mut(m), CFRangeMake(0, 8), str(m)); // with itself
    EXPECT_EQ(utf8(str(m)), "aXYZdef.");

    // An immutable string is left alone by every mutator.
    Owned fixed = make("fixed");
    CFMutableStringRef wrong = mut(fixed);
    CFStringAppend(wrong, CFSTR("x"));
    CFStringDelete(wrong, CFRangeMake(0, 1));
    CFStringUppercase(wrong, nullptr);
    CFStringTrimWhitespace(wrong);
    CFStringReplaceAll(wrong, CFSTR("x"));
    EXPECT_EQ(utf8(str(fixed)), "fixed");
    // A null target is accepted and ignored.
    CFStringAppend(nullptr, CFSTR("x"));
}

TEST(CFString, TrimsWhitespaceAndMapsCase)
{
    struct Case {
        const char* text;
        const char* trimmed;
        const char* lower;
        const char* upper;
    };
    // Lower and upper are mapped from the original text, so they keep the outer whitespace that
    // trimming removes. Uppercasing can lengthen a string: the sharp s becomes SS, and 6 units
    // become 7.
    const Case cases[] = {
        { " Loop One\t\n", "Loop One", " loop one\t\n", " LOOP ONE\t\n" },
        { "\xC2\xA0\xE3\x80\x80Kick\r\n", "Kick", "\xC2\xA0\xE3\x80\x80kick\r\n",
            "\xC2\xA0\xE3\x80\x80KICK\r\n" }, // no-break and ideographic spaces
        { "Stra\xC3\x9F"
          "e",
            "Stra\xC3\x9F"
            "e",
            "stra\xC3\x9F"
            "e",
            "STRASSE" }, // one letter, two capitals
        { "\xC3\x89T\xC3\xA9", "\xC3\x89T\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89" },
        { " \t ", "", " \t ", " \t " },
        { "", "", "", "" },
    };
    for (const Case& c : cases) {
        Owned src = make(c.text);
        // The operations work in place, so each one gets a fresh mutable copy of the source.
        Owned t(CFStringCreateMutableCopy(nullptr, 0, str(src)));
        CFStringTrimWhitespace(mut(t));
        EXPECT_EQ(utf8(str(t)), c.trimmed) << c.text;
        Owned l(CFStringCreateMutableCopy(nullptr, 0, str(src)));
        CFStringLowercase(mut(l), nullptr);
        EXPECT_EQ(utf8(str(l)), c.lower) << c.text;
        Owned u(CFStringCreateMutableCopy(nullptr, 0, str(src)));
        CFStringUppercase(mut(u), nullptr);
        EXPECT_EQ(utf8(str(u)), c.upper) << c.text;
    }
}

TEST(CFString, SeparatesIntoAnArrayOfPieces)
{
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    // The number of pieces is the number of separators plus one: "a::b::" has two and gives "a",
    // "b" and an empty piece. An empty separator does not split, and an empty text gives one empty
    // piece.
    const std::vector<Case> cases = {
        { "a,,b", ",", { "a", "", "b" } },
        { "a::b::", "::", { "a", "b", "" } },
        { "whole", ",", { "whole" } },
        { "whole", "", { "whole" } },
        { "", ",", { "" } },
    };
    for (const Case& c : cases) {
        Owned text = make(c.text);
        Owned sep = make(c.separator);
        Owned array(CFStringCreateArrayBySeparatingStrings(nullptr, str(text), str(sep)));
        ASSERT_TRUE(array);
        auto a = static_cast<CFArrayRef>(array.get());
        std::vector<std::string> got;
        // The elements belong to the array and are not wrapped in Owned, which would release them
        // once too often. utf8 copies their text.
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            got.push_back(utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(CFString, ExternalRepresentationCarriesAByteOrderMark)
{
    Owned s = make("A\xC3\xA9");
    Owned data(CFStringCreateExternalRepresentation(nullptr, str(s), kCFStringEncodingUTF16, 0));
    ASSERT_TRUE(data);
    auto d = static_cast<CFDataRef>(data.get());
    // Two bytes of byte order mark and two for each of the 2 units make 6. The mark FF FE
    // announces little-endian order.
    ASSERT_EQ(CFDataGetLength(d), 6);
    const UInt8* bytes = CFDataGetBytePtr(d);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    // The last argument says that the bytes are an external representation, so the mark is used to
    // pick the byte order and does not become part of the text.
    Owned back(CFStringCreateWithBytes(nullptr, bytes, 6, kCFStringEncodingUTF16, true));
    EXPECT_TRUE(CFEqual(back.get(), s.get()));
    // With a loss byte of 0 a character that has no ASCII form makes the conversion fail. With '?'
    // below it is replaced, giving the two bytes "A?".
    EXPECT_FALSE(Owned(CFStringCreateExternalRepresentation(nullptr, str(s), kCFStringEncodingASCII, 0)));
    Owned lossy(CFStringCreateExternalRepresentation(nullptr, str(s), kCFStringEncodingASCII, '?'));
    ASSERT_TRUE(lossy);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(lossy.get())), 2);
}

TEST(CFString, DescriptionsAreText)
{
    Owned s = make("d\xC3\xA9j\xC3\xA0");
    Owned d(CFCopyDescription(s.get()));
    // A string describes itself by its plain text, with no quotes or type name added.
    EXPECT_TRUE(CFEqual(d.get(), s.get()));
    Owned n(CFCopyDescription(kCFNull));
    EXPECT_EQ(utf8(str(n)), "<CFNull>");
    EXPECT_EQ(CFCopyDescription(nullptr), nullptr);
    Owned type(CFCopyTypeIDDescription(CFStringGetTypeID()));
    EXPECT_EQ(utf8(str(type)), "CFString");
    // Type ID 0 belongs to no type, so there is no description and nothing to release.
    EXPECT_EQ(CFCopyTypeIDDescription(0), nullptr);
}
