/*
 * Implements the codec registry, the in-place channel and byte order helpers, and the four tile
 * codecs. Prototypes built at static initialisation link themselves into a list by number;
 * create() clones one, and init() must then configure the clone before it codes a tile. The
 * run-length coders write through a budget that stops them before they reach the raw size, and
 * then the tile is coded again as Pack. Decoders therefore recognise a Pack stream by its size
 * alone. A codec that cannot handle a tile's layout passes it down the chain QR4, QRL, RLE, and
 * the decoder makes the same choice from the same configuration.
 */
#include "ILcodecs.h"

#include "FLlock.h"

#include <bit>
#include <cstring>

namespace Glimmard
{

// The Pack loops reverse the bytes in memory to get big-endian output, and RLE takes the last byte
// of a value as its most significant. Both hold only on a little-endian host.
static_assert(
    std::endian::native == std::endian::little, "tile values are converted from little-endian hosts");

namespace
{

// The registered prototypes, first of each number first.
ILcompressor*& registryHead()
{
    // Initialised with a constant, so the list is valid before any constructor runs and prototypes
    // may register in any order.
    static ILcompressor* head = nullptr;
    return head;
}

} // namespace

// Appends the object to the registry unless its number is already taken. Clones come through here
// too: they find their prototype's number and return unlinked, so create() leaves the list
// unchanged.
ILcompressor::ILcompressor(int number)
    : m_number(number)
{
    ILcompressor*& head = registryHead();
    for (ILcompressor* codec = head; codec; codec = codec->m_next)
        if (codec->m_number == number)
            return;
    // Walking the address of each link lets an empty list and a filled one be extended by the same
    // assignment.
    ILcompressor** tail = &head;
    while (*tail)
        tail = &(*tail)->m_next;
    *tail = this;
    // Tells the destructor that this object is in the list; clones keep false.
    m_registered = true;
}

ILcompressor::~ILcompressor()
{
    // A clone was never linked, so there is nothing to take out.
    if (!m_registered)
        return;
    // Holding the address of the link that points here makes removal of the head the same as
    // removal from the middle.
    for (ILcompressor** link = &registryHead(); *link; link = &(*link)->m_next)
        if (*link == this) {
            *link = m_next;
            break;
        }
}

// The result still has the default configuration of one 1-byte channel, so the caller must call
// init() before using it.
std::unique_ptr<ILcompressor> ILcompressor::create(int number)
{
    for (ILcompressor* codec = registryHead(); codec; codec = codec->m_next)
        if (codec->m_number == number)
            return codec->clone();
    return nullptr;
}

// Can be called again on the same object to reconfigure it; fallback() does so before each use.
void ILcompressor::init(int channelCount, std::uint32_t mask, int bytesPerChannel)
{
    const int bchan = channelCount;
    const std::uint32_t bmask = mask;
    const int bbytes = bytesPerChannel;
    FL_ASSERT(bchan > 0, "init", "compress");
    FL_ASSERT(bmask != 0, "init", "compress");
    FL_ASSERT(bbytes == 1 || bbytes == 2 || bbytes == 4, "init", "compress");
    m_channelCount = bchan;
    m_mask = bmask;
    m_bytesPerChannel = bbytes;
    // Mask bits beyond the channel count are not counted: 3 channels with mask 0xF give 0xF & 7 =
    // 7, so 3 are present. The test for 32 avoids a shift by the full width of the type, which is
    // undefined.
    const std::uint32_t inside = bchan >= 32 ? bmask : bmask & ((1u << bchan) - 1);
    m_present = std::popcount(inside);
}

std::int64_t ILcompressor::rawSize(int width, int height) const
{
    if (width < 0 || height < 0)
        return -1;
    // Widened before the first multiplication so that width × height is not computed in int. A 64
    // × 64 tile with 3 present 2-byte channels gives 24576.
    return std::int64_t(width) * height * m_bytesPerChannel * m_present;
}

// With one byte per channel, reversing the channels is a 32-bit byte swap: 1 2 3 4 becomes 4 3 2
// 1. The memcpy calls allow a buffer of any alignment. A second call restores the original order.
void ILreverse4x8(void* buffer, std::int64_t pixelCount)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::int64_t i = 0; i < pixelCount; ++i, p += 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    }
}

// Reverses the order of the four values but keeps the bytes inside each value as they are.
void ILreverse4x16(void* buffer, std::int64_t pixelCount)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::int64_t i = 0; i < pixelCount; ++i, p += 8) {
        std::uint16_t v[4];
        std::memcpy(v, p, 8);
        const std::uint16_t r[4] = { v[3], v[2], v[1], v[0] };
        std::memcpy(p, r, 8);
    }
}

void ILreverse4x32(void* buffer, std::int64_t pixelCount)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::int64_t i = 0; i < pixelCount; ++i, p += 16) {
        std::uint32_t v[4];
        std::memcpy(v, p, 16);
        const std::uint32_t r[4] = { v[3], v[2], v[1], v[0] };
        std::memcpy(p, r, 16);
    }
}

// Swaps the bytes inside each value and leaves the channel order alone. The count is in values, so
// a 4-channel image needs four times its pixel count.
void ILswap16(void* buffer, std::int64_t valueCount)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::int64_t i = 0; i < valueCount; ++i, p += 2) {
        const unsigned char first = p[0];
        p[0] = p[1];
        p[1] = first;
    }
}

namespace
{

// Also resolves the stride: a rowStride of 0 is replaced by the width in the caller's variable, so
// callers must run this before computing row addresses. A stride below the width, negative ones
// included, is refused.
bool validTile(int width, int height, int& rowStride)
{
    if (width <= 0 || height <= 0)
        return false;
    if (rowStride == 0)
        rowStride = width;
    return rowStride >= width;
}

// Writes the present channels pixel by pixel and drops the row padding. There is no budget here:
// the output must have room for the full raw size.
std::int64_t packCompress(const ILcompressor& codec, unsigned char* out, const unsigned char* pixels,
    int width, int height, int rowStride)
{
    const int bytes = codec.bytesPerChannel();
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return -1;
    if (!validTile(width, height, rowStride))
        return -1;
    const int count = codec.channelCount();
    const std::size_t pixelBytes = std::size_t(codec.pixelBytes());
    const bool whole = codec.presentChannels() == count;
    unsigned char* o = out;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + std::size_t(y) * std::size_t(rowStride) * pixelBytes;
        // With single bytes and no channel left out, the stream equals the row in memory. The copy
        // still goes row by row because the stride may exceed the width.
        if (whole && bytes == 1) {
            std::memcpy(o, row, std::size_t(width) * pixelBytes);
            o += std::size_t(width) * pixelBytes;
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const unsigned char* pixel = row + std::size_t(x) * pixelBytes;
            for (int c = 0; c < count; ++c) {
                if (!((codec.mask() >> c) & 1))
                    continue;
                const unsigned char* value = pixel + c * bytes;
                // Most significant byte first: 0x1234 lies in memory as 34 12 and is written as 12
                // 34.
                for (int b = 0; b < bytes; ++b)
                    *o++ = value[bytes - 1 - b];
            }
        }
    }
    return o - out;
}

// Accepts only a stream of exactly the raw size, which is why the loops below need no check for
// the end of the input.
std::int64_t packDecompress(const ILcompressor& codec, unsigned char* pixels, const unsigned char* in,
    std::int64_t size, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride) || size != codec.rawSize(width, height))
        return -1;
    const int bytes = codec.bytesPerChannel();
    const int count = codec.channelCount();
    const std::size_t pixelBytes = std::size_t(codec.pixelBytes());
    const unsigned char* i = in;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = pixels + std::size_t(y) * std::size_t(rowStride) * pixelBytes;
        // Legacy values are little-endian like the host's, so whole rows can be copied for wider
        // values too.
        if (codec.presentChannels() == count && (bytes == 1 || legacy)) {
            std::memcpy(row, i, std::size_t(width) * pixelBytes);
            i += std::size_t(width) * pixelBytes;
            continue;
        }
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = row + std::size_t(x) * pixelBytes;
            for (int c = 0; c < count; ++c) {
                if (!((codec.mask() >> c) & 1))
                    continue;
                unsigned char* value = pixel + c * bytes;
                for (int b = 0; b < bytes; ++b)
                    value[legacy ? b : bytes - 1 - b] = *i++;
            }
        }
    }
    // Counts absent channels as well, so it can exceed the input size: 8 × 8 pixels of 4 one-byte
    // channels with 3 present read 192 bytes and return 256.
    return std::int64_t(width) * height * codec.pixelBytes();
}

// Output with a budget: every write must leave the total below the raw size.
struct BudgetWriter {
    unsigned char* out;
    std::int64_t used;
    std::int64_t limit;

    // The comparison is strict because a stream of exactly the raw size would be decoded as Pack.
    // With limit 12 and 10 bytes used, a cost of 1 fits and a cost of 2 does not.
    bool fits(std::int64_t cost) const { return used + cost < limit; }
    // Neither put checks the limit; call fits() for the whole packet first.
    void put(unsigned char byte) { out[used++] = byte; }
    void put(const unsigned char* bytes, std::size_t n)
    {
        std::memcpy(out + used, bytes, n);
        used += std::int64_t(n);
    }
};

// Runs of whole values along one row: `valueAt(i)` points at the valueBytes bytes of value i.
template <typename ValueAt> bool codeRow(BudgetWriter& writer, int count, int valueBytes, ValueAt valueAt)
{
    // Codes one row on its own, so no packet crosses a row end, as decodeRow requires. False means
    // the budget ran out, leaving a partial stream that the caller must discard.
    auto same
        = [&](int a, int b) { return std::memcmp(valueAt(a), valueAt(b), std::size_t(valueBytes)) == 0; };
    // n must be 1 to 128 to fit the seven count bits; a run of 5 gets the control byte 0x84.
    auto repeat = [&](int n, int at) {
        if (!writer.fits(1 + valueBytes))
            return false;
        writer.put(static_cast<unsigned char>(0x80 | (n - 1)));
        writer.put(valueAt(at), std::size_t(valueBytes));
        return true;
    };
    // Splits long stretches into packets of at most 128 values: 300 values become 128, 128 and 44.
    auto literal = [&](int from, int to) {
        while (from < to) {
            const int n = to - from < 128 ? to - from : 128;
            if (!writer.fits(1 + std::int64_t(n) * valueBytes))
                return false;
            writer.put(static_cast<unsigned char>(n - 1));
            for (int k = 0; k < n; ++k)
                writer.put(valueAt(from + k), std::size_t(valueBytes));
            from += n;
        }
        return true;
    };
    int i = 0;
    while (i < count) {
        int run = 1;
        while (i + run < count && same(i + run, i))
            ++run;
        if (run >= 2) {
            // Takes full packets off a long run. A run of 129 leaves a single value, which is
            // cheaper to carry into the literal below than to repeat.
            while (run > 128) {
                if (!repeat(128, i))
                    return false;
                i += 128;
                run -= 128;
            }
            if (run >= 2) {
                if (!repeat(run, i))
                    return false;
                i += run;
                continue;
            }
        }
        // Extends the literal until two neighbours are equal. For a b c c, j stops on the first c,
        // so a b is written and c c is found as a run on the next pass.
        int j = i;
        while (j + 1 < count && !same(j + 1, j))
            ++j;
        // Stopped before an equal value: that one starts the next run.
        int end = j + 1 < count ? j : count;
        if (end <= i)
            end = i + 1;
        if (!literal(i, end))
            return false;
        i = end;
    }
    return true;
}

// Reads packets filling exactly count values of one row; -1 when a packet passes the row's end
// or the input ends.
template <typename ValueAt>
int decodeRow(const unsigned char*& in, const unsigned char* end, int count, int valueBytes, ValueAt valueAt)
{
    // The input pointer is the caller's and moves on, so consecutive calls read consecutive rows.
    // On failure the row may be partly written.
    int i = 0;
    while (i < count) {
        if (in >= end)
            return -1;
        const unsigned char control = *in++;
        const int n = (control & 0x7F) + 1;
        // Checked before anything is stored, so a packet cannot write beyond the row.
        if (n > count - i)
            return -1;
        if (control & 0x80) {
            if (end - in < valueBytes)
                return -1;
            for (int k = 0; k < n; ++k)
                std::memcpy(valueAt(i + k), in, std::size_t(valueBytes));
            in += valueBytes;
        } else {
            // Compares whole values available: 5 bytes left with 3-byte values allow only 1.
            if ((end - in) / valueBytes < n)
                return -1;
            for (int k = 0; k < n; ++k, in += valueBytes)
                std::memcpy(valueAt(i + k), in, std::size_t(valueBytes));
        }
        i += n;
    }
    return 0;
}

// One byte sequence of RLE: pending literal values, or a repeat run.
class ByteRunCoder
{
public:
    explicit ByteRunCoder(BudgetWriter& writer)
        : m_writer(writer)
    {
    }

    // Takes the next byte and writes a packet only when the pending one is complete. A pair inside
    // a literal stays there, and a third equal byte starts a repeat. So 1 2 2 3 gives 03 01 02 02
    // 03, five bytes, where splitting out the pair would take six; 1 2 2 2 gives 00 01 82 02.
    bool feed(unsigned char x)
    {
        if (m_n == 0) {
            start(x);
            return true;
        }
        bool ok = true;
        if (m_repeat) {
            // The repeat must be written before start() replaces the value it repeats.
            if (x != m_previous || m_n == 128) {
                ok = emitRepeat();
                start(x);
            } else {
                ++m_n;
            }
        } else if (m_n == 128) {
            // The buffer is full. This test comes before the appending branches, so they never
            // write past index 127.
            ok = emitLiteral(128);
            start(x);
        } else if (x != m_previous) {
            // A different value begins a new group of equal bytes at this index.
            m_s = m_n;
            m_literal[m_n++] = x;
        } else if (m_s == 0) {
            // The only pending byte equals the new one, so the packet becomes a repeat with no
            // literal ahead of it.
            m_literal[m_n++] = x;
            m_repeat = true;
        } else if (m_n - m_s >= 2) {
            // The pending tail already holds two equal bytes and this is the third. The bytes
            // before the tail go out as a literal, and the count restarts at 3 for the run.
            ok = emitLiteral(m_s);
            m_n = 3;
            m_repeat = true;
        } else {
            m_literal[m_n++] = x;
        }
        m_previous = x;
        return ok;
    }

    // Writes the packet still pending; without this call the end of the plane would be lost.
    // Clearing the count makes a second call harmless.
    bool finish()
    {
        if (m_n == 0)
            return true;
        const bool ok = m_repeat ? emitRepeat() : emitLiteral(m_n);
        m_n = 0;
        return ok;
    }

private:
    void start(unsigned char x)
    {
        m_literal[0] = x;
        m_previous = x;
        m_n = 1;
        m_s = 0;
        m_repeat = false;
    }
    bool emitRepeat()
    {
        if (!m_writer.fits(2))
            return false;
        m_writer.put(static_cast<unsigned char>(0x80 | (m_n - 1)));
        m_writer.put(m_previous);
        return true;
    }
    bool emitLiteral(int n)
    {
        if (!m_writer.fits(1 + n))
            return false;
        m_writer.put(static_cast<unsigned char>(n - 1));
        m_writer.put(m_literal, std::size_t(n));
        return true;
    }

    BudgetWriter& m_writer;
    // Pending literal bytes. In repeat mode only m_n and m_previous matter.
    unsigned char m_literal[128] = {};
    unsigned char m_previous = 0;
    int m_n = 0;
    // Index in m_literal where the latest group of equal bytes starts; m_n - m_s is that group's
    // length so far.
    int m_s = 0;
    bool m_repeat = false;
};

} // namespace

// Keeps one codec per slot, 0 or 1, and makes a new one only when the slot is empty or holds
// another number. The slot owns the result. It is configured on each call because the owner's
// init() may have run in between.
ILcompressor* ILfallbackCodec::fallback(int slot, int number)
{
    std::unique_ptr<ILcompressor>& codec = m_fallbacks[slot];
    if (!codec || codec->number() != number)
        codec = ILcompressor::create(number);
    if (codec)
        codec->init(channelCount(), mask(), bytesPerChannel());
    return codec.get();
}

std::int64_t ILfallbackCodec::compressWith(
    int slot, int number, void* output, const void* pixels, int width, int height, int rowStride, bool legacy)
{
    ILcompressor* codec = fallback(slot, number);
    return codec ? codec->compress(output, pixels, width, height, rowStride, legacy) : -1;
}

std::int64_t ILfallbackCodec::decompressWith(int slot, int number, void* pixels, const void* input,
    std::int64_t size, int width, int height, int rowStride, bool legacy)
{
    ILcompressor* codec = fallback(slot, number);
    return codec ? codec->decompress(pixels, input, size, width, height, rowStride, legacy) : -1;
}

// The legacy flag is ignored: packing writes big-endian values, and only decoding knows the
// little-endian form.
std::int64_t ilpack::compress(void* output, const void* pixels, int width, int height, int rowStride, bool)
{
    return packCompress(*this, static_cast<unsigned char*>(output), static_cast<const unsigned char*>(pixels),
        width, height, rowStride);
}

std::int64_t ilpack::decompress(
    void* pixels, const void* input, std::int64_t size, int width, int height, int rowStride, bool legacy)
{
    return packDecompress(*this, static_cast<unsigned char*>(pixels),
        static_cast<const unsigned char*>(input), size, width, height, rowStride, legacy);
}

// Codes each byte of each present channel as a separate plane, most significant bytes first. With
// 2-byte values and 3 channels that is the high bytes of channels 0, 1 and 2, then their low
// bytes. High bytes tend to vary less between neighbours, which gives longer runs.
std::int64_t ilrle::compress(
    void* output, const void* pixels, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride))
        return -1;
    auto* out = static_cast<unsigned char*>(output);
    const auto* in = static_cast<const unsigned char*>(pixels);
    BudgetWriter writer { out, 0, rawSize(width, height) };
    const int bytes = bytesPerChannel();
    const std::size_t step = std::size_t(pixelBytes());
    bool ok = true;
    for (int p = bytes - 1; ok && p >= 0; --p) {
        for (int c = 0; ok && c < channelCount(); ++c) {
            if (!isPresent(c))
                continue;
            // A fresh coder per plane keeps packets within one plane, but runs may continue from
            // one row to the next.
            ByteRunCoder coder(writer);
            for (int y = 0; ok && y < height; ++y) {
                const unsigned char* at = in + std::size_t(y) * std::size_t(rowStride) * step + c * bytes + p;
                for (int x = 0; ok && x < width; ++x, at += step)
                    ok = coder.feed(*at);
            }
            ok = ok && coder.finish();
        }
    }
    if (ok)
        return writer.used;
    // Pack starts again at the beginning of the output and overwrites the partial stream. The
    // stride passed on is already resolved.
    return compressWith(0, kPack, output, pixels, width, height, rowStride, legacy);
}

std::int64_t ilrle::decompress(
    void* pixels, const void* input, std::int64_t size, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride) || size < 0)
        return -1;
    // The encoder keeps RLE streams below this size, so equality means the tile was packed.
    if (size == rawSize(width, height))
        return decompressWith(0, kPack, pixels, input, size, width, height, rowStride, legacy);
    auto* out = static_cast<unsigned char*>(pixels);
    const auto* in = static_cast<const unsigned char*>(input);
    const unsigned char* end = in + size;
    const int bytes = bytesPerChannel();
    const std::size_t step = std::size_t(pixelBytes());
    const std::int64_t total = std::int64_t(width) * height;
    for (int p = bytes - 1; p >= 0; --p) {
        for (int c = 0; c < channelCount(); ++c) {
            if (!isPresent(c))
                continue;
            std::int64_t k = 0;
            int x = 0;
            unsigned char* row = out + c * bytes + p;
            // Places values pixel by pixel and moves to the next row at the width, skipping any
            // padding, since packets here take no notice of row ends.
            auto store = [&](unsigned char value) {
                row[std::size_t(x) * step] = value;
                if (++x == width) {
                    x = 0;
                    row += std::size_t(rowStride) * step;
                }
            };
            while (k < total) {
                if (in >= end)
                    return -1;
                const unsigned char control = *in++;
                std::int64_t n = (control & 0x7F) + 1;
                if (control & 0x80) {
                    if (in >= end)
                        return -1;
                    const unsigned char value = *in++;
                    // A run that passes the plane's end is cut short, not refused: with 100
                    // pixels, 90 done and a count of 32, 10 are stored.
                    const std::int64_t keep = n < total - k ? n : total - k;
                    for (std::int64_t i = 0; i < keep; ++i)
                        store(value);
                    k += keep;
                } else {
                    // All n bytes must be there even if the plane needs fewer, because the input
                    // pointer passes over the whole packet.
                    if (end - in < n)
                        return -1;
                    const std::int64_t keep = n < total - k ? n : total - k;
                    for (std::int64_t i = 0; i < keep; ++i)
                        store(in[i]);
                    in += n;
                    k += keep;
                }
            }
        }
    }
    return total * pixelBytes();
}

// True for 1-byte tiles whose three colour channels are all present: channels 1 to 3 of four (mask
// 14), or 0 to 2 of three (mask 7). In the four-channel case channel 0 is optional.
bool ilqrl::codes() const
{
    if (bytesPerChannel() != 1)
        return false;
    if (channelCount() == 4)
        return (mask() & 14) == 14;
    return channelCount() == 3 && (mask() & 7) == 7;
}

std::int64_t ilqrl::compress(
    void* output, const void* pixels, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride))
        return -1;
    if (!codes())
        return compressWith(0, kRLE, output, pixels, width, height, rowStride, legacy);
    const auto* in = static_cast<const unsigned char*>(pixels);
    BudgetWriter writer { static_cast<unsigned char*>(output), 0, rawSize(width, height) };
    const int pixelBytes = channelCount();
    // In 4-channel pixels alpha is channel 0, so colour starts one byte in.
    const int colourOffset = pixelBytes == 4 ? 1 : 0;
    bool ok = true;
    for (int y = 0; ok && y < height; ++y) {
        const unsigned char* row = in + std::size_t(y) * std::size_t(rowStride) * std::size_t(pixelBytes);
        ok = codeRow(
            writer, width, 3, [&](int i) { return row + std::size_t(i) * pixelBytes + colourOffset; });
    }
    // Alpha follows the colour of the whole tile as 1-byte runs, and only when the mask includes
    // it. Both passes share one budget.
    if (pixelBytes == 4 && isPresent(0)) {
        for (int y = 0; ok && y < height; ++y) {
            const unsigned char* row = in + std::size_t(y) * std::size_t(rowStride) * 4;
            ok = codeRow(writer, width, 1, [&](int i) { return row + std::size_t(i) * 4; });
        }
    }
    if (ok)
        return writer.used;
    // Pack uses slot 1, so it does not displace an RLE codec kept in slot 0.
    return compressWith(1, kPack, output, pixels, width, height, rowStride, legacy);
}

std::int64_t ilqrl::decompress(
    void* pixels, const void* input, std::int64_t size, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride) || size < 0)
        return -1;
    // Tested before the size because such a tile was coded by RLE, which recognises a raw-size
    // stream itself.
    if (!codes())
        return decompressWith(0, kRLE, pixels, input, size, width, height, rowStride, legacy);
    if (size == rawSize(width, height))
        return decompressWith(1, kPack, pixels, input, size, width, height, rowStride, legacy);
    auto* out = static_cast<unsigned char*>(pixels);
    const auto* in = static_cast<const unsigned char*>(input);
    const unsigned char* end = in + size;
    const int pixelBytes = channelCount();
    const int colourOffset = pixelBytes == 4 ? 1 : 0;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = out + std::size_t(y) * std::size_t(rowStride) * std::size_t(pixelBytes);
        // Alpha is cleared first, so it ends as 0 when the stream carries none; otherwise the
        // second pass overwrites it.
        if (pixelBytes == 4)
            for (int x = 0; x < width; ++x)
                row[std::size_t(x) * 4] = 0;
        if (decodeRow(
                in, end, width, 3, [&](int i) { return row + std::size_t(i) * pixelBytes + colourOffset; })
            != 0)
            return -1;
    }
    // Continues at the input position where the colour rows ended, so it must come after all of
    // them.
    if (pixelBytes == 4 && isPresent(0)) {
        for (int y = 0; y < height; ++y) {
            unsigned char* row = out + std::size_t(y) * std::size_t(rowStride) * 4;
            if (decodeRow(in, end, width, 1, [&](int i) { return row + std::size_t(i) * 4; }) != 0)
                return -1;
        }
    }
    return std::int64_t(width) * height * pixelBytes;
}

// Needs four 1-byte channels, all present; any other layout goes to QRL, which may pass it on to
// RLE, as it does for 2-byte channels.
bool ilqr4::codes() const
{
    return bytesPerChannel() == 1 && channelCount() == 4 && (mask() & 15) == 15;
}

std::int64_t ilqr4::compress(
    void* output, const void* pixels, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride))
        return -1;
    if (!codes())
        return compressWith(0, kQRL, output, pixels, width, height, rowStride, legacy);
    const auto* in = static_cast<const unsigned char*>(pixels);
    BudgetWriter writer { static_cast<unsigned char*>(output), 0, rawSize(width, height) };
    bool ok = true;
    for (int y = 0; ok && y < height; ++y) {
        const unsigned char* row = in + std::size_t(y) * std::size_t(rowStride) * 4;
        // Whole pixels are compared, so a change in alpha alone ends a run.
        ok = codeRow(writer, width, 4, [&](int i) { return row + std::size_t(i) * 4; });
    }
    if (ok)
        return writer.used;
    return compressWith(1, kPack, output, pixels, width, height, rowStride, legacy);
}

std::int64_t ilqr4::decompress(
    void* pixels, const void* input, std::int64_t size, int width, int height, int rowStride, bool legacy)
{
    if (!validTile(width, height, rowStride) || size < 0)
        return -1;
    if (!codes())
        return decompressWith(0, kQRL, pixels, input, size, width, height, rowStride, legacy);
    // As in the other run coders, a stream of the raw size can only be Pack.
    if (size == rawSize(width, height))
        return decompressWith(1, kPack, pixels, input, size, width, height, rowStride, legacy);
    auto* out = static_cast<unsigned char*>(pixels);
    const auto* in = static_cast<const unsigned char*>(input);
    const unsigned char* end = in + size;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = out + std::size_t(y) * std::size_t(rowStride) * 4;
        if (decodeRow(in, end, width, 4, [&](int i) { return row + std::size_t(i) * 4; }) != 0)
            return -1;
    }
    return std::int64_t(width) * height * 4;
}

namespace
{

// The prototypes ILcompressor::create clones, registered before main.
ilpack packPrototype;
// A prototype is never configured; its clone() makes a default instance, not a copy.
ilrle rlePrototype;
ilqrl qrlPrototype;
ilqr4 qr4Prototype;

} // namespace

} // namespace Glimmard
