#pragma once
// Reading and writing the engine's state dictionaries. Saved states are outside data: every
// reader checks presence and type and throws QZError (-1701 missing, -1703 wrong type or a
// number that does not convert exactly) instead of trusting the dictionary.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacTypes.h>

namespace modelutil
{

// The key's value when it has the expected type (a CF type id); -1701 "value != NULL" when
// missing, -1703 "CFGetTypeID(value) == F()" for another type. Not retained.
CFTypeRef GetTypedValue(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type);
CFNumberRef GetNumberValue(CFDictionaryRef dictionary, CFStringRef key);
CFArrayRef GetArrayValue(CFDictionaryRef dictionary, CFStringRef key);
CFDictionaryRef GetDictionaryValue(CFDictionaryRef dictionary, CFStringRef key);
// Checks an element of an array the same way.
CFTypeRef CheckTypedValue(CFTypeRef value, CFTypeID type);

bool HasTypedValue(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type);

// -1703 "result" when the number does not convert exactly.
SInt32 GetSInt32Value(CFDictionaryRef dictionary, CFStringRef key);
SInt32 SInt32OfNumber(CFNumberRef number);
Float64 Float64OfNumber(CFNumberRef number);

// The most channels a saved mix or track may ask for.
constexpr SInt32 kMaxStateChannels = 256;
// A channel count from 1 to kMaxStateChannels; -50 for any other.
UInt32 GetChannelCountValue(CFDictionaryRef dictionary, CFStringRef key);
// A level or a time: -50 "std::isfinite(value)" for NaN or an infinity.
Float64 GetFiniteFloat64Value(CFDictionaryRef dictionary, CFStringRef key);

// Sets a newly created object under the key and releases it; a null object (a failed
// creation) throws -50 "typeref != NULL".
void SetCreatedValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef created);
// A new mutable array set under the key; the dictionary holds the only reference.
CFMutableArrayRef NewArrayForKey(CFMutableDictionaryRef dictionary, CFStringRef key);
// A new mutable dictionary for the caller (-108 "newdict != NULL").
CFMutableDictionaryRef NewDictionary();

CFNumberRef NewSInt32Number(SInt32 value); // -108 "num != NULL"
CFNumberRef NewFloat32Number(Float32 value); // -108 "num != NULL"
// A client object held by an engine object: retains value, releases what slot held.
void ReplaceRetained(CFTypeRef& slot, CFTypeRef value);
// value retained for the caller, or null.
CFTypeRef CopyRetained(CFTypeRef value);

} // namespace modelutil
