/*
 * Reads typed values out of Core Foundation dictionaries and builds new objects to put into them.
 * The typed getters go through GetTypedValue to Checked, and the numeric getters then convert the
 * CFNumber and, where needed, test its range. Readers return borrowed references, good only while
 * the container holds the value; the New functions other than NewArrayForKey hand the caller a
 * reference to release.
 */
#include "ModelUtilities.h"

#include "QZError.h"

#include <cmath>

namespace modelutil
{

namespace
{

// The condition texts are the error texts callers and saved-state tools see.
CFTypeRef Checked(CFTypeRef value, CFTypeID type)
{
    QZ_REQUIRE_STATUS(value != NULL, -1701);
    // QZ_REQUIRE_STATUS makes its condition the error text, so comparing with type directly
    // instead of F() would change the text that callers see.
    const auto F = [type] { return type; };
    QZ_REQUIRE_STATUS(CFGetTypeID(value) == F(), -1703);
    return value;
}

} // namespace

CFTypeRef CheckTypedValue(CFTypeRef value, CFTypeID type)
{
    return Checked(value, type);
}

CFTypeRef GetTypedValue(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type)
{
    // A null dictionary counts as a missing key and ends in -1701.
    return Checked(dictionary != nullptr ? CFDictionaryGetValue(dictionary, key) : nullptr, type);
}

CFNumberRef GetNumberValue(CFDictionaryRef dictionary, CFStringRef key)
{
    return static_cast<CFNumberRef>(GetTypedValue(dictionary, key, CFNumberGetTypeID()));
}

CFArrayRef GetArrayValue(CFDictionaryRef dictionary, CFStringRef key)
{
    return static_cast<CFArrayRef>(GetTypedValue(dictionary, key, CFArrayGetTypeID()));
}

CFDictionaryRef GetDictionaryValue(CFDictionaryRef dictionary, CFStringRef key)
{
    return static_cast<CFDictionaryRef>(GetTypedValue(dictionary, key, CFDictionaryGetTypeID()));
}

bool HasTypedValue(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type)
{
    if (dictionary == nullptr)
        return false;
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    return value != nullptr && CFGetTypeID(value) == type;
}

SInt32 SInt32OfNumber(CFNumberRef number)
{
    SInt32 value = 0;
    const bool result = CFNumberGetValue(number, kCFNumberSInt32Type, &value);
    // CFNumberGetValue returns false for a lossy conversion, so a stored 1.5 or 3000000000 throws
    // here instead of being cut to fit.
    QZ_REQUIRE_STATUS(result, -1703);
    return value;
}

SInt32 GetSInt32Value(CFDictionaryRef dictionary, CFStringRef key)
{
    return SInt32OfNumber(GetNumberValue(dictionary, key));
}

Float64 Float64OfNumber(CFNumberRef number)
{
    Float64 value = 0.0;
    const bool result = CFNumberGetValue(number, kCFNumberFloat64Type, &value);
    QZ_REQUIRE_STATUS(result, -1703);
    return value;
}

UInt32 GetChannelCountValue(CFDictionaryRef dictionary, CFStringRef key)
{
    const SInt32 channels = GetSInt32Value(dictionary, key);
    // Tested while still signed: -1 fails here rather than becoming 4294967295 channels. 1 and 256
    // pass, 0 and 257 throw.
    QZ_REQUIRE(channels > 0 && channels <= kMaxStateChannels);
    return UInt32(channels);
}

Float64 GetFiniteFloat64Value(CFDictionaryRef dictionary, CFStringRef key)
{
    const Float64 value = Float64OfNumber(GetNumberValue(dictionary, key));
    QZ_REQUIRE(std::isfinite(value));
    return value;
}

void SetCreatedValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef created)
{
    CFTypeRef typeref = created;
    QZ_REQUIRE(typeref != NULL);
    CFDictionarySetValue(dictionary, key, typeref);
    // Gives up the creation reference; the object lives on through the dictionary's own retain, so
    // the dictionary needs retaining value callbacks such as NewDictionary sets.
    CFRelease(typeref);
}

CFMutableArrayRef NewArrayForKey(CFMutableDictionaryRef dictionary, CFStringRef key)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    QZ_REQUIRE_STATUS(array != NULL, -108);
    SetCreatedValue(dictionary, key, array);
    return array;
}

CFMutableDictionaryRef NewDictionary()
{
    CFMutableDictionaryRef newdict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    QZ_REQUIRE_STATUS(newdict != NULL, -108);
    return newdict;
}

CFNumberRef NewSInt32Number(SInt32 value)
{
    CFNumberRef num = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    QZ_REQUIRE_STATUS(num != NULL, -108);
    return num;
}

CFNumberRef NewFloat32Number(Float32 value)
{
    CFNumberRef num = CFNumberCreate(nullptr, kCFNumberFloat32Type, &value);
    QZ_REQUIRE_STATUS(num != NULL, -108);
    return num;
}

void ReplaceRetained(CFTypeRef& slot, CFTypeRef value)
{
    // Retain before release: if slot already holds value by its last reference, releasing first
    // would destroy the object about to be stored.
    if (value != nullptr)
        CFRetain(value);
    if (slot != nullptr)
        CFRelease(slot);
    slot = value;
}

CFTypeRef CopyRetained(CFTypeRef value)
{
    if (value != nullptr)
        CFRetain(value);
    return value;
}

} // namespace modelutil
