#pragma once
// Colour spaces: device RGB and sRGB. Reference counted; Create and Copy hand out a reference
// that the caller releases. Any thread.

#include <CoreFoundation/CFString.h>

#include <cstddef>

typedef double CGFloat;

struct CGColorSpace;
typedef struct CGColorSpace* CGColorSpaceRef;

extern const CFStringRef kCGColorSpaceSRGB;

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
// null for a name other than kCGColorSpaceSRGB.
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
// null is ignored.
void CGColorSpaceRelease(CGColorSpaceRef space);
// The name a space was made with (retained); null for device RGB.
CFStringRef CGColorSpaceCopyName(CGColorSpaceRef space);
