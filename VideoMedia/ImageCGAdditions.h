#pragma once
// Still images the system's loader reads (any type but Cineon, DPX and IFF), drawn as
// premultiplied A, R, G, B bytes in the colour space a display gamma calls for. No colour
// conversion takes place: the space only labels the pixels.

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGImage.h>

#include <QImage>
#include <QString>

#include <cstddef>

namespace ImageCGAdditions
{

// The image at path, or the null image; images whose pixels would take more than Qt's
// allocation limit are refused by the loader.
QImage imageWithContentsOfFile(const QString& path);
// Device RGB for a gamma from 1.76 to 1.84; sRGB for any other (NaN too). The caller releases it.
CGColorSpaceRef colorSpaceForGamma(float gamma);
// A new image (the caller releases it) of the picture's size, 8 bits per component, 4 × width
// bytes per row; null for an empty picture.
CGImageRef createCGImageWithGamma(const QImage& picture, float gamma);
// Draws the picture at the top left of the caller's bytes (rowBytes apart); nothing when a row
// of the picture is longer than rowBytes. false when nothing was drawn.
bool drawTo(const QImage& picture, void* destination, std::size_t rowBytes, float gamma);

} // namespace ImageCGAdditions
