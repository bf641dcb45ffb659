#pragma once
// Property lists: trees of CFString, CFNumber, CFBoolean, CFData, CFDate, CFArray and
// CFDictionary (string keys only), read and written as XML or binary property lists.
// Reading never trusts the input: anything malformed answers NULL with an error.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFError.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef CFIndex CFPropertyListFormat;
enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

// Error codes, in kCFErrorDomainCocoa.
enum {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851
};

// True when plist is a tree of property-list types (dictionary keys strings) that the format
// can hold: no NUL characters or unpaired surrogates in strings, no date outside 1933-2069
// (whole seconds held in 32 bits), at most 512 levels deep. The OpenStep format is neither
// read nor written here and answers false.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

// Writes XML or binary (XML holds dates to the second, rounded down); options is unused. NULL,
// with *error set when error is non-NULL, for an invalid tree or an unsupported format.
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
    CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
// Reads XML or binary (the format found goes to *format when given). options is a
// CFPropertyListMutabilityOptions value: immutable objects by default, mutable arrays and
// dictionaries, or mutable strings and data too. Integers read as SInt64 numbers, except
// unsigned ones past SInt64, which read as the nearest Float64; reals as Float64. Keyed-archive
// UIDs are not accepted.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
    CFOptionFlags options, CFPropertyListFormat* format, CFErrorRef* error);

// The older pair: XML only out, XML or binary in; errors as a CFString the caller releases.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);
CFPropertyListRef CFPropertyListCreateFromXMLData(
    CFAllocatorRef allocator, CFDataRef xmlData, CFOptionFlags mutabilityOption, CFStringRef* errorString);

#ifdef __cplusplus
}
#endif
