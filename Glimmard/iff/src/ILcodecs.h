#pragma once
// The four tile codecs: Pack (0, big-endian values as they are), RLE (1, byte planes run-length
// coded), QRL (2, runs of 3-byte colour values, then alpha) and QR4 (3, runs of 4-byte pixels).
// Packets: a control byte c counts (c & 0x7F) + 1 values; bit 7 set: one value repeated,
// clear: that many values follow.

#include "ILcompressor.h"

namespace Glimmard
{

class ilpack : public ILcompressor
{
public:
    ilpack()
        : ILcompressor(kPack)
    {
    }
    std::int64_t compress(
        void* output, const void* pixels, int width, int height, int rowStride, bool legacy) override;
    std::int64_t decompress(void* pixels, const void* input, std::int64_t size, int width, int height,
        int rowStride, bool legacy) override;
    const char* name() const override { return "Pack"; }
    std::unique_ptr<ILcompressor> clone() const override { return std::make_unique<ilpack>(); }
};

// A codec that hands some tiles to other codecs, made on first need and configured as its owner.
class ILfallbackCodec : public ILcompressor
{
protected:
    explicit ILfallbackCodec(int number)
        : ILcompressor(number)
    {
    }
    ILcompressor* fallback(int slot, int number);
    // The tile through that codec; -1 when it cannot be made.
    std::int64_t compressWith(int slot, int number, void* output, const void* pixels, int width, int height,
        int rowStride, bool legacy);
    std::int64_t decompressWith(int slot, int number, void* pixels, const void* input, std::int64_t size,
        int width, int height, int rowStride, bool legacy);

private:
    std::unique_ptr<ILcompressor> m_fallbacks[2];
};

class ilrle : public ILfallbackCodec
{
public:
    ilrle()
        : ILfallbackCodec(kRLE)
    {
    }
    std::int64_t compress(
        void* output, const void* pixels, int width, int height, int rowStride, bool legacy) override;
    std::int64_t decompress(void* pixels, const void* input, std::int64_t size, int width, int height,
        int rowStride, bool legacy) override;
    const char* name() const override { return "RLE"; }
    std::unique_ptr<ILcompressor> clone() const override { return std::make_unique<ilrle>(); }
};

class ilqrl : public ILfallbackCodec
{
public:
    ilqrl()
        : ILfallbackCodec(kQRL)
    {
    }
    std::int64_t compress(
        void* output, const void* pixels, int width, int height, int rowStride, bool legacy) override;
    std::int64_t decompress(void* pixels, const void* input, std::int64_t size, int width, int height,
        int rowStride, bool legacy) override;
    const char* name() const override { return "QRL"; }
    std::unique_ptr<ILcompressor> clone() const override { return std::make_unique<ilqrl>(); }

private:
    bool codes() const;
};

class ilqr4 : public ILfallbackCodec
{
public:
    ilqr4()
        : ILfallbackCodec(kQR4)
    {
    }
    std::int64_t compress(
        void* output, const void* pixels, int width, int height, int rowStride, bool legacy) override;
    std::int64_t decompress(void* pixels, const void* input, std::int64_t size, int width, int height,
        int rowStride, bool legacy) override;
    const char* name() const override { return "QR4"; }
    std::unique_ptr<ILcompressor> clone() const override { return std::make_unique<ilqr4>(); }

private:
    bool codes() const;
};

} // namespace Glimmard
