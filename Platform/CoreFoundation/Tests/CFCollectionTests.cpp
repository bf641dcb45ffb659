/*
 * Exercises arrays, dictionaries, data and dates through their public C functions, checking
 * contents, reference counts and refused edits. Small helpers turn objects into plain C++ values
 * so that whole results can be compared at once. Retain counts are compared with exact numbers, so
 * each test must balance its own references as well as the container's. Table-driven tests run
 * their edits either on one object, where every row depends on the rows before it, or on a fresh
 * object for each row.
 */
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

// The caller owns the result and must release it, even after adding it to a container that retains
// it.
CFNumberRef number(SInt64 v)
{
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}

// Starts from a number no test uses, so a read that writes nothing shows up as a wrong value.
SInt64 intOf(const void* n)
{
    SInt64 v = -999;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v);
    return v;
}

// Works only for arrays whose elements are CFNumbers, since every element is cast without a check.
std::vector<SInt64> contents(CFArrayRef a)
{
    std::vector<SInt64> out;
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
        out.push_back(intOf(CFArrayGetValueAtIndex(a, i)));
    return out;
}

// The caller owns the result, unlike a CFSTR constant, so its retain count can be tested.
CFStringRef str(const char* text)
{
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// The zeroed buffer reads as "" if nothing is written to it.
std::string text(const void* s)
{
    char buffer[256] = {};
    CFStringGetCString(static_cast<CFStringRef>(s), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// Copies the bytes, so the result stays valid after later edits to the data object.
std::vector<UInt8> bytesOf(CFDataRef d)
{
    const UInt8* p = CFDataGetBytePtr(d);
    return std::vector<UInt8>(p, p + CFDataGetLength(d));
}

// Callbacks that count what the container does with plain (non-CF) pointers.
int g_retains = 0;
int g_releases = 0;
// The container stores what this returns, so it must hand back the same pointer for the address
// checks to hold.
const void* countingRetain(CFAllocatorRef, const void* v)
{
    ++g_retains;
    return v;
}
void countingRelease(CFAllocatorRef, const void*)
{
    ++g_releases;
}

} // namespace

// ---- Arrays

TEST(CFArray, TypeCallbacksRetainWhatTheArrayHolds)
{
    // One reference from creation; the two appends below bring it to 3, since a value held twice
    // is retained twice.
    CFNumberRef n = number(7);
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, n);
    CFArrayAppendValue(a, n);
    EXPECT_EQ(CFGetRetainCount(n), 3);
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_EQ(CFGetRetainCount(n), 2);
    // The copy takes its own reference to the element, so the count goes from 2 to 3.
    CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
    EXPECT_EQ(CFGetRetainCount(n), 3);
    // Setting the value a slot already holds must not free it on the way.
    CFArraySetValueAtIndex(a, 0, n);
    // The test, the array and the copy hold one reference each, so a balanced set leaves 3.
    EXPECT_EQ(CFGetRetainCount(n), 3);
    CFRelease(a);
    CFRelease(copy);
    // Only the test's own reference is left once both arrays have gone.
    EXPECT_EQ(CFGetRetainCount(n), 1);
    CFRelease(n);
}

TEST(CFArray, NullCallbacksKeepBarePointersComparedByAddress)
{
    CFNumberRef one = number(1);
    // Equal to the first number but a separate object, which is what tells comparison by address
    // from comparison by value.
    CFNumberRef otherOne = number(1);
    const void* values[] = { one };
    CFArrayRef bare = CFArrayCreate(nullptr, values, 1, nullptr);
    CFArrayRef typed = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFGetRetainCount(one), 2); // only the typed array retained
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(bare, CFRangeMake(0, 1), otherOne), kCFNotFound);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(bare, CFRangeMake(0, 1), one), 0);
    EXPECT_TRUE(CFArrayContainsValue(typed, CFRangeMake(0, 1), otherOne));
    CFRelease(bare);
    // The bare array never retained its element, so destroying it must not release one.
    EXPECT_EQ(CFGetRetainCount(one), 2);
    CFRelease(typed);
    EXPECT_EQ(CFGetRetainCount(one), 1);

    // The counters are shared with the dictionary test, so each user starts them from zero.
    g_retains = g_releases = 0;
    // The last two callbacks, for description and equality, are null; only retain and release are
    // supplied.
    const CFArrayCallBacks counting = { 0, countingRetain, countingRelease, nullptr, nullptr };
    int x = 0, y = 0;
    CFMutableArrayRef custom = CFArrayCreateMutable(nullptr, 0, &counting);
    CFArrayAppendValue(custom, &x);
    CFArrayAppendValue(custom, &y);
    // Replaces x with y: two appends and this set make three retains, and dropping x makes one
    // release.
    CFArraySetValueAtIndex(custom, 0, &y);
    EXPECT_EQ(g_retains, 3);
    EXPECT_EQ(g_releases, 1);
    CFRelease(custom);
    // The destroyed array releases its two remaining slots, both holding y: 1 + 2 = 3.
    EXPECT_EQ(g_releases, 3);
    CFRelease(one);
    CFRelease(otherOne);
}

// The rows run in order on one array, so each expected list is the starting point of the next row.
// Moving or removing a row changes all the later expectations.
TEST(CFArray, EditsLandWhereAsked)
{
    // The test keeps its own reference to each number until the end, so a number that leaves the
    // array stays usable by later rows.
    std::vector<CFNumberRef> n;
    for (int i = 0; i < 6; ++i)
        n.push_back(number(i));
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    struct Step {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture; the numbers are passed in
        // instead.
        void (*apply)(CFMutableArrayRef, const std::vector<CFNumberRef>&);
        std::vector<SInt64> expected;
    } steps[] = {
        { "append",
            [](CFMutableArrayRef a, const auto& n) {
                CFArrayAppendValue(a, n[1]);
                CFArrayAppendValue(a, n[2]);
            },
            { 1, 2 } },
        { "insert at front",
            [](CFMutableArrayRef a, const auto& n) { CFArrayInsertValueAtIndex(a, 0, n[0]); }, { 0, 1, 2 } },
        { "insert at end", [](CFMutableArrayRef a, const auto& n) { CFArrayInsertValueAtIndex(a, 3, n[3]); },
            { 0, 1, 2, 3 } },
        { "set at count appends",
            [](CFMutableArrayRef a, const auto& n) { CFArraySetValueAtIndex(a, 4, n[4]); },
            { 0, 1, 2, 3, 4 } },
        { "set replaces", [](CFMutableArrayRef a, const auto& n) { CFArraySetValueAtIndex(a, 1, n[5]); },
            { 0, 5, 2, 3, 4 } },
        { "exchange", [](CFMutableArrayRef a, const auto&) { CFArrayExchangeValuesAtIndices(a, 0, 4); },
            { 4, 5, 2, 3, 0 } },
        { "remove", [](CFMutableArrayRef a, const auto&) { CFArrayRemoveValueAtIndex(a, 2); },
            { 4, 5, 3, 0 } },
        { "append own range",
            [](CFMutableArrayRef a, const auto&) { CFArrayAppendArray(a, a, CFRangeMake(1, 2)); },
            { 4, 5, 3, 0, 5, 3 } },
        { "out of range is refused",
            [](CFMutableArrayRef a, const auto& n) {
                // The array has six elements here. Inserting at 6 would be allowed, so 7 is the
                // first bad insert position; for removing and exchanging, 6 is already out of
                // range. The last call asks for elements 5 and 6, and only 5 exists.
                CFArrayInsertValueAtIndex(a, 7, n[0]);
                CFArraySetValueAtIndex(a, -1, n[0]);
                CFArrayRemoveValueAtIndex(a, 6);
                CFArrayExchangeValuesAtIndices(a, 0, 6);
                CFArrayAppendArray(a, a, CFRangeMake(5, 2));
            },
            { 4, 5, 3, 0, 5, 3 } },
        { "sort a range",
            [](CFMutableArrayRef a, const auto&) {
                // Covers indices 1 to 4, so 5, 3, 0, 5 becomes 0, 3, 5, 5 while the 4 before the
                // range and the 3 after it stay put.
                CFArraySortValues(
                    a, CFRangeMake(1, 4), reinterpret_cast<CFComparatorFunction>(CFNumberCompare), nullptr);
            },
            { 4, 0, 3, 5, 5, 3 } },
        { "remove all", [](CFMutableArrayRef a, const auto&) { CFArrayRemoveAllValues(a); }, {} },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.apply(a, n);
        EXPECT_EQ(contents(a), s.expected);
    }
    CFRelease(a);
    for (CFNumberRef x : n) {
        // A count of 1 for every number shows that all the edits above, refused ones included,
        // balanced their retains and releases.
        EXPECT_EQ(CFGetRetainCount(x), 1);
        CFRelease(x);
    }
}

TEST(CFArray, SortIsStable)
{
    // Sort by tens only: items with equal tens keep their order.
    const SInt64 input[] = { 31, 10, 32, 11, 20, 33, 12 };
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (SInt64 v : input) {
        CFNumberRef x = number(v);
        CFArrayAppendValue(a, x);
        // The array holds its own reference, so the test's can go at once.
        CFRelease(x);
    }
    CFArraySortValues(
        a, CFRangeMake(0, CFArrayGetCount(a)),
        [](const void* x, const void* y, void*) -> CFComparisonResult {
            // 31, 32 and 33 all give 3 and compare as equal. Ties enter in rising order, so
            // keeping that order makes the expected list look fully sorted.
            const SInt64 tx = intOf(x) / 10, ty = intOf(y) / 10;
            return tx < ty ? kCFCompareLessThan : tx > ty ? kCFCompareGreaterThan : kCFCompareEqualTo;
        },
        nullptr);
    EXPECT_EQ(contents(a), (std::vector<SInt64> { 10, 11, 12, 20, 31, 32, 33 }));
    CFRelease(a);
}

TEST(CFArray, ImmutableAndFullArraysRefuseChanges)
{
    CFNumberRef x = number(1);
    const void* values[] = { x };
    CFArrayRef fixed = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    // The cast gets past the compiler only; the object itself must know that it is immutable and
    // ignore the calls.
    auto* cheat = const_cast<CFMutableArrayRef>(fixed);
    CFArrayAppendValue(cheat, x);
    CFArrayRemoveAllValues(cheat);
    EXPECT_EQ(CFArrayGetCount(fixed), 1);

    // A capacity other than 0 is a hard limit here, so the third append below is dropped.
    CFMutableArrayRef small = CFArrayCreateMutable(nullptr, 2, &kCFTypeArrayCallBacks);
    for (int i = 0; i < 3; ++i)
        CFArrayAppendValue(small, x);
    EXPECT_EQ(CFArrayGetCount(small), 2);
    // A capacity of 1 cannot hold the two elements, so no copy is made at all.
    EXPECT_EQ(CFArrayCreateMutableCopy(nullptr, 1, small), nullptr);
    // Capacity 0 means no limit, and the source's limit of 2 is not carried over.
    CFMutableArrayRef roomy = CFArrayCreateMutableCopy(nullptr, 0, small);
    CFArrayAppendValue(roomy, x);
    EXPECT_EQ(CFArrayGetCount(roomy), 3);
    EXPECT_EQ(CFArrayGetCount(small), 2);

    // Index 2 equals the count, the first position past the end; bad indices give null.
    EXPECT_EQ(CFArrayGetValueAtIndex(small, 2), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(small, -1), nullptr);
    EXPECT_EQ(CFArrayGetCount(nullptr), 0);
    for (CFTypeRef o : { CFTypeRef(fixed), CFTypeRef(small), CFTypeRef(roomy) })
        CFRelease(o);
    // Every array has gone, so a count above 1 would mean that a refused append had still retained
    // the number.
    EXPECT_EQ(CFGetRetainCount(x), 1);
    CFRelease(x);
}

TEST(CFArray, ReadingARangeAndApplyingAFunction)
{
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int i = 0; i < 5; ++i) {
        CFNumberRef x = number(i * 10);
        CFArrayAppendValue(a, x);
        CFRelease(x);
    }
    // The pointers read into this array are not retained, so they are good only while the array
    // holds the numbers.
    const void* got[3] = {};
    CFArrayGetValues(a, CFRangeMake(2, 3), got);
    EXPECT_EQ(intOf(got[0]), 20);
    EXPECT_EQ(intOf(got[2]), 40);
    const void* untouched[2] = { nullptr, nullptr };
    // Element 4 exists but 5 does not. The whole request is refused, so even the first slot stays
    // null.
    CFArrayGetValues(a, CFRangeMake(4, 2), untouched); // past the end: refused
    EXPECT_EQ(untouched[0], nullptr);

    std::vector<SInt64> seen;
    // The context pointer carries the result vector, because a function pointer cannot capture it.
    CFArrayApplyFunction(
        a, CFRangeMake(1, 3),
        [](const void* v, void* ctx) { static_cast<std::vector<SInt64>*>(ctx)->push_back(intOf(v)); }, &seen);
    EXPECT_EQ(seen, (std::vector<SInt64> { 10, 20, 30 }));

    CFNumberRef twenty = number(20);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 5), twenty), 2);
    // The range covers only 30 and 40, so the 20 at index 2 is not seen.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(3, 2), twenty), kCFNotFound);
    CFRelease(twenty);

    CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
    // A mutable and an immutable array with the same elements are equal.
    EXPECT_TRUE(CFEqual(copy, a));
    // Changes only the original; the copy keeps all five elements, so the two now differ.
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_FALSE(CFEqual(copy, a));
    CFRelease(copy);
    CFRelease(a);
}

// ---- Dictionaries

TEST(CFDictionary, TypeCallbacksMatchKeysByValue)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = str("tempo");
    CFNumberRef value = number(120);
    CFDictionarySetValue(d, key, value);
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    // The constant is another object with the same text, so finding the value shows that keys are
    // matched by content.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("tempo")), value);

    // 1 and 1.0 are one key: equal numbers hash alike.
    CFNumberRef one = number(1);
    double oneDouble = 1.0;
    CFNumberRef oneReal = CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneDouble);
    // The dictionary now holds two entries, the tempo and the number 1.
    CFDictionarySetValue(d, one, value);
    EXPECT_TRUE(CFDictionaryContainsKey(d, oneReal));
    // Removing with the real number takes out the entry stored under the integer, which leaves the
    // tempo alone.
    CFDictionaryRemoveValue(d, oneReal);
    EXPECT_EQ(CFDictionaryGetCount(d), 1);

    CFDictionaryRemoveValue(d, CFSTR("tempo"));
    // Removal gives back the references to both key and value.
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(value), 1);
    for (CFTypeRef o : { CFTypeRef(d), CFTypeRef(key), CFTypeRef(value), CFTypeRef(one), CFTypeRef(oneReal) })
        CFRelease(o);
}

TEST(CFDictionary, NullCallbacksKeepBarePointers)
{
    // Without callbacks, keys and values are just pointer-sized words. Small integers such as 42
    // are stored below, so any attempt to retain, hash or compare them as objects would read an
    // invalid address.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    CFStringRef a = str("k");
    CFStringRef b = str("k");
    CFDictionarySetValue(d, a, reinterpret_cast<const void*>(uintptr_t(1)));
    CFDictionarySetValue(
        d, reinterpret_cast<const void*>(uintptr_t(42)), reinterpret_cast<const void*>(uintptr_t(2)));
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_FALSE(CFDictionaryContainsKey(d, b)); // same text, another object
    EXPECT_EQ(CFDictionaryGetValue(d, a), reinterpret_cast<const void*>(uintptr_t(1)));
    EXPECT_EQ(CFDictionaryGetValue(d, reinterpret_cast<const void*>(uintptr_t(42))),
        reinterpret_cast<const void*>(uintptr_t(2)));
    EXPECT_TRUE(CFDictionaryContainsValue(d, reinterpret_cast<const void*>(uintptr_t(2))));
    CFRelease(d);
    // Still 1 after the dictionary has gone: it took no reference and releases none.
    EXPECT_EQ(CFGetRetainCount(a), 1);
    CFRelease(a);
    CFRelease(b);

    g_retains = g_releases = 0;
    // Equality and hash are null as well, so the key is matched by its address.
    const CFDictionaryKeyCallBacks keys = { 0, countingRetain, countingRelease, nullptr, nullptr, nullptr };
    const CFDictionaryValueCallBacks values = { 0, countingRetain, countingRelease, nullptr, nullptr };
    int k = 0, v1 = 0, v2 = 0;
    CFMutableDictionaryRef counted = CFDictionaryCreateMutable(nullptr, 0, &keys, &values);
    CFDictionarySetValue(counted, &k, &v1);
    // The retains are the key, v1 and v2, three in all, and the only release is v1. Destroying the
    // dictionary then releases the key and v2, which makes three.
    CFDictionarySetValue(counted, &k, &v2); // the key is kept, the old value released
    EXPECT_EQ(g_retains, 3);
    EXPECT_EQ(g_releases, 1);
    CFRelease(counted);
    EXPECT_EQ(g_releases, 3);
}

TEST(CFDictionary, AddSetAndReplaceDifferOnlyInWhatTheyOverwrite)
{
    struct Case {
        const char* what;
        // The three functions have the same signature, so one pointer type serves every row.
        void (*call)(CFMutableDictionaryRef, const void*, const void*);
        bool keyPresent;
        bool expectNewValue;
    } cases[] = {
        { "add to absent key", CFDictionaryAddValue, false, true },
        { "add to present key keeps old", CFDictionaryAddValue, true, false },
        { "set absent", CFDictionarySetValue, false, true },
        { "set present", CFDictionarySetValue, true, true },
        { "replace absent adds nothing", CFDictionaryReplaceValue, false, false },
        { "replace present", CFDictionaryReplaceValue, true, true },
    };
    CFNumberRef oldValue = number(1);
    CFNumberRef newValue = number(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        // Only rows that need the key get it beforehand; the dictionary is new for each row, so
        // rows do not affect one another.
        if (c.keyPresent)
            CFDictionarySetValue(d, CFSTR("k"), oldValue);
        c.call(d, CFSTR("k"), newValue);
        const void* got = CFDictionaryGetValue(d, CFSTR("k"));
        // When the new value is not expected, the old one must still be there, or null if the key
        // was absent.
        if (c.expectNewValue)
            EXPECT_EQ(got, newValue);
        else
            EXPECT_EQ(got, c.keyPresent ? oldValue : nullptr);
        CFRelease(d);
    }
    // Each row's dictionary was released inside the loop, so only the test's own references may
    // remain.
    EXPECT_EQ(CFGetRetainCount(oldValue), 1);
    EXPECT_EQ(CFGetRetainCount(newValue), 1);
    CFRelease(oldValue);
    CFRelease(newValue);
}

TEST(CFDictionary, IterationFollowsInsertionOrder)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const char* names[] = { "zeta", "alpha", "mu", "beta" };
    for (SInt64 i = 0; i < 4; ++i) {
        CFStringRef k = str(names[i]);
        CFNumberRef v = number(i);
        CFDictionarySetValue(d, k, v);
        CFRelease(k);
        CFRelease(v);
    }
    CFNumberRef replaced = number(9);
    CFDictionarySetValue(d, CFSTR("alpha"), replaced); // keeps its place
    // Removing forgets the key's place, unlike the overwrite above: zeta, alpha, mu, beta becomes
    // alpha, mu, beta, and adding zeta again puts it last.
    CFDictionaryRemoveValue(d, CFSTR("zeta"));
    CFDictionarySetValue(d, CFSTR("zeta"), replaced); // re-added: goes last
    CFRelease(replaced);

    const void* keys[4];
    const void* values[4];
    // The arrays above have exactly four slots and the copy below is given no size, so a larger
    // count must stop the test first.
    ASSERT_EQ(CFDictionaryGetCount(d), 4);
    CFDictionaryGetKeysAndValues(d, keys, values);
    std::vector<std::string> order;
    for (const void* k : keys)
        order.push_back(text(k));
    EXPECT_EQ(order, (std::vector<std::string> { "alpha", "mu", "beta", "zeta" }));
    // Keys and values share an index: slot 0 is alpha with its replaced value 9, and slot 1 is mu
    // with its original 2.
    EXPECT_EQ(intOf(values[0]), 9);
    EXPECT_EQ(intOf(values[1]), 2);

    std::vector<std::string> applied;
    CFDictionaryApplyFunction(
        d,
        [](const void* k, const void*, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(text(k));
        },
        &applied);
    // Applying a function visits entries in the same order as reading them out.
    EXPECT_EQ(applied, order);
    CFRelease(d);
}

TEST(CFDictionary, CopyStringKeysAreImmuneToLaterEdits)
{
    // These key callbacks copy the string instead of retaining it, so the dictionary's key is
    // separate from the caller's mutable one.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableStringRef key = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCString(key, "name", kCFStringEncodingUTF8);
    CFDictionarySetValue(d, key, kCFBooleanTrue);
    CFStringAppendCString(key, "-changed", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("name")));
    // The caller's string now reads "name-changed", which was never stored.
    EXPECT_FALSE(CFDictionaryContainsKey(d, key));
    // A count of 1 shows that the original was copied, not retained.
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(key);
    CFRelease(d);
}

TEST(CFDictionary, CopiesCompareEqualAndStandAlone)
{
    // The key "a" appears twice on purpose, so three pairs make two entries: "a" with 3 and "b"
    // with 2.
    CFStringRef keys[] = { CFSTR("a"), CFSTR("b"), CFSTR("a") };
    CFNumberRef values[] = { number(1), number(2), number(3) };
    CFDictionaryRef d = CFDictionaryCreate(nullptr, reinterpret_cast<const void**>(keys),
        reinterpret_cast<const void**>(values), 3, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    EXPECT_EQ(intOf(CFDictionaryGetValue(d, CFSTR("a"))), 3); // the last duplicate wins

    CFMutableDictionaryRef m = CFDictionaryCreateMutableCopy(nullptr, 0, d);
    EXPECT_TRUE(CFEqual(m, d));
    // Taking "a" out and adding it again moves it behind "b", so the equality below must ignore
    // order.
    CFDictionaryRemoveValue(m, CFSTR("a"));
    CFDictionarySetValue(m, CFSTR("a"), values[2]); // other order, same contents
    EXPECT_TRUE(CFEqual(m, d));
    // A third entry, which the limited copies below also depend on.
    CFDictionarySetValue(m, CFSTR("c"), values[0]);
    EXPECT_FALSE(CFEqual(m, d));
    EXPECT_EQ(CFDictionaryGetCount(d), 2);

    // Immutable dictionaries and full ones refuse changes.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(d), CFSTR("x"), values[0]);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    // Room for exactly the three entries it starts with, so adding "d" is refused while
    // overwriting "a" needs no new room.
    CFMutableDictionaryRef small = CFDictionaryCreateMutableCopy(nullptr, 3, m);
    CFDictionarySetValue(small, CFSTR("d"), values[0]);
    CFDictionarySetValue(small, CFSTR("a"), values[1]); // replacing still works when full
    EXPECT_EQ(CFDictionaryGetCount(small), 3);
    EXPECT_EQ(intOf(CFDictionaryGetValue(small, CFSTR("a"))), 2);
    // Three entries do not fit a capacity of 2, so there is no copy.
    EXPECT_EQ(CFDictionaryCreateMutableCopy(nullptr, 2, m), nullptr);

    CFDictionaryRemoveAllValues(m);
    EXPECT_EQ(CFDictionaryGetCount(m), 0);
    // The place for the value may be null when only presence matters.
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(m, CFSTR("b"), nullptr));
    for (CFTypeRef o : { CFTypeRef(d), CFTypeRef(m), CFTypeRef(small) })
        CFRelease(o);
    for (CFNumberRef v : values) {
        EXPECT_EQ(CFGetRetainCount(v), 1);
        CFRelease(v);
    }
}

// Removes every third key, 667 of the 2000, then looks up all of them. A removal must neither hide
// a key that stays nor leave a removed one findable.
TEST(CFDictionary, ManyKeysSurviveRemovalsInBetween)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    std::vector<CFNumberRef> keys;
    for (SInt64 i = 0; i < 2000; ++i) {
        // Each number serves as both key and value. The vector keeps its own reference, so a
        // removed key can still be used for the lookup below.
        keys.push_back(number(i));
        CFDictionarySetValue(d, keys.back(), keys.back());
    }
    for (SInt64 i = 0; i < 2000; i += 3)
        CFDictionaryRemoveValue(d, keys[size_t(i)]);
    for (SInt64 i = 0; i < 2000; ++i) {
        const void* v = nullptr;
        const bool present = CFDictionaryGetValueIfPresent(d, keys[size_t(i)], &v);
        // Stops at the first wrong key instead of reporting up to 2000 failures.
        ASSERT_EQ(present, i % 3 != 0) << i;
        if (present) {
            ASSERT_EQ(intOf(v), i);
        }
    }
    CFRelease(d);
    for (CFNumberRef k : keys)
        CFRelease(k);
}

// ---- Data

TEST(CFData, MutableEditsTable)
{
    CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
    const UInt8 abc[] = { 'a', 'b', 'c' };
    // The rows build on one another. Replacing the middle byte of "abc" with "abc" gives "aabcc";
    // replacing the first four of those with "c" gives "cc". The row that appends the object's own
    // bytes passes a pointer into the buffer being grown, so the source must survive a move of
    // that buffer.
    struct Step {
        const char* what;
        void (*apply)(CFMutableDataRef, const UInt8*);
        std::vector<UInt8> expected;
    } steps[] = {
        { "append", [](CFMutableDataRef d, const UInt8* b) { CFDataAppendBytes(d, b, 3); },
            { 'a', 'b', 'c' } },
        { "replace grows",
            [](CFMutableDataRef d, const UInt8* b) { CFDataReplaceBytes(d, CFRangeMake(1, 1), b, 3); },
            { 'a', 'a', 'b', 'c', 'c' } },
        { "replace shrinks",
            [](CFMutableDataRef d, const UInt8* b) { CFDataReplaceBytes(d, CFRangeMake(0, 4), b + 2, 1); },
            { 'c', 'c' } },
        { "increase length zero-fills", [](CFMutableDataRef d, const UInt8*) { CFDataIncreaseLength(d, 2); },
            { 'c', 'c', 0, 0 } },
        { "append own bytes",
            [](CFMutableDataRef d, const UInt8*) { CFDataAppendBytes(d, CFDataGetBytePtr(d), 2); },
            { 'c', 'c', 0, 0, 'c', 'c' } },
        { "delete", [](CFMutableDataRef d, const UInt8*) { CFDataDeleteBytes(d, CFRangeMake(1, 3)); },
            { 'c', 'c', 'c' } },
        { "set length truncates", [](CFMutableDataRef d, const UInt8*) { CFDataSetLength(d, 1); }, { 'c' } },
        { "bad ranges are refused",
            [](CFMutableDataRef d, const UInt8* b) {
                // One byte is left here, so a range starting at 1 with length 1 ends past it. The
                // other calls pass a negative position, length or count, and none may change the
                // data.
                CFDataReplaceBytes(d, CFRangeMake(1, 1), b, 1);
                CFDataDeleteBytes(d, CFRangeMake(-1, 1));
                CFDataSetLength(d, -4);
                CFDataAppendBytes(d, b, -1);
            },
            { 'c' } },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.apply(d, abc);
        EXPECT_EQ(bytesOf(d), s.expected);
    }
    CFRelease(d);
}

TEST(CFData, CopiesOwnershipAndLimits)
{
    UInt8 stackBytes[4] = { 1, 2, 3, 4 };
    // kCFAllocatorNull: the stack buffer must never be freed (ASan would catch it).
    CFDataRef wrapped = CFDataCreateWithBytesNoCopy(nullptr, stackBytes, 4, kCFAllocatorNull);
    // The object uses the caller's buffer directly, so that buffer must outlive it.
    EXPECT_EQ(CFDataGetBytePtr(wrapped), stackBytes);
    CFDataRef copy = CFDataCreateCopy(nullptr, wrapped);
    // Copying moves the bytes into storage of its own, since the wrapped buffer belongs to someone
    // else.
    EXPECT_NE(CFDataGetBytePtr(copy), stackBytes);
    EXPECT_TRUE(CFEqual(copy, wrapped));
    EXPECT_EQ(CFHash(copy), CFHash(wrapped));
    // The write shows through the wrapping object but not in the copy, which still begins with 1.
    stackBytes[0] = 9;
    EXPECT_FALSE(CFEqual(copy, wrapped));
    CFRelease(wrapped);

    // Handed-over malloc'ed bytes are freed with the object (a leak check would notice).
    auto* heap = static_cast<UInt8*>(std::malloc(3));
    std::memcpy(heap, "xyz", 3);
    // Ownership passes to the object, which frees the bytes with the default allocator. They must
    // therefore come from malloc, and the test must not free them.
    CFDataRef owned = CFDataCreateWithBytesNoCopy(nullptr, heap, 3, kCFAllocatorDefault);
    EXPECT_EQ(CFDataGetLength(owned), 3);
    CFRelease(owned);

    // Immutable data has no mutable bytes and refuses edits.
    EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(copy)), nullptr);
    CFDataAppendBytes(const_cast<CFMutableDataRef>(copy), stackBytes, 1);
    EXPECT_EQ(CFDataGetLength(copy), 4);

    // Starts with four bytes and a limit of six: appending two fills it, and one more is refused.
    CFMutableDataRef limited = CFDataCreateMutableCopy(nullptr, 6, copy);
    CFDataAppendBytes(limited, stackBytes, 2);
    CFDataAppendBytes(limited, stackBytes, 1); // would exceed 6
    EXPECT_EQ(CFDataGetLength(limited), 6);
    // The four bytes do not fit a limit of three, so the result is null.
    EXPECT_EQ(CFDataCreateMutableCopy(nullptr, 3, copy), nullptr);
    CFDataGetMutableBytePtr(limited)[0] = 7;
    UInt8 part[2] = {};
    CFDataGetBytes(limited, CFRangeMake(0, 2), part);
    EXPECT_EQ(part[0], 7);
    EXPECT_EQ(part[1], 2);
    // The data is 7, 2, 3, 4, 9, 2 and the range would end at 7, past its six bytes. A partial
    // copy of byte 5 would have put 2 into the first slot, so the 7 shows that nothing was
    // written.
    CFDataGetBytes(limited, CFRangeMake(5, 2), part); // past the end: nothing written
    EXPECT_EQ(part[0], 7);

    CFDataRef empty = CFDataCreate(nullptr, nullptr, 0);
    // Even empty data gives a usable pointer, so callers need not treat length 0 apart.
    EXPECT_NE(CFDataGetBytePtr(empty), nullptr);
    // A null source is accepted only with length 0; asking for five bytes from it fails.
    EXPECT_EQ(CFDataCreate(nullptr, nullptr, 5), nullptr);
    for (CFTypeRef o : { CFTypeRef(copy), CFTypeRef(limited), CFTypeRef(empty) })
        CFRelease(o);
}

// ---- Dates

TEST(CFDate, AbsoluteTimeCountsFrom2001)
{
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    const double unixNow = double(std::time(nullptr));
    // The other clock counts whole seconds and is read a moment later, so the two can differ by
    // about a second; the margin allows for both.
    EXPECT_NEAR(now + kCFAbsoluteTimeIntervalSince1970, unixNow, 2.0);
    // From 1970 to 2001 there are 31 years with 8 leap days: 11323 days of 86400 seconds.
    EXPECT_EQ(kCFAbsoluteTimeIntervalSince1970, 978307200.0);

    CFDateRef a = CFDateCreate(nullptr, 12.5);
    CFDateRef b = CFDateCreate(nullptr, 12.5);
    // Negative times lie before the start of 2001 and are valid; only the sign differs from the
    // other two dates.
    CFDateRef c = CFDateCreate(nullptr, -12.5);
    EXPECT_EQ(CFDateGetAbsoluteTime(a), 12.5);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, c));
    EXPECT_EQ(CFGetTypeID(a), CFDateGetTypeID());
    for (CFTypeRef o : { CFTypeRef(a), CFTypeRef(b), CFTypeRef(c) })
        CFRelease(o);
}
