/*
 * Pins down how numbers convert, report their type, compare and hash, and how booleans differ from
 * numbers. Small helpers create numbers of a chosen width and read back the raw bytes a conversion
 * wrote, so table rows can state expected results as plain doubles. The conversion test checks
 * both the returned exactness flag and the stored value, since a lossy conversion still writes
 * something.
 */
#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFNumber.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{

// Returns a new reference that the caller must release. A type without its own case is given the
// address of the full eight-byte value, which is how a zero of any type can be made: its bytes are
// all zero at every width.
CFNumberRef makeInt(SInt64 v, CFNumberType type = kCFNumberSInt64Type)
{
    // Narrow first so the number really is of the given width.
    switch (type) {
    case kCFNumberSInt8Type: {
        // The pointer handed to CFNumberCreate must address a value of exactly the stated width,
        // hence a local of that type.
        auto n = static_cast<SInt8>(v);
        return CFNumberCreate(nullptr, type, &n);
    }
    case kCFNumberSInt16Type: {
        auto n = static_cast<SInt16>(v);
        return CFNumberCreate(nullptr, type, &n);
    }
    case kCFNumberSInt32Type: {
        auto n = static_cast<SInt32>(v);
        return CFNumberCreate(nullptr, type, &n);
    }
    default:
        return CFNumberCreate(nullptr, type, &v);
    }
}

CFNumberRef makeDouble(double v)
{
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

CFNumberRef makeFloat(float v)
{
    return CFNumberCreate(nullptr, kCFNumberFloat32Type, &v);
}

// What CFNumberGetValue stored, read back at the target's width.
double storedValue(CFNumberType target, const unsigned char* buffer)
{
    // Expects a fixed-width type, not an alias such as kCFNumberCharType; whatever is not listed
    // is read as a double. memcpy reads the bytes without assuming the buffer holds an object of
    // that type.
    switch (target) {
    case kCFNumberSInt8Type: {
        SInt8 v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    case kCFNumberSInt16Type: {
        SInt16 v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    case kCFNumberSInt32Type: {
        SInt32 v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    case kCFNumberSInt64Type: {
        SInt64 v;
        std::memcpy(&v, buffer, sizeof v);
        // Large values round here: SInt64 max, 2^63-1, becomes 2^63. That is why rows which
        // saturate at the top of SInt64 expect two63.
        return static_cast<double>(v);
    }
    case kCFNumberFloat32Type: {
        float v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    default: {
        double v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    }
}

} // namespace

TEST(CFNumber, GetValueAnswersFalseWhenTheConversionLosesInformation)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^63 is exact as a double but one more than SInt64 can hold, while -2^63 just fits. The two
    // rows using these values mark that edge.
    constexpr double two63 = 9223372036854775808.0;
    // Integers that don't fit keep their low bits: 300 - 256 = 44, -129 + 256 = 127, 40000 - 65536
    // = -25536. Doubles going to an integer drop the fraction toward zero, saturate when out of
    // range and turn NaN into 0. Integers going to a float type are inexact once rounding changes
    // them, as with 2^24+1 in Float32.
    struct Case {
        const char* what;
        CFNumberRef number;
        CFNumberType target;
        bool exact;
        double stored; // the value written, even when inexact
    } cases[] = {
        { "int fits in SInt8", makeInt(127, kCFNumberSInt32Type), kCFNumberSInt8Type, true, 127 },
        { "int above SInt8 wraps", makeInt(300, kCFNumberSInt32Type), kCFNumberSInt8Type, false, 44 },
        { "int below SInt8 wraps", makeInt(-129, kCFNumberSInt32Type), kCFNumberSInt8Type, false, 127 },
        { "int above SInt16 wraps", makeInt(40000), kCFNumberSInt16Type, false, -25536 },
        { "2^31 into SInt32 wraps", makeInt(2147483648LL), kCFNumberSInt32Type, false, -2147483648.0 },
        { "SInt8 widens", makeInt(-5, kCFNumberSInt8Type), kCFNumberSInt64Type, true, -5 },
        { "char alias reads SInt8", makeInt(-7, kCFNumberSInt64Type), kCFNumberCharType, true, -7 },
        { "fraction dropped", makeDouble(3.75), kCFNumberSInt32Type, false, 3 },
        { "negative fraction truncates toward zero", makeDouble(-3.75), kCFNumberIntType, false, -3 },
        { "integral double", makeDouble(4.0), kCFNumberShortType, true, 4 },
        { "double above SInt64 saturates", makeDouble(1e20), kCFNumberSInt64Type, false, two63 },
        { "double below SInt32 saturates", makeDouble(-1e20), kCFNumberSInt32Type, false, -2147483648.0 },
        { "-2^63 fits SInt64", makeDouble(-two63), kCFNumberSInt64Type, true, -two63 },
        { "2^63 does not fit SInt64", makeDouble(two63), kCFNumberLongType, false, two63 },
        { "NaN into an integer", makeDouble(nan), kCFNumberSInt32Type, false, 0 },
        { "0.1 loses bits as Float32", makeDouble(0.1), kCFNumberFloat32Type, false, double(0.1f) },
        { "0.5 fits Float32", makeDouble(0.5), kCFNumberFloatType, true, 0.5 },
        { "1e300 overflows Float32", makeDouble(1e300), kCFNumberFloat32Type, false, HUGE_VAL },
        { "Float32 widens exactly", makeFloat(0.1f), kCFNumberFloat64Type, true, double(0.1f) },
        { "2^24+1 rounds in Float32", makeInt(16777217), kCFNumberFloat32Type, false, 16777216 },
        { "2^53+1 rounds in Float64", makeInt(9007199254740993LL), kCFNumberDoubleType, false,
            9007199254740992.0 },
        { "SInt64 max rounds in Float64", makeInt(std::numeric_limits<SInt64>::max()), kCFNumberFloat64Type,
            false, two63 },
        { "SInt64 min is exact in Float64", makeInt(std::numeric_limits<SInt64>::min()), kCFNumberCGFloatType,
            true, -two63 },
        { "CFIndex alias", makeInt(1234), kCFNumberCFIndexType, true, 1234 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table creates all its numbers before the loop starts; each one is handed to a scoped
        // owner in its own iteration.
        const CFScoped<CFNumberRef> number(c.number);
        ASSERT_TRUE(number);
        // Eight bytes hold the widest type, and the alignment suits a double or SInt64.
        alignas(8) unsigned char buffer[8] = {};
        EXPECT_EQ(CFNumberGetValue(c.number, c.target, buffer), c.exact);
        // A throwaway zero of the target type, created only to ask for its fixed-width form. For
        // example, kCFNumberCharType comes back as kCFNumberSInt8Type, which storedValue can
        // handle.
        const CFScoped<CFNumberRef> probe(makeInt(0, c.target));
        EXPECT_EQ(storedValue(CFNumberGetType(probe.get()), buffer), c.stored);
    }
}

// A number created through an alias reports the fixed-width type behind it, not the alias. The
// rows assume a 64-bit platform, where long, CFIndex, NSInteger and CGFloat take eight bytes.
TEST(CFNumber, TypesReportTheirFixedWidthForm)
{
    struct Case {
        CFNumberType created;
        CFNumberType reported;
        CFIndex bytes;
        bool isFloat;
    } cases[] = {
        { kCFNumberSInt8Type, kCFNumberSInt8Type, 1, false },
        { kCFNumberSInt16Type, kCFNumberSInt16Type, 2, false },
        { kCFNumberSInt32Type, kCFNumberSInt32Type, 4, false },
        { kCFNumberSInt64Type, kCFNumberSInt64Type, 8, false },
        { kCFNumberFloat32Type, kCFNumberFloat32Type, 4, true },
        { kCFNumberFloat64Type, kCFNumberFloat64Type, 8, true },
        { kCFNumberCharType, kCFNumberSInt8Type, 1, false },
        { kCFNumberShortType, kCFNumberSInt16Type, 2, false },
        { kCFNumberIntType, kCFNumberSInt32Type, 4, false },
        { kCFNumberLongType, kCFNumberSInt64Type, 8, false },
        { kCFNumberLongLongType, kCFNumberSInt64Type, 8, false },
        { kCFNumberFloatType, kCFNumberFloat32Type, 4, true },
        { kCFNumberDoubleType, kCFNumberFloat64Type, 8, true },
        { kCFNumberCFIndexType, kCFNumberSInt64Type, 8, false },
        { kCFNumberNSIntegerType, kCFNumberSInt64Type, 8, false },
        { kCFNumberCGFloatType, kCFNumberFloat64Type, 8, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        // Zero bytes are a valid value for every type in the table, so one buffer serves all rows.
        alignas(8) unsigned char zero[8] = {};
        const CFScoped<CFNumberRef> owned(CFNumberCreate(nullptr, c.created, zero));
        CFNumberRef n = owned.get();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
        EXPECT_EQ(CFNumberGetType(n), c.reported);
        EXPECT_EQ(CFNumberGetByteSize(n), c.bytes);
        EXPECT_EQ(CFNumberIsFloatType(n), c.isFloat);
    }
    SInt32 v = 1;
    // 0 and 17 lie just outside the defined types, 1 to 16. These and a null value pointer give
    // null, which leaves nothing to release.
    EXPECT_EQ(CFNumberCreate(nullptr, 0, &v), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, 17, &v), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberIntType, nullptr), nullptr);
}

// Equality, hash and order must agree with each other whatever type holds the value, or dictionary
// lookups and sorting would break.
TEST(CFNumber, EqualityAndOrderCompareValuesExactlyAcrossTypes)
{
    CFNumberRef one = makeInt(1, kCFNumberSInt8Type);
    CFNumberRef oneDouble = makeDouble(1.0);
    CFNumberRef oneFloat = makeFloat(1.0f);
    EXPECT_TRUE(CFEqual(one, oneDouble));
    EXPECT_TRUE(CFEqual(oneFloat, oneDouble));
    // Equal values need equal hashes even when one is stored as SInt8 and the other as Float64.
    EXPECT_EQ(CFHash(one), CFHash(oneDouble));
    EXPECT_EQ(CFNumberCompare(one, oneDouble, nullptr), kCFCompareEqualTo);

    // 2^53 + 1 has no double: comparing through double would call them equal.
    CFNumberRef big = makeInt(9007199254740993LL);
    CFNumberRef bigDouble = makeDouble(9007199254740992.0);
    EXPECT_FALSE(CFEqual(big, bigDouble));
    EXPECT_EQ(CFNumberCompare(big, bigDouble, nullptr), kCFCompareGreaterThan);
    // Both argument orders are tried, since the integer and the double take swapped places in the
    // comparison.
    EXPECT_EQ(CFNumberCompare(bigDouble, big, nullptr), kCFCompareLessThan);

    CFNumberRef half = makeDouble(0.5);
    CFNumberRef minusOne = makeInt(-1);
    CFNumberRef nan = makeDouble(std::numeric_limits<double>::quiet_NaN());
    // A second object, so that the NaN equality below can't succeed merely because both pointers
    // are the same.
    CFNumberRef nan2 = makeDouble(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(CFNumberCompare(minusOne, half, nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(half, one, nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(one, half, nullptr), kCFCompareGreaterThan);
    // NaN sorts above every number and equals itself, so sorting stays consistent.
    EXPECT_EQ(CFNumberCompare(nan, big, nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(minusOne, nan, nullptr), kCFCompareLessThan);
    EXPECT_TRUE(CFEqual(nan, nan2));
    // Follows from the two NaNs being equal: they must share a hash as well.
    EXPECT_EQ(CFHash(nan), CFHash(nan2));

    // The casts give the list a single element type, which the braces need because booleans and
    // numbers aside, CFRelease takes a CFTypeRef.
    for (CFTypeRef n : { CFTypeRef(one), CFTypeRef(oneDouble), CFTypeRef(oneFloat), CFTypeRef(big),
             CFTypeRef(bigDouble), CFTypeRef(half), CFTypeRef(minusOne), CFTypeRef(nan), CFTypeRef(nan2) })
        CFRelease(n);
}

TEST(CFBoolean, ConstantsAreImmortalAndATypeOfTheirOwn)
{
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_NE(CFBooleanGetTypeID(), CFNumberGetTypeID());
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));

    // Two releases and one retain would leave an ordinary object's count one lower; for the
    // constant the count must not move and the value must survive.
    const CFIndex before = CFGetRetainCount(kCFBooleanTrue);
    CFRelease(kCFBooleanTrue);
    CFRelease(kCFBooleanTrue);
    CFRetain(kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(kCFBooleanTrue), before);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));

    // A number 1 is not the boolean true.
    const CFScoped<CFNumberRef> one(makeInt(1));
    EXPECT_FALSE(CFEqual(one.get(), kCFBooleanTrue));
    // The cast passes an object of another type on purpose: the answer is false although the
    // number holds 1.
    EXPECT_FALSE(CFBooleanGetValue(reinterpret_cast<CFBooleanRef>(one.get())));
}
