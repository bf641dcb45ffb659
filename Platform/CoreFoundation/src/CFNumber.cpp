/*
 * Implements the boolean constants and numbers that hold either a 64-bit integer or a double.
 * Creation reduces the requested type to one of six fixed-width types and widens the value into
 * the matching field. Reading reduces the target type the same way, converts, and reports whether
 * the value survived unchanged. Comparison, equality and hashing are built to agree with each
 * other across integer and floating types.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFNumber.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

// ---- Booleans

struct __CFBoolean : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFBoolean");
        return id;
    }
    explicit __CFBoolean(bool v)
        : cf::Object(staticTypeID())
        , value(v)
    {
        makeImmortal();
    }
    CFHashCode hash() const override { return value ? 1 : 0; }
    std::string describe() const override { return value ? "true" : "false"; }
    const bool value;
};

namespace
{
// Never freed: the constants must outlive every static destructor that may still use them.
const __CFBoolean& booleanTrue()
{
    static const __CFBoolean* instance = new __CFBoolean(true);
    return *instance;
}
const __CFBoolean& booleanFalse()
{
    static const __CFBoolean* instance = new __CFBoolean(false);
    return *instance;
}
} // namespace

extern "C" {
// Going through the functions builds each instance on first use, so the constants do not depend on
// another file's initialisation order.
const CFBooleanRef kCFBooleanTrue = &booleanTrue();
const CFBooleanRef kCFBooleanFalse = &booleanFalse();

CFTypeID CFBooleanGetTypeID(void)
{
    return __CFBoolean::staticTypeID();
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const __CFBoolean* b = cf::as<__CFBoolean>(boolean);
    // Null gives false as well.
    return b && b->value;
}
}

// ---- Numbers

namespace
{

// The fixed-width type each CFNumberType stands for on x86-64; 0 for an unknown type.
CFNumberType canonicalType(CFNumberType type)
{
    // Creation and reading both pass their type through here, so the later switches have to deal
    // with six types only.
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    default:
        // Callers test for this 0 and refuse the request.
        return 0;
    }
}

// Expects a canonical type; the default then covers the 64-bit integer and the double.
CFIndex byteSize(CFNumberType canonical)
{
    switch (canonical) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    default:
        return 8;
    }
}

bool isFloat(CFNumberType canonical)
{
    return canonical == kCFNumberFloat32Type || canonical == kCFNumberFloat64Type;
}

// The first value above the int64 range. It is exact as a double, whereas the largest int64 is not
// and would round up to it.
constexpr double kTwo63 = 9223372036854775808.0;

// Exact three-way comparison of an integer with a double (NaN sorts above every number).
int compareIntDouble(std::int64_t i, double d)
{
    if (std::isnan(d))
        return -1;
    // Outside the int64 range the answer is already known, and the cast below would be undefined.
    if (d >= kTwo63)
        return -1;
    if (d < -kTwo63)
        return 1;
    // Whole parts are compared as integers and the fraction breaks a tie: 3 against 3.5 gives -1,
    // and -3 against -3.5 gives 1. Converting the integer to double instead would round large
    // ones, so that 2^53 + 1 would look equal to 2^53.
    const double whole = std::trunc(d);
    const auto t = static_cast<std::int64_t>(whole);
    if (i != t)
        return i < t ? -1 : 1;
    const double fraction = d - whole;
    return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

// Two NaNs count as equal and a NaN sorts above numbers, which gives a total order that equal and
// hash can rely on.
int compareDoubles(double a, double b)
{
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : na ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// The value is written even when it does not fit, and the result tells whether it did: 300 read as
// an 8-bit integer stores 44 and returns false. Copying bytes means out need not be aligned.
template <class T> bool intToInt(std::int64_t v, void* out)
{
    const T converted = static_cast<T>(v); // modular, as C does
    std::memcpy(out, &converted, sizeof converted);
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// Truncates toward zero; NaN gives 0 and out-of-range values the nearest limit.
template <class T> bool doubleToInt(double d, void* out)
{
    // The upper bound is tested as -low because that power of two is exact, while the largest
    // 64-bit integer is not. For 8 bits, 127.9 truncates to 127 and is reported as inexact, and
    // 128 is clamped to 127.
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min()); // exact: -2^(n-1)
    T converted;
    bool exact = false;
    const double whole = std::trunc(d);
    if (std::isnan(d))
        converted = 0;
    else if (whole < low)
        converted = std::numeric_limits<T>::min();
    else if (whole >= -low)
        converted = std::numeric_limits<T>::max();
    else {
        converted = static_cast<T>(whole);
        exact = whole == d;
    }
    std::memcpy(out, &converted, sizeof converted);
    return exact;
}

} // namespace

// The type says which of the two value fields counts; the other one is left at 0 by
// CFNumberCreate.
struct __CFNumber : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFNumber");
        return id;
    }
    __CFNumber(CFNumberType canonical, std::int64_t i, double d)
        : cf::Object(staticTypeID())
        , type(canonical)
        , intValue(i)
        , floatValue(d)
    {
    }

    int compare(const __CFNumber& other) const
    {
        const bool fa = isFloat(type);
        const bool fb = isFloat(other.type);
        if (!fa && !fb)
            return intValue < other.intValue ? -1 : intValue > other.intValue ? 1 : 0;
        if (fa && fb)
            return compareDoubles(floatValue, other.floatValue);
        if (!fa)
            return compareIntDouble(intValue, other.floatValue);
        // The helper wants the integer first, so the operands are swapped and the sign turned: 2.5
        // against 2 becomes -(-1), which is 1.
        return -compareIntDouble(other.intValue, floatValue);
    }

    bool equal(const cf::Object& other) const override
    {
        return compare(static_cast<const __CFNumber&>(other)) == 0;
    }

    // Equal values hash alike whatever their type: integral doubles hash as their integer.
    CFHashCode hash() const override
    {
        if (!isFloat(type))
            return static_cast<CFHashCode>(intValue);
        // NaNs with different bit patterns compare equal, so they need one common hash.
        if (std::isnan(floatValue))
            return 0x7ff8;
        // The range test comes before the cast, which would be undefined outside it. Negative zero
        // takes this path and hashes as 0, like the positive zero it equals.
        if (floatValue >= -kTwo63 && floatValue < kTwo63 && std::trunc(floatValue) == floatValue)
            return static_cast<CFHashCode>(static_cast<std::int64_t>(floatValue));
        std::uint64_t bits;
        // What is left has a fraction or lies outside the int64 range, so it cannot equal a stored
        // integer, and equal values have equal bits.
        std::memcpy(&bits, &floatValue, sizeof bits);
        return static_cast<CFHashCode>(bits);
    }

    std::string describe() const override
    {
        char text[64];
        // Seventeen significant digits are enough to read the same double back; 0.1 prints as
        // 0.10000000000000001.
        if (isFloat(type))
            std::snprintf(text, sizeof text, "%.17g", floatValue);
        else
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(intValue));
        return text;
    }

    // The target must be canonical. For the six known types out is written in any case, and false
    // then means that the stored value differs from the number.
    bool getValue(CFNumberType target, void* out) const
    {
        const bool fromFloat = isFloat(type);
        switch (target) {
        case kCFNumberSInt8Type:
            return fromFloat ? doubleToInt<std::int8_t>(floatValue, out)
                             : intToInt<std::int8_t>(intValue, out);
        case kCFNumberSInt16Type:
            return fromFloat ? doubleToInt<std::int16_t>(floatValue, out)
                             : intToInt<std::int16_t>(intValue, out);
        case kCFNumberSInt32Type:
            return fromFloat ? doubleToInt<std::int32_t>(floatValue, out)
                             : intToInt<std::int32_t>(intValue, out);
        case kCFNumberSInt64Type:
            return fromFloat ? doubleToInt<std::int64_t>(floatValue, out)
                             : intToInt<std::int64_t>(intValue, out);
        case kCFNumberFloat32Type: {
            const double source = fromFloat ? floatValue : static_cast<double>(intValue);
            const auto converted = static_cast<float>(source);
            std::memcpy(out, &converted, sizeof converted);
            // The float is widened again to see whether anything was lost. NaN needs its own test
            // because it is not equal to itself.
            if (fromFloat)
                return static_cast<double>(converted) == floatValue || std::isnan(floatValue);
            // Compared exactly: 16777217 becomes 16777216 as a float, so the result is false.
            return compareIntDouble(intValue, static_cast<double>(converted)) == 0;
        }
        case kCFNumberFloat64Type: {
            const double converted = fromFloat ? floatValue : static_cast<double>(intValue);
            std::memcpy(out, &converted, sizeof converted);
            // Integers beyond 2^53 may round: 9007199254740993 comes out as 9007199254740992 and
            // gives false.
            return fromFloat || compareIntDouble(intValue, converted) == 0;
        }
        default:
            return false;
        }
    }

    const CFNumberType type; // canonical
    const std::int64_t intValue;
    const double floatValue;
};

extern "C" {

CFTypeID CFNumberGetTypeID(void)
{
    return __CFNumber::staticTypeID();
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr)
{
    const CFNumberType canonical = canonicalType(theType);
    if (!canonical || !valuePtr)
        return nullptr;
    std::int64_t i = 0;
    double d = 0;
    // The canonical type decides how many bytes are read from valuePtr. Small integers are
    // sign-extended and floats widened, both without loss.
    switch (canonical) {
    case kCFNumberSInt8Type: {
        std::int8_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        i = v;
        break;
    }
    case kCFNumberSInt16Type: {
        std::int16_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        i = v;
        break;
    }
    case kCFNumberSInt32Type: {
        std::int32_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        i = v;
        break;
    }
    case kCFNumberSInt64Type:
        std::memcpy(&i, valuePtr, sizeof i);
        break;
    case kCFNumberFloat32Type: {
        float v;
        std::memcpy(&v, valuePtr, sizeof v);
        d = v;
        break;
    }
    // Only the double is left here, since unknown types were refused above.
    default:
        std::memcpy(&d, valuePtr, sizeof d);
        break;
    }
    return new __CFNumber(canonical, i, d);
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    const __CFNumber* n = cf::as<__CFNumber>(number);
    // This is the canonical type, not the one passed at creation: a number made as
    // kCFNumberIntType reports kCFNumberSInt32Type.
    return n ? n->type : 0;
}

CFIndex CFNumberGetByteSize(CFNumberRef number)
{
    const __CFNumber* n = cf::as<__CFNumber>(number);
    return n ? byteSize(n->type) : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    const __CFNumber* n = cf::as<__CFNumber>(number);
    return n && isFloat(n->type);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr)
{
    const __CFNumber* n = cf::as<__CFNumber>(number);
    const CFNumberType target = canonicalType(theType);
    // These refusals leave valuePtr untouched, unlike a lossy conversion, which also returns false
    // but stores a value.
    if (!n || !target || !valuePtr)
        return false;
    return n->getValue(target, valuePtr);
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*)
{
    const __CFNumber* a = cf::as<__CFNumber>(number);
    const __CFNumber* b = cf::as<__CFNumber>(otherNumber);
    // A missing number sorts below a real one, and two missing ones are equal.
    if (!a || !b)
        return a ? kCFCompareGreaterThan : b ? kCFCompareLessThan : kCFCompareEqualTo;
    return a->compare(*b);
}

} // extern "C"
