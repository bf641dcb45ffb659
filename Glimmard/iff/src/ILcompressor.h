#pragma once
// The tile codecs of the tiled image file and their registry by codec number, with the
// channel-order operations the codecs and the image reader and writer share.
//
// A tile is width × height pixels of channel count × bytes per channel each, channels in index
// order, values in host byte order, rows `rowStride` pixels apart (0: the width). Only the
// channels set in the mask are coded; absent channels of a decoded tile are left as they were.
// A stream of exactly the raw size (width × height × bytes × present channels) is always a Pack
// stream, and every other codec's stream is shorter.

#include <cstdint>
#include <memory>

namespace Glimmard
{

class ILcompressor
{
public:
    enum Number { kPack = 0, kRLE = 1, kQRL = 2, kQR4 = 3 };

    explicit ILcompressor(int number);
    virtual ~ILcompressor();
    ILcompressor(const ILcompressor&) = delete;
    ILcompressor& operator=(const ILcompressor&) = delete;

    // Codes the tile into output, which holds the raw size. Bytes written, or -1.
    virtual std::int64_t compress(
        void* output, const void* pixels, int width, int height, int rowStride, bool legacy)
        = 0;
    // Decodes size bytes into the tile. width × height × pixel bytes, or -1 when the stream does
    // not describe such a tile. legacy: 2- and 4-byte Pack values are little-endian.
    virtual std::int64_t decompress(
        void* pixels, const void* input, std::int64_t size, int width, int height, int rowStride, bool legacy)
        = 0;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<ILcompressor> clone() const = 0;

    // A new instance of the registered codec of that number, or none.
    static std::unique_ptr<ILcompressor> create(int number);

    // channelCount > 0, mask != 0, bytesPerChannel 1, 2 or 4; anything else ends the process.
    void init(int channelCount, std::uint32_t mask, int bytesPerChannel);

    int number() const { return m_number; }
    int channelCount() const { return m_channelCount; }
    std::uint32_t mask() const { return m_mask; }
    int bytesPerChannel() const { return m_bytesPerChannel; }
    int presentChannels() const { return m_present; }
    int pixelBytes() const { return m_channelCount * m_bytesPerChannel; }
    // Present channels × bytes × pixels, or -1 for a negative or too large tile.
    std::int64_t rawSize(int width, int height) const;

protected:
    bool isPresent(int channel) const { return (m_mask >> channel) & 1; }

private:
    ILcompressor* m_next = nullptr; // registry link
    int m_number;
    int m_channelCount = 1;
    std::uint32_t m_mask = 1;
    int m_bytesPerChannel = 1;
    int m_present = 1;
    bool m_registered = false;
};

// Channel order of 4-channel pixels, in place.
void ILreverse4x8(void* buffer, std::int64_t pixelCount);
void ILreverse4x16(void* buffer, std::int64_t pixelCount);
void ILreverse4x32(void* buffer, std::int64_t pixelCount);
void ILswap16(void* buffer, std::int64_t valueCount);

} // namespace Glimmard
