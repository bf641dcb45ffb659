/*
 * Gives out pixel buffers with four bytes per pixel, zeroed and so fully transparent, with a
 * QImage laid over the same memory rather than a copy.
 */
#include "AppKit/BitmapImageRep.h"

#include <climits>
#include <cstdlib>

namespace AppKit
{

std::unique_ptr<BitmapImageRep> BitmapImageRep::create(std::uint32_t pixelsWide, std::uint32_t pixelsHigh)
{
    // QImage sizes and rows are ints; its allocation limit is far below that anyway.
    const std::uint64_t bytesPerRow = (std::uint64_t(pixelsWide) * 4 + 15) / 16 * 16;
    // The two limits are tested first so that the 64-bit product after them cannot wrap. Rows are
    // padded to 16 bytes: 5 pixels need 20 bytes and get 32.
    if (pixelsWide > INT_MAX / 4 || pixelsHigh > INT_MAX || bytesPerRow * pixelsHigh > std::uint64_t(INT_MAX))
        return nullptr;
    std::unique_ptr<BitmapImageRep> rep(new BitmapImageRep);
    rep->m_pixelsWide = pixelsWide;
    rep->m_pixelsHigh = pixelsHigh;
    rep->m_bytesPerRow = std::size_t(bytesPerRow);
    // An empty size succeeds with no pixels; calloc of zero bytes may return null, which would
    // read as a failure below.
    if (pixelsWide == 0 || pixelsHigh == 0)
        return rep;
    auto* data = static_cast<std::uint8_t*>(std::calloc(std::size_t(bytesPerRow) * pixelsHigh, 1));
    if (!data)
        return nullptr;
    rep->m_data = data;
    // QImage does not own a buffer handed to it, so the cleanup function frees it when the last
    // image sharing it goes.
    rep->m_image = QImage(
        data, int(pixelsWide), int(pixelsHigh), qsizetype(bytesPerRow), QImage::Format_RGBA8888,
        [](void* pixels) { std::free(pixels); }, data);
    return rep;
}

} // namespace AppKit
