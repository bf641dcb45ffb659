#pragma once
// Reads and writes tiled image files as interleaved R, G, B, A pixel buffers with the first row
// at the top (components of 1, 2 or 4 bytes, 4 meaning float), and as Quartz images. Float
// pixels read are raised to the reader's gamma. One thread at a time.

#include "ILimage.h"

#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Glimmard
{

class IFFImageReader
{
public:
    // A null path leaves the reader without an image.
    explicit IFFImageReader(const char* path);
    ~IFFImageReader();

    bool isValid();
    int width();
    int height();
    int bytesPerComponent();
    std::size_t rowBytes();
    int componentCount() const { return 4; }
    // Rows of width × 4 components, rowBytes apart, first row at the top. Lines that cannot be
    // read are left as they were.
    void readPixels(void* buffer, std::size_t rowBytes);
    // A new image the caller releases, or none.
    CGImageRef createCGImage();

    float gamma() const { return m_gamma; }
    void setGamma(float gamma) { m_gamma = gamma; }

private:
    std::unique_ptr<ILimage> m_image;
    float m_gamma = 1.0f / 2.2f;
};

class IFFImageWriter
{
public:
    explicit IFFImageWriter(const char* path);
    ~IFFImageWriter();

    // Writes the whole image and closes the file: 0, or -1 when a write failed.
    int writePixels(const void* pixels, int width, int height, std::size_t rowBytes, int bytesPerComponent);
    // 0, or -1 for no image or an image without alpha.
    int writeCGImage(CGImageRef image);

private:
    std::unique_ptr<ILimage> m_image;
};

} // namespace Glimmard
