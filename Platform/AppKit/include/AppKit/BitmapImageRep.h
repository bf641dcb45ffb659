#pragma once
// AppKit::BitmapImageRep: a device-RGB bitmap with alpha, 8 bits per sample and 32 bits per
// pixel (bytes red, green, blue, alpha), rows of width x 4 bytes rounded up to 16, row 0 at the
// top, made zero-filled (transparent). Drawing code stores pixels straight into bitmapData();
// image() shares the same buffer, so no second copy of the pixels exists.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace AppKit
{

class BitmapImageRep
{
public:
    // Null when the size cannot be held (a row or the whole bitmap beyond what a QImage takes,
    // or no memory). A width or height of 0 gives an empty bitmap with no pixels.
    static std::unique_ptr<BitmapImageRep> create(std::uint32_t pixelsWide, std::uint32_t pixelsHigh);

    std::uint32_t pixelsWide() const { return m_pixelsWide; }
    std::uint32_t pixelsHigh() const { return m_pixelsHigh; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    // Null for an empty bitmap.
    std::uint8_t* bitmapData() const { return m_data; }
    std::uint32_t* row(std::uint32_t y) const
    {
        return reinterpret_cast<std::uint32_t*>(m_data + std::size_t(y) * m_bytesPerRow);
    }
    // The picture over the same pixels; the null QImage for an empty bitmap.
    const QImage& image() const { return m_image; }

private:
    BitmapImageRep() = default;

    std::uint32_t m_pixelsWide = 0;
    std::uint32_t m_pixelsHigh = 0;
    std::size_t m_bytesPerRow = 0;
    std::uint8_t* m_data = nullptr; // owned by m_image's cleanup
    QImage m_image;
};

} // namespace AppKit
