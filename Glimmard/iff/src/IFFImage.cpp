/*
 * Moves whole pictures between tiled image files, pixel buffers and Quartz images. Reading asks
 * the ILimage for size, orientation and depth, then copies line by line, turning the file's
 * component and row order into the buffer's. Writing runs the same steps the other way and closes
 * the file, so a writer serves one picture. The Quartz methods wrap the buffer ones: createCGImage
 * fills a new block through readPixels, and writeCGImage hands a copied bitmap to writePixels.
 */
#include "IFFImage.h"

#include "ILcompressor.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Glimmard
{

namespace
{

// The count is in pixels of four components, not in bytes. A size other than 1, 2 or 4 leaves the
// pixels as they are.
void reverseComponents(void* pixels, std::int64_t count, int bytes)
{
    if (bytes == 1)
        ILreverse4x8(pixels, count);
    else if (bytes == 2)
        ILreverse4x16(pixels, count);
    else if (bytes == 4)
        ILreverse4x32(pixels, count);
}

// Quartz calls this when the provider lets go of its data, so it must stay paired with the calloc
// in createCGImage.
void freePixels(void*, const void* data, size_t)
{
    std::free(const_cast<void*>(data));
}

// Outside files may claim up to 32768 × 32768 pixels; a picture is only made for as many bytes
// as the file's tiles could decode to.
constexpr std::int64_t kMaxExpansion = 128;

} // namespace

IFFImageReader::IFFImageReader(const char* path)
{
    if (path)
        m_image = std::make_unique<ILimage>(path, "r", FLfile::NameKind::PlainPath);
}

IFFImageReader::~IFFImageReader() = default;

bool IFFImageReader::isValid()
{
    int flags = 0;
    return m_image && m_image->isOpen() && m_image->getAttribute(ILimage::kFlags, &flags) == 0 && (flags & 3);
}

int IFFImageReader::width()
{
    int w = 0, h = 0;
    return m_image && m_image->getAttribute(ILimage::kSize, &w, &h) == 0 ? w : 0;
}

int IFFImageReader::height()
{
    int w = 0, h = 0;
    return m_image && m_image->getAttribute(ILimage::kSize, &w, &h) == 0 ? h : 0;
}

int IFFImageReader::bytesPerComponent()
{
    int bytes = 0;
    return m_image && m_image->getAttribute(ILimage::kBytesPerChannel, &bytes) == 0 ? bytes : 0;
}

std::size_t IFFImageReader::rowBytes()
{
    return std::size_t(width()) * std::size_t(bytesPerComponent()) * 4;
}

void IFFImageReader::readPixels(void* buffer, std::size_t rowBytes)
{
    if (!m_image || !buffer)
        return;
    int w = 0, h = 0, topDown = 0, depth = 0;
    if (m_image->getAttribute(ILimage::kSize, &w, &h) != 0
        || m_image->getAttribute(ILimage::kOrientation, &topDown) != 0
        || m_image->getAttribute(ILimage::kBytesPerChannel, &depth) != 0)
        return;
    // A line of 100 pixels at 2 bytes takes 100 × 2 × 4 = 800 bytes. With a smaller rowBytes the
    // rows would overlap, so nothing is read.
    const std::size_t lineBytes = std::size_t(w) * std::size_t(depth) * 4;
    if (rowBytes < lineBytes)
        return;
    // Rows are numbered from the bottom in every file; a file written top row first is read
    // that way too, so its first line is the buffer's first row.
    if (topDown && m_image->setAttribute(ILimage::kOrientation, 1) != 0)
        return;
    auto* base = static_cast<unsigned char*>(buffer);
    // With h = 4, a bottom-up file fills rows 3, 2, 1, 0 and a top-down one rows 0, 1, 2, 3.
    int row = topDown ? 0 : h - 1;
    const int step = topDown ? 1 : -1;
    for (int line = 0; line < h && row >= 0 && row < h; ++line) {
        void* colour = nullptr;
        if (m_image->fetchLine(&colour, nullptr, nullptr) != 0)
            break; // every later line fails the same way
        unsigned char* out = base + std::size_t(row) * rowBytes;
        std::memcpy(out, colour, lineBytes);
        if (depth == 4 && m_gamma != 1.0f) {
            auto* values = reinterpret_cast<float*>(out);
            // This runs before the reversal, while alpha is still component 0, so starting at 1
            // raises the colours alone.
            for (int p = 0; p < w; ++p)
                for (int c = 1; c < 4; ++c)
                    values[4 * p + c] = std::pow(values[4 * p + c], m_gamma);
        }
        reverseComponents(out, w, depth);
        row += step;
        if (m_image->endline() != 0)
            break;
    }
}

CGImageRef IFFImageReader::createCGImage()
{
    if (!isValid())
        return nullptr;
    const int w = width(), h = height(), depth = bytesPerComponent();
    const std::size_t rowBytes = std::size_t(w) * std::size_t(depth) * 4;
    const std::int64_t fileBytes = m_image->size();
    // A 1 MiB file may claim up to 128 + 64 = 192 MiB of pixels; the fixed 64 MiB lets small files
    // through. The test comes before the allocation, and a negative file size skips it.
    if (fileBytes >= 0 && std::int64_t(rowBytes) * h > kMaxExpansion * fileBytes + (std::int64_t(64) << 20))
        return nullptr;
    // Zeroed because readPixels reports no failure and leaves unread lines untouched.
    void* pixels = std::calloc(std::size_t(h), rowBytes);
    if (!pixels)
        return nullptr;
    readPixels(pixels, rowBytes);
    CGDataProviderRef provider
        = CGDataProviderCreateWithData(nullptr, pixels, rowBytes * std::size_t(h), freePixels);
    // Without a provider nothing else owns the pixels, so they are freed by hand; once it exists,
    // freePixels does that.
    if (!provider) {
        std::free(pixels);
        return nullptr;
    }
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGBitmapInfo info = depth == 4 ? 0x2105 : depth == 2 ? 0x1005 : 5;
    CGImageRef image = CGImageCreate(std::size_t(w), std::size_t(h), std::size_t(depth) * 8,
        std::size_t(depth) * 32, rowBytes, space, info, provider, nullptr, false, kCGRenderingIntentDefault);
    // The image holds its own references, so these drop the local ones. If no image was made,
    // releasing the provider frees the pixels.
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    return image;
}

IFFImageWriter::IFFImageWriter(const char* path)
{
    if (path)
        m_image = std::make_unique<ILimage>(path, "w", FLfile::NameKind::PlainPath);
}

IFFImageWriter::~IFFImageWriter()
{
    if (m_image)
        (void)m_image->close();
}

int IFFImageWriter::writePixels(
    const void* pixels, int width, int height, std::size_t rowBytes, int bytesPerComponent)
{
    if (!m_image || !m_image->isOpen() || !pixels)
        return -1;
    const std::size_t lineBytes = std::size_t(width > 0 ? width : 0) * std::size_t(bytesPerComponent) * 4;
    int result = 0;
    // A refused setting skips the lines but still reaches the close below.
    if (rowBytes < lineBytes || m_image->setAttribute(ILimage::kSize, width, height) != 0
        || m_image->setAttribute(ILimage::kBytesPerChannel, bytesPerComponent) != 0
        || m_image->setAttribute(ILimage::kFlags, int(ILimage::kColour | ILimage::kAlpha)) != 0)
        result = -1;
    if (result == 0) {
        std::vector<unsigned char> line(lineBytes);
        const auto* base = static_cast<const unsigned char*>(pixels);
        // The last row goes first because files number rows from the bottom. The scratch line
        // keeps the reversal out of the caller's pixels.
        for (int row = height - 1; row >= 0 && result == 0; --row) {
            std::memcpy(line.data(), base + std::size_t(row) * rowBytes, lineBytes);
            reverseComponents(line.data(), width, bytesPerComponent);
            if (m_image->writeLine(line.data(), nullptr, nullptr) != 0)
                result = -1;
        }
    }
    if (m_image->close() != 0)
        result = -1;
    // Without the image a second call returns -1 at the first test, and the destructor has nothing
    // left to close.
    m_image.reset();
    return result;
}

int IFFImageWriter::writeCGImage(CGImageRef image)
{
    if (!image)
        return -1;
    if (CGImageGetAlphaInfo(image) == kCGImageAlphaNone) {
        std::fprintf(stderr, "not yet implemented\n");
        return -1;
    }
    const std::size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    const std::size_t bits = CGImageGetBitsPerComponent(image);
    const std::size_t rowBytes = CGImageGetBytesPerRow(image);
    CFDataRef copy = CGDataProviderCopyData(CGImageGetDataProvider(image));
    if (!copy)
        return -1;
    int result = -1;
    // Depths under 8 bits give 0 here and are refused. The last row may lack its padding: 100
    // one-byte pixels by 10 rows with rowBytes 448 need 448 × 9 + 400 = 4432 bytes.
    const std::size_t bytes = bits / 8;
    if (width > 0 && height > 0 && width <= 32768 && height <= 32768
        && (bytes == 1 || bytes == 2 || bytes == 4) && CGImageGetBitsPerPixel(image) == bits * 4
        && std::size_t(CFDataGetLength(copy)) >= rowBytes * (height - 1) + width * bytes * 4)
        result = writePixels(CFDataGetBytePtr(copy), int(width), int(height), rowBytes, int(bytes));
    CFRelease(copy);
    return result;
}

} // namespace Glimmard
