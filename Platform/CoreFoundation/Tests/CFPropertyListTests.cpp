/*
 * Exercises the property list calls by writing values out, reading them back and feeding the
 * reader input that it must refuse. Most cases pass through two helpers: one turns a value into a
 * string of bytes, the other turns such a string back into an owned value. A sample value built
 * elsewhere is the common reference for round trips, mutability and damage. Inputs that no writer
 * would produce are assembled byte by byte as binary lists. Objects follow the Create rule, so
 * each test either wraps what it receives in a scoped owner or releases it by hand, including
 * errors handed back through pointers.
 */
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFError.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUUID.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "CFPropertyListSample.h"
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/PropertyListParsing.h>

namespace
{

// The caller owns the result and must wrap or release it. The length is passed explicitly, so zero
// bytes inside the string are kept.
CFDataRef dataOf(const std::string& bytes)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

using Plist = CFScoped<CFPropertyListRef>;

// Reads bytes as a property list; answers it (or NULL) and fills *error when asked.
Plist readBytes(const std::string& bytes, CFOptionFlags options = kCFPropertyListImmutable,
    CFErrorRef* error = nullptr, CFPropertyListFormat* format = nullptr)
{
    // The input data is released when this helper returns, after the list has been built. An error
    // stored through the pointer belongs to the caller, who must release it.
    CFScoped<CFDataRef> data(dataOf(bytes));
    return Plist(CFPropertyListCreateWithData(nullptr, data.get(), options, format, error));
}

std::string bytesOf(CFDataRef data)
{
    // Copies by length, not up to a terminator, because binary lists are full of zero bytes. The
    // copy also outlives the CFData, which callers release straight afterwards.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
}

std::string written(CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFScoped<CFDataRef> data(CFPropertyListCreateData(nullptr, plist, format, 0, nullptr));
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // here and an empty string goes back to the caller.
    EXPECT_TRUE(data);
    return data ? bytesOf(data.get()) : std::string();
}

// A binary property list assembled by hand from its objects (one byte per reference and
// offset unless told otherwise), for inputs no writer would make.
std::string bplist(const std::vector<std::string>& objects, uint64_t root = 0,
    uint64_t objectCountOverride = 0, uint64_t tableOffsetDelta = 0)
{
    // Objects start at offset 8, right after this header, and are numbered by their position in
    // the vector. Those numbers are what reference bytes inside the objects mean.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const uint64_t tableOffset = out.size();
    for (uint64_t off : offsets) {
        // Offsets are big-endian and two bytes wide, so each object must start below 65536. The
        // last object may run past that point, because the table's own position is stored in eight
        // bytes.
        out += char(off >> 8);
        out += char(off & 0xFF);
    }
    std::string trailer(32, '\0');
    trailer[6] = 2; // offset size
    trailer[7] = 1; // reference size
    // Stores a 64-bit value big-endian by filling from the last byte backwards. For 258 the bytes
    // at the two highest positions become 1 and 2, and the six before them 0.
    auto put = [&](size_t at, uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8)
            trailer[at + size_t(i)] = char(v & 0xFF);
    };
    // Zero means "use the real count", so a count of zero cannot be forged through this parameter.
    // The root index and the table offset are written as given, which lets a test point them out
    // of range.
    put(8, objectCountOverride ? objectCountOverride : objects.size());
    put(16, root);
    put(24, tableOffset + tableOffsetDelta);
    return out + trailer;
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

// A binary list whose root array refers `references` times to one data object of dataBytes
// bytes: small on disk, large once every reference holds its own copy.
std::string sharedData(int references, uint32_t dataBytes)
{
    // The marker 0xAF says that the count follows, and 0x11 that it takes two bytes, so at most
    // 65535 references fit. For 1000 references the count bytes are 0x03 and 0xE8, followed by
    // 1000 bytes of value 1, each naming the data object.
    const std::string array
        = bytes({ 0xAF, 0x11, references >> 8, references & 0xFF }) + std::string(size_t(references), '\x01');
    // Here the length follows in four bytes, announced by 0x12. The payload is stored once,
    // however many references the array holds.
    const std::string data = bytes({ 0x4F, 0x12, int(dataBytes >> 24), int(dataBytes >> 16) & 0xFF,
                                 int(dataBytes >> 8) & 0xFF, int(dataBytes & 0xFF) })
        + std::string(dataBytes, 'd');
    return bplist({ array, data });
}

} // namespace

// Equality and the canonical text are both compared, so a difference that one of them overlooks
// can still show in the other. The reader must also work out the format from the bytes alone,
// since none is passed in.
TEST(CFPropertyList, SampleRoundTripsThroughBothFormats)
{
    Plist owned(lwplist::makeSample());
    CFPropertyListRef sample = owned.get();
    for (CFPropertyListFormat format : { kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0 }) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(CFPropertyListIsValid(sample, format));
        const std::string out = written(sample, format);
        CFPropertyListFormat found = 0;
        Plist back = readBytes(out, kCFPropertyListImmutable, nullptr, &found);
        ASSERT_TRUE(back);
        EXPECT_EQ(found, format);
        EXPECT_TRUE(CFEqual(back.get(), sample)) << lwplist::canonical(back.get()) << "\n"
                                                 << lwplist::canonical(sample);
        EXPECT_EQ(lwplist::canonical(back.get()), lwplist::canonical(sample));
    }
}

TEST(CFPropertyList, DatesKeepFractionsInBinaryAndWholeSecondsInXML)
{
    // The fractions are sums of powers of two, so a double holds them exactly and the comparisons
    // below need no tolerance.
    for (double t : { 600000000.25, -5.5, -0.5, 0.75, -1000000.125 }) {
        SCOPED_TRACE(t);
        CFScoped<CFDateRef> date(CFDateCreate(nullptr, t));
        Plist fromBinary = readBytes(written(date.get(), kCFPropertyListBinaryFormat_v1_0));
        ASSERT_TRUE(fromBinary);
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(fromBinary.get())), t);
        Plist fromXML = readBytes(written(date.get(), kCFPropertyListXMLFormat_v1_0));
        ASSERT_TRUE(fromXML);
        // XML dates round towards the past, not towards zero: -5.5 reads back as -6, -0.5 as -1
        // and 0.75 as 0. Plain truncation would pass for the positive times and fail for the
        // negative ones.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(fromXML.get())), std::floor(t));
    }
}

TEST(CFPropertyList, MutabilityOptionsDecideWhatMayChange)
{
    // The temporary owner lives to the end of this statement, so the sample stays valid while it
    // is being written.
    const std::string xml = written(Plist(lwplist::makeSample()).get(), kCFPropertyListXMLFormat_v1_0);
    struct Case {
        CFOptionFlags options;
        bool containersChange;
        bool leavesChange;
    } cases[] = {
        { kCFPropertyListImmutable, false, false },
        { kCFPropertyListMutableContainers, true, false },
        { kCFPropertyListMutableContainersAndLeaves, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Plist owned = readBytes(xml, c.options);
        // The cast only satisfies the mutating calls; it does not make the object mutable. For the
        // immutable option the test expects those calls to leave the object as it was, which is
        // why each one is followed by a look at its effect.
        auto root = static_cast<CFMutableDictionaryRef>(const_cast<void*>(owned.get()));
        ASSERT_NE(root, nullptr);
        CFDictionarySetValue(root, CFSTR("added"), kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryContainsKey(root, CFSTR("added")), c.containersChange);
        auto list
            = static_cast<CFMutableArrayRef>(const_cast<void*>(CFDictionaryGetValue(root, CFSTR("list"))));
        // Looking at a nested array shows that the option reaches below the root. The count is
        // taken before the append so that the check does not depend on how many items the sample
        // holds.
        const CFIndex before = CFArrayGetCount(list);
        CFArrayAppendValue(list, kCFBooleanFalse);
        EXPECT_EQ(CFArrayGetCount(list) == before + 1, c.containersChange);

        auto text
            = static_cast<CFMutableStringRef>(const_cast<void*>(CFDictionaryGetValue(root, CFSTR("ascii"))));
        const CFIndex length = CFStringGetLength(text);
        CFStringAppendCString(text, "!", kCFStringEncodingUTF8);
        EXPECT_EQ(CFStringGetLength(text) == length + 1, c.leavesChange);
        auto data
            = static_cast<CFMutableDataRef>(const_cast<void*>(CFDictionaryGetValue(root, CFSTR("data"))));
        // Data is probed without changing it: a writable pointer is expected just when leaves are
        // mutable.
        EXPECT_EQ(CFDataGetMutableBytePtr(data) != nullptr, c.leavesChange);
    }
}

TEST(CFPropertyList, ValidityFollowsWhatTheFormatsCanHold)
{
    // The array retains itself through its callbacks, so releasing it once would never free it. It
    // has to be emptied before the release at the end of the test.
    CFMutableArrayRef selfContaining = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(selfContaining, selfContaining);
    CFMutableArrayRef deep = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Each new array retains the previous one, so dropping our own reference leaves the outermost
    // array as sole owner of the chain. One release at the end then frees all the levels.
    for (int i = 0; i < 600; ++i) {
        CFMutableArrayRef outer = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(outer, deep);
        CFRelease(deep);
        deep = outer;
    }
    SInt32 one = 1;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    const void* numberKey[] = { number };
    const void* value[] = { kCFBooleanTrue };
    CFDictionaryRef numberKeyed = CFDictionaryCreate(
        nullptr, numberKey, value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFUUIDRef uuid = CFUUIDCreate(nullptr);
    const void* uuidItem[] = { uuid };
    CFArrayRef withUUID = CFArrayCreate(nullptr, uuidItem, 1, &kCFTypeArrayCallBacks);
    const UniChar withNul[] = { 'a', 0, 'b' };
    CFStringRef nulString = CFStringCreateWithCharacters(nullptr, withNul, 3);
    const UniChar lone[] = { 'a', 0xD800 };
    CFStringRef loneSurrogate = CFStringCreateWithCharacters(nullptr, lone, 2);
    // Absolute time counts seconds from the start of 2001, so 4e9 falls in the year 2127.
    CFDateRef farFuture = CFDateCreate(nullptr, 4e9);
    CFPropertyListRef sample = lwplist::makeSample();
    // Two key objects with one text, possible only without CFEqual callbacks.
    CFStringRef k1 = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
    // Without callbacks the dictionary compares keys by address, so both entries survive although
    // their text is equal. It does not retain them either, so the keys must stay alive while the
    // dictionary is being checked.
    CFStringRef k2 = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
    const void* twinKeys[] = { k1, k2 };
    const void* twinValues[] = { kCFBooleanTrue, kCFBooleanFalse };
    CFDictionaryRef twins = CFDictionaryCreate(nullptr, twinKeys, twinValues, 2, nullptr, nullptr);

    struct Case {
        const char* what;
        CFPropertyListRef plist;
        bool valid;
    } cases[] = {
        { "sample", sample, true },
        { "scalar root", number, true },
        { "NULL", nullptr, false },
        { "array holding itself", selfContaining, false },
        { "nesting 600 deep", deep, false },
        { "number as key", numberKeyed, false },
        { "UUID inside", withUUID, false },
        { "string with NUL", nulString, false },
        { "lone surrogate", loneSurrogate, false },
        { "date past 2069", farFuture, false },
        { "two keys with one text", twins, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CFPropertyListIsValid(c.plist, kCFPropertyListXMLFormat_v1_0), c.valid);
        EXPECT_EQ(CFPropertyListIsValid(c.plist, kCFPropertyListBinaryFormat_v1_0), c.valid);
        CFErrorRef error = nullptr;
        // Writing must agree with the validity answer: a valid list gives data and no error, an
        // invalid one gives an error and no data. Both results are owned at once, so nothing leaks
        // if an expectation fails.
        const CFScoped<CFDataRef> data(
            CFPropertyListCreateData(nullptr, c.plist, kCFPropertyListBinaryFormat_v1_0, 0, &error));
        const CFScoped<CFErrorRef> owned(error);
        EXPECT_EQ(bool(data), c.valid);
        EXPECT_EQ(bool(owned), !c.valid);
        if (owned) {
            EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainCocoa));
            EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteStreamError);
        }
    }
    // OpenStep is refused even for the valid sample, because it is not a format that can be
    // written.
    EXPECT_FALSE(CFPropertyListIsValid(sample, kCFPropertyListOpenStepFormat));
    EXPECT_EQ(CFPropertyListCreateData(nullptr, sample, kCFPropertyListOpenStepFormat, 0, nullptr), nullptr);

    CFArrayRemoveAllValues(selfContaining); // break the cycle so it can be freed
    for (CFTypeRef o :
        { CFTypeRef(selfContaining), CFTypeRef(deep), CFTypeRef(number), CFTypeRef(numberKeyed),
            CFTypeRef(uuid), CFTypeRef(withUUID), CFTypeRef(nulString), CFTypeRef(loneSurrogate),
            CFTypeRef(farFuture), CFTypeRef(sample), CFTypeRef(k1), CFTypeRef(k2), CFTypeRef(twins) })
        CFRelease(o);
}

TEST(CFPropertyList, IntegersPastSInt64ReadAsNearestRealNotWrapped)
{
    // The float flag carries the test at the boundary. As doubles, 9223372036854775807 and
    // 9223372036854775808 are both 2^63, so the value column cannot tell them apart. A wrapped
    // 18446744073709551615 would show up as -1 instead of 2^64.
    struct Case {
        const char* xml;
        bool isFloat;
        double value;
    } cases[] = {
        { "<integer>18446744073709551615</integer>", true, 18446744073709551615.0 },
        { "<integer>9223372036854775808</integer>", true, 9223372036854775808.0 },
        { "<integer>9223372036854775807</integer>", false, 9223372036854775807.0 },
        { "<integer>-1</integer>", false, -1 },
        { "<integer>-9223372036854775808</integer>", false, -9223372036854775808.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Plist owned = readBytes(std::string("<plist version=\"1.0\">") + c.xml + "</plist>");
        auto n = static_cast<CFNumberRef>(owned.get());
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(CFNumberIsFloatType(n), c.isFloat);
        double value = 0;
        CFNumberGetValue(n, kCFNumberFloat64Type, &value);
        EXPECT_EQ(value, c.value);
    }
}

TEST(CFPropertyList, XMLWithAByteOrderMarkReads)
{
    // The three mark bytes stand before the XML declaration and must be skipped. The character
    // reference lies above U+FFFF, so it has to become a surrogate pair to equal the same
    // character given as UTF-8 below.
    Plist text = readBytes("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                           "<string>&#x1F3B5; caf\xC3\xA9</string></plist>");
    ASSERT_TRUE(text);
    EXPECT_TRUE(CFEqual(text.get(), CFSTR("\xF0\x9F\x8E\xB5 caf\xC3\xA9")));
}

TEST(CFPropertyList, TheOlderXMLCallsStillWork)
{
    Plist sample(lwplist::makeSample());
    CFScoped<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, sample.get()));
    ASSERT_TRUE(xml);
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(bytesOf(xml.get()).rfind("<?xml", 0), 0u);
    CFStringRef error = nullptr;
    Plist back(CFPropertyListCreateFromXMLData(nullptr, xml.get(), kCFPropertyListImmutable, &error));
    ASSERT_TRUE(back);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(CFEqual(back.get(), sample.get()));

    // The dictionary is never closed and its key has no value. In these calls the error is a
    // string, not a CFError, and the test owns it.
    CFScoped<CFDataRef> junk(dataOf("<plist><dict><key>a</key></plist>"));
    EXPECT_FALSE(
        Plist(CFPropertyListCreateFromXMLData(nullptr, junk.get(), kCFPropertyListImmutable, &error)));
    CFScoped<CFStringRef> errorText(error);
    ASSERT_TRUE(errorText);
    EXPECT_GT(CFStringGetLength(errorText.get()), 0);
}

TEST(CFPropertyList, BadInputAnswersNullWithAnError)
{
    // Far more levels than a reader that recurses once per element could be expected to survive on
    // the stack, so the refusal has to come from a depth limit.
    std::string deepXML = "<plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i)
        deepXML += "<array>";
    for (int i = 0; i < 100000; ++i)
        deepXML += "</array>";
    deepXML += "</plist>";

    // Nested arrays in binary, each referring to the next: 2000 levels.
    std::string deepBinary = "bplist00";
    {
        // Two-byte references for this one.
        std::vector<uint64_t> offsets;
        // Level i is a one-item array (0xA1) naming object i + 1, and the last is an empty array
        // (0xA0). Numbers up to 1999 do not fit in one byte, hence the wider references.
        for (int i = 0; i < 2000; ++i) {
            offsets.push_back(deepBinary.size());
            if (i + 1 < 2000)
                deepBinary += bytes({ 0xA1, (i + 1) >> 8, (i + 1) & 0xFF });
            else
                deepBinary += bytes({ 0xA0 });
        }
        const uint64_t table = deepBinary.size();
        for (uint64_t off : offsets)
            deepBinary += bytes({ int(off >> 16) & 0xFF, int(off >> 8) & 0xFF, int(off & 0xFF) });
        // The trailer is spelled out here because the widths differ from those of the shared
        // helper: three-byte offsets and two-byte references. The count 2000 becomes 0x07 0xD0,
        // the root is object 0, and the table starts at 8 + 1999 * 3 + 1 = 6006.
        deepBinary += std::string(6, '\0') + bytes({ 3, 2 }) + std::string(6, '\0')
            + bytes({ 2000 >> 8, 2000 & 0xFF }) + std::string(8, '\0') + std::string(4, '\0')
            + bytes({ int(table >> 24) & 0xFF, int(table >> 16) & 0xFF, int(table >> 8) & 0xFF,
                int(table & 0xFF) });
    }
    // 22 levels, each an array with the next level twice: 2^23 objects once expanded, past the
    // limit yet small enough that a broken check fails the test rather than the machine.
    std::vector<std::string> laughs;
    // Level i appears at 2^i places once expanded, so the 22 arrays stand for 2^22 - 1 objects and
    // the final boolean for another 2^22.
    for (int i = 0; i < 22; ++i)
        laughs.push_back(bytes({ 0xA2, i + 1, i + 1 }));
    laughs.push_back(bytes({ 0x09 }));

    // Kept as an array so that its size is known. Building a string from a plain pointer would
    // stop at the NUL and test merely a cut-off document.
    const char nulKey[] = "<plist version=\"1.0\"><dict><key>a\0b</key><true/></dict></plist>";

    // Several binary cases are one wrong number in an otherwise sound file. With a single object,
    // 0xA1 followed by 0 makes the root its own item, while 0xA1 followed by 5 names an object
    // that does not exist. The text case claims 127 characters and supplies one. The huge array
    // count is 2^63 - 1, so adding a position to it would overflow a signed 64-bit value.
    struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        { "empty", "" },
        { "text", "hello" },
        { "OpenStep", "{ key = value; }" },
        { "unclosed XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>" },
        { "XML with a NUL byte in a key", std::string(nulKey, sizeof nulKey - 1) },
        { "XML with a character reference to NUL",
            "<plist version=\"1.0\"><dict><key>a&#0;</key><true/></dict></plist>" },
        { "XML string not UTF-8", "<plist version=\"1.0\"><string>\xC3\x28</string></plist>" },
        { "XML nested 100000 deep", deepXML },
        { "binary nested 2000 deep", deepBinary },
        { "binary header only", "bplist00" },
        { "binary unknown version", "bplist17" + std::string(40, '\0') },
        { "binary array holding itself", bplist({ bytes({ 0xA1, 0 }) }) },
        { "binary reference out of range", bplist({ bytes({ 0xA1, 5 }) }) },
        { "binary root out of range", bplist({ bytes({ 0x09 }) }, 3) },
        { "binary object count beyond the table", bplist({ bytes({ 0x09 }) }, 0, 1000000) },
        { "binary table past the end", bplist({ bytes({ 0x09 }) }, 0, 0, 100) },
        { "binary array count past the end",
            bplist({ bytes({ 0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }) }) },
        { "binary expands to 2^23 objects", bplist(laughs) },
        { "binary data of 16 KB shared 1000 times", sharedData(1000, 16 * 1024) },
        { "binary array of 2^16 paths to one number, 153 bytes", bplist([] {
             // Sixteen doubling levels end in one integer, giving 2^16 - 1 arrays and 2^16 uses of
             // the number. A file this small is refused for its expanded size although no single
             // object is large.
             std::vector<std::string> levels;
             for (int i = 0; i < 16; ++i)
                 levels.push_back(bytes({ 0xA2, i + 1, i + 1 }));
             levels.push_back(bytes({ 0x10, 1 }));
             return levels;
         }()) },
        { "binary data of 64 KB shared 30000 times (2 GB)", sharedData(30000, 64 * 1024) },
        { "binary text running past the objects", bplist({ bytes({ 0x5F, 0x10, 0x7F, 'a' }) }) },
        { "binary UID", bplist({ bytes({ 0x80, 0x05 }) }) },
        { "binary dictionary with a number key",
            bplist({ bytes({ 0xD1, 1, 2 }), bytes({ 0x10, 1 }), bytes({ 0x09 }) }) },
        { "binary key holding a NUL",
            bplist({ bytes({ 0xD1, 1, 2 }), bytes({ 0x53, 'a', 0, 'b' }), bytes({ 0x09 }) }) },
        { "binary UTF-16 key holding a NUL",
            bplist({ bytes({ 0xD1, 1, 2 }), bytes({ 0x61, 0, 0 }), bytes({ 0x09 }) }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFErrorRef error = nullptr;
        EXPECT_FALSE(readBytes(c.input, kCFPropertyListImmutable, &error));
        // Ownership is taken before the assertions, since a failed ASSERT leaves the test at once
        // and would otherwise leak the error.
        CFScoped<CFErrorRef> owned(error);
        ASSERT_TRUE(owned);
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainCocoa));
        EXPECT_GT(CFStringGetLength(CFScoped<CFStringRef>(CFErrorCopyDescription(error)).get()), 0);
    }
    // A NULL input is answered with NULL as well, even when the caller passes no place for an
    // error.
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(CFPropertyList, TruncatedOrDamagedFilesNeverCrash)
{
    const Plist sample(lwplist::makeSample());
    for (CFPropertyListFormat format : { kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0 }) {
        SCOPED_TRACE(format);
        const std::string good = written(sample.get(), format);
        // Results are dropped because a cut file may legitimately read or fail; the point is that
        // the call returns. XML is sampled at every seventh length, while binary is cut at each
        // possible one.
        for (size_t length = 0; length < good.size();
             length += (format == kCFPropertyListXMLFormat_v1_0 ? 7 : 1))
            readBytes(good.substr(0, length));
        // Each byte set to a few telling values: the damaged file either reads or answers NULL.
        size_t readable = 0;
        for (size_t at = 0; at < good.size(); at += (format == kCFPropertyListXMLFormat_v1_0 ? 5 : 1)) {
            // The last value flips the lowest bit, which turns a marker or a length into its
            // neighbour: 0x51 becomes 0x50.
            for (int value : { 0x00, 0xFF, 0x7F, good[at] ^ 0x01 }) {
                // A fresh copy for each value keeps the damage to one byte at a time.
                std::string damaged = good;
                damaged[at] = char(value);
                if (readBytes(damaged))
                    ++readable;
            }
        }
        EXPECT_GT(readable, 0u); // some damage (inside data bytes) still reads
    }
}

TEST(CFPropertyList, SharedObjectsCountAtEveryReferenceAgainstTheBound)
{
    // Each reference materialises the object's cost and its bytes again. With 8 KB of data the
    // 1 MiB floor of the bound decides; with 64 KB, 64 times the file's size does.
    for (const uint32_t dataBytes : { 8u * 1024, 64u * 1024 }) {
        SCOPED_TRACE(dataBytes);
        // The array is charged once, and each reference pays the object cost plus the full data
        // again, although the file stores the data once.
        auto materialised
            = [&](int n) { return plistio::kObjectCost + n * (plistio::kObjectCost + dataBytes); };
        int most = 1;
        // Finds the largest count that still fits. One more reference adds a byte to the file, and
        // so at most 64 to the bound, but adds more than dataBytes to the cost, so the loop must
        // end.
        while (
            materialised(most + 1) <= plistio::maxMaterialisedBytes(sharedData(most + 1, dataBytes).size()))
            ++most;
        const std::string fits = sharedData(most, dataBytes);
        const std::string over = sharedData(most + 1, dataBytes);
        // Confirms that each size tests its own side of the bound. The 8 KB file has 8246 bytes
        // plus one per reference, and 64 times that is about half of 1 MiB. The 64 KB file starts
        // at 65590 bytes, which gives about 4 MiB.
        EXPECT_EQ(plistio::maxMaterialisedBytes(over.size()) == plistio::kMinMaterialisedBytes,
            dataBytes == 8u * 1024);

        // The parser is called directly because its running total is not visible through the CF
        // calls. The total must match the formula exactly, otherwise the limit found above would
        // not be the real edge.
        const plistio::ParseResult parsed = plistio::parse(fits.data(), fits.size());
        ASSERT_TRUE(parsed.root) << parsed.error;
        EXPECT_EQ(parsed.materialisedBytes, materialised(most));
        const Plist array = readBytes(fits);
        ASSERT_TRUE(array);
        const auto items = static_cast<CFArrayRef>(array.get());
        EXPECT_EQ(CFArrayGetCount(items), most);
        EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(CFArrayGetValueAtIndex(items, most - 1))),
            CFIndex(dataBytes));

        CFErrorRef error = nullptr;
        // Opened after the oversized input has been built, so that making the string does not
        // count towards the limit below.
        lwtest::AllocationScope allocations;
        EXPECT_FALSE(readBytes(over, kCFPropertyListImmutable, &error));
        EXPECT_LT(allocations.count(), 100u); // refused before anything is copied
        CFScoped<CFErrorRef> owned(error);
        ASSERT_TRUE(owned);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
    }
}
