#pragma once
// Data providers over the caller's bytes. The bytes stay the caller's: release, when given, is
// called with info and data when the last reference goes.

#include <CoreFoundation/CFData.h>

#include <cstddef>

struct CGDataProvider;
typedef struct CGDataProvider* CGDataProviderRef;
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);

CGDataProviderRef CGDataProviderCreateWithData(
    void* info, const void* data, size_t size, CGDataProviderReleaseDataCallback releaseData);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);
// A copy of the bytes; the caller releases it.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
