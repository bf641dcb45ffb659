#pragma once
// Pixel aspect of an image description: the stored pixel spacing ('pasp'), else the default
// spacing of the frame size. Pure functions; any thread.

#include <QuickTime/ImageCompression.h>

#include <cstdint>

namespace rurize
{

struct PixelSpacing {
    std::uint32_t horizontal;
    std::uint32_t vertical;
};

// The spacing a frame of that size has when its description stores none (1 : 1 for sizes
// without a standard).
PixelSpacing defaultPixelSpacing(int height, int width);
// Bits per pixel and bytes per pixel of the pixel types video frames use; 0 for any other type.
int pixelDepthForPixelType(OSType pixelType);
int componentStrideForPixelType(OSType pixelType);
// Bytes per row: stride × width rounded up to a multiple of 32.
int rowBytesForWidth(int width, OSType pixelType);
// A new bare description (no extensions) of a frame of that pixel type and size, which the
// caller disposes of; null for an unknown pixel type or a size that is not positive.
ImageDescriptionHandle imageDescriptionForPixelType(OSType pixelType, SInt16 width, SInt16 height);
// Width over height of one pixel: the stored spacing when both its values are positive, else the
// default for the description's size. Always finite and positive; 1.0 without a description.
float pixelAspectRatioForImageDescription(ImageDescriptionHandle description);

} // namespace rurize
