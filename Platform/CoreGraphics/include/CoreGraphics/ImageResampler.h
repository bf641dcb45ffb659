#pragma once
// Scaling of interleaved pixel planes (8-bit or float components), the one resampler of the
// drawing calls and the planar scaling of the movie layer. A destination pixel whose centre
// (x + 0.5) maps to source x' = (x + 0.5 − originX) / scaleX, and likewise in y, rows top down;
// source pixel j covers [j, j + 1). Smooth resampling weighs the neighbours with a triangle as
// wide as one destination pixel (at least one source pixel), so a reduction averages what it
// drops; otherwise the nearest pixel is taken. Any thread; allocates.

#include <cstddef>
#include <cstdint>

namespace lwimage
{

struct PlaneLayout {
    void* pixels; // the first component of pixel (0, 0)
    std::size_t width, height; // pixels
    std::size_t rowBytes;
};

struct ScaleMapping {
    double scaleX, scaleY; // destination pixels per source pixel, above 0
    double originX, originY; // where the source's (0, 0) corner lands in the destination
};

// The destination pixels to write: [left, right) × [top, bottom), cut to the destination.
struct PixelRegion {
    long left, top, right, bottom;
};

// Writes the region of dst from src (both of `channels` components of the same type). A pixel
// that maps outside the source takes background (one value per channel) or, when background is
// null, is left as it is. Channels listed in skipMask (bit c for channel c) are not written.
void resample(const PlaneLayout& src, const PlaneLayout& dst, int channels, const ScaleMapping& mapping,
    const PixelRegion& region, bool smooth, const std::uint8_t* background, unsigned skipMask = 0);
void resample(const PlaneLayout& src, const PlaneLayout& dst, int channels, const ScaleMapping& mapping,
    const PixelRegion& region, bool smooth, const float* background, unsigned skipMask = 0);

} // namespace lwimage
