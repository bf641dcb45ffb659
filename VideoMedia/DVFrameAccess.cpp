/*
 * Locates, writes and reads back the sound data inside a DV frame. DVFrameInfoInit turns the frame
 * header into the DVFrameInfo that the frame functions work from, and the two whole-frame writers
 * do nothing unless the size fits that header exactly. The sample count from
 * DVAudioSamplesForFrame is meant for both writers, since the packs record how many samples the
 * audio blocks carry. Sample positions come from tables built at compile time. No state is kept
 * here: the cycle position belongs to the caller.
 */
#include "DVFrameAccess.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

namespace
{

constexpr std::uint32_t kDIFBlockBytes = 80;
constexpr std::uint32_t kSourcePack = 0x50, kSourceControlPack = 0x51;

// Only reports; execution continues, so each caller needs its own fallback after the call.
void assertionFailure(const char* what, const char* expression)
{
    std::fprintf(stderr, "DVFrameAccess assertion failure: %s (%s)\n", what, expression);
}

// Audio block 0 is the seventh 80-byte block of a sequence, and the next ones follow 16 blocks
// apart. Sequence 1, audio block 2 lies at 12000 + 38 * 80 = 15040.
constexpr std::uint32_t audioBlockOffset(std::uint32_t sequence, std::uint32_t audioBlock)
{
    return sequence * kDVSequenceBytes + (6 + 16 * audioBlock) * kDIFBlockBytes;
}

// Offsets of sample k of a pair's first channel: sequences 0 … 4 (525) or 0 … 5 (625).
template <std::uint32_t Sequences, std::uint32_t BytesPerSample, std::uint32_t Count>
constexpr std::array<std::uint32_t, Count> placement()
{
    // One row puts one sample into each of the nine audio blocks of each sequence, and the next
    // row moves on by one sample width. In the 16-bit 525 table, k = 46 gives sequence (15 + 2) %
    // 5 = 2, block 3 and row 1, so its offset is 24000 + 4320 + 8 + 2 = 28334.
    constexpr std::uint32_t perRow = Sequences * 9; // 45 or 54 samples per byte column
    std::array<std::uint32_t, Count> table {};
    for (std::uint32_t k = 0; k < Count; ++k) {
        const std::uint32_t sequence = (k / 3 + 2 * (k % 3)) % Sequences;
        const std::uint32_t block = 3 * (k % 3) + (k % perRow) / (perRow / 3);
        // The first 8 bytes of a block are skipped: 3 before the pack and 5 for the pack itself,
        // which DVWriteAAUXPacks fills.
        table[k] = audioBlockOffset(sequence, block) + 8 + BytesPerSample * (k / perRow);
    }
    return table;
}

// A block has 72 bytes left for samples: 36 of two bytes or 24 of three. Times 45 blocks that
// makes 1620 or 1080, and times 54 blocks 1944 or 1296.
constexpr auto kPlace16Bit525 = placement<5, 2, 1620>();
constexpr auto kPlace16Bit625 = placement<6, 2, 1944>();
constexpr auto kPlace12Bit525 = placement<5, 3, 1080>();
constexpr auto kPlace12Bit625 = placement<6, 3, 1296>();

// Smallest samples per frame by rate code, 525 and 625 lines.
constexpr std::uint32_t kSmallest525[] = { 1053, 1452, 1580 };
constexpr std::uint32_t kSmallest625[] = { 1264, 1742, 1896 };

// 525-line video runs at 30000/1001 frames a second, so 48 kHz needs 1601.6 samples per frame on
// average. These five entries add up to 8008, exactly five times that. The 32 kHz cycle does the
// same with 16016 samples over 15 frames.
constexpr std::uint16_t kCycle48k[] = { 1600, 1602, 1602, 1602, 1602 };
constexpr std::uint16_t kCycle32k[]
    = { 1066, 1068, 1068, 1068, 1068, 1068, 1068, 1066, 1068, 1068, 1068, 1068, 1068, 1068, 1068 };

// Where each sample of a pair's first channel lies; as many entries as the frame holds samples.
std::span<const std::uint32_t> placementTable(const DVFrameInfo& info, bool twelveBit)
{
    if (twelveBit)
        return info.is525 ? std::span<const std::uint32_t>(kPlace12Bit525)
                          : std::span<const std::uint32_t>(kPlace12Bit625);
    return info.is525 ? std::span<const std::uint32_t>(kPlace16Bit525)
                      : std::span<const std::uint32_t>(kPlace16Bit625);
}

// Guards the three-entry tables that are indexed by rate code; the code is signed, so negatives
// must be refused too.
bool validRate(std::int32_t rateCode)
{
    return rateCode >= kDVRate32k && rateCode <= kDVRate48k;
}

bool isPro(const DVFrameInfo& info)
{
    return info.format == kDVFormatDVCPRO50 || info.format == kDVFormatDVCPROHD;
}

// How many 25 Mb/s blocks make up the frame. In 16-bit sound each of them carries one channel
// pair.
std::uint32_t pairBlocks(const DVFrameInfo& info)
{
    return info.format == kDVFormatDVCPROHD ? 4 : info.format == kDVFormatDVCPRO50 ? 2 : 1;
}

// Bytes from one 25 Mb/s frame's worth of sequences to the next, and from a pair's first
// channel to its second.
std::uint32_t pairBlockBytes(const DVFrameInfo& info)
{
    // 120000 or 144000 bytes. Half of this is the distance from a pair's first channel to its
    // second.
    return (info.is525 ? 10 : 12) * kDVSequenceBytes;
}

void put16(std::uint8_t* at, std::int16_t sample)
{
    // 0x8000 means "no information" in a DV frame.
    const std::uint16_t word = sample == -32768 ? 0x8001 : std::uint16_t(sample);
    at[0] = std::uint8_t(word >> 8);
    at[1] = std::uint8_t(word);
}

} // namespace

DVFrameInfo DVFrameInfoInit(std::uint8_t* frame, std::uint32_t size)
{
    DVFrameInfo info;
    info.frame = frame;
    info.size = size;
    // Byte 451 is the last one read below, so 452 bytes are the least that will do. The early
    // return still carries frame and size.
    if (!frame || size < 452)
        return info;
    // The low three bits of all four bytes must be 1; otherwise the stream type is ignored and the
    // format stays plain DV. With the marks present, a byte 451 of 0x24 means stream type 4,
    // DVCPRO50, and its 0x20 bit means 625 lines.
    const bool dvcpro
        = (frame[4] & 7) == 1 && (frame[5] & 7) == 1 && (frame[6] & 7) == 1 && (frame[7] & 7) == 1;
    if (dvcpro) {
        const std::uint8_t streamType = frame[451] & 0x1F;
        info.format = streamType == 4                                    ? kDVFormatDVCPRO50
            : (streamType == 20 || streamType == 21 || streamType == 24) ? kDVFormatDVCPROHD
                                                                         : kDVFormatDVCPRO25;
    }
    info.is525 = (frame[451] & 0x20) == 0;
    return info;
}

std::uint32_t DVSequenceCount(const DVFrameInfo& info)
{
    return (info.is525 ? 10 : 12) * pairBlocks(info);
}

bool DVFrameGeometryIsWhole(const DVFrameInfo& info)
{
    // The comparison is exact because the writers compute offsets from the header's claims alone.
    // A 625-line DVCPRO50 frame must have 24 * 12000 = 288000 bytes.
    return info.frame && info.size == DVSequenceCount(info) * kDVSequenceBytes;
}

std::uint32_t DVAudioSamplesForFrame(
    const DVFrameInfo& info, std::int32_t rateCode, std::uint16_t* cyclePosition)
{
    if (!validRate(rateCode)) {
        assertionFailure("unreasonable sample rate", "false");
        return std::uint32_t(rateCode) / 30;
    }
    // At 25 frames a second each rate divides evenly, such as 48000 / 25 = 1920, so no cycle is
    // needed and cyclePosition is not touched. For 525 lines it must point to a valid counter.
    if (!info.is525) {
        constexpr std::uint32_t k625[] = { 1280, 1764, 1920 };
        return k625[rateCode];
    }
    std::uint32_t length = 100;
    if (rateCode == kDVRate48k)
        length = std::size(kCycle48k);
    else if (rateCode == kDVRate32k)
        length = std::size(kCycle32k);
    // The modulo keeps a counter left over from a rate with a longer cycle within this one.
    const std::uint32_t position = *cyclePosition % length;
    std::uint32_t samples;
    if (rateCode == kDVRate48k)
        samples = kCycle48k[position];
    else if (rateCode == kDVRate32k)
        samples = kCycle32k[position];
    else
        samples = (position % 2 == 1 || position == 22 || position == 46 || position == 70) ? 1471 : 1472;
    *cyclePosition = std::uint16_t((position + 1) % length);
    return samples;
}

std::uint32_t DVMaxAudioSamplesPerFrame(std::int32_t rateCode, bool is525)
{
    if (!validRate(rateCode)) {
        assertionFailure("unreasonable sample rate", "false");
        return 0;
    }
    // The source pack stores the count as a six-bit excess over the smallest, so 63 is the most it
    // can add.
    return (is525 ? kSmallest525 : kSmallest625)[rateCode] + 63;
}

void DVWriteAAUXPacks(const DVFrameInfo& info, std::int32_t rateCode, std::int32_t bits,
    std::int32_t /*channels*/, std::uint32_t samples)
{
    if (!DVFrameGeometryIsWhole(info))
        return;
    std::uint32_t afSize = 0, smp = 0;
    if (validRate(rateCode)) {
        // Only the excess over the smallest count is stored: 1602 samples at 48 kHz in 525 lines
        // give 1602 - 1580 = 22. DVReadAudioInfo adds the same table entry back, so both must use
        // the same tables.
        afSize = (samples - (info.is525 ? kSmallest525 : kSmallest625)[rateCode]) % 256;
        // The pack numbers the rates in reverse: 48 kHz is 0 and 32 kHz is 2.
        smp = std::uint32_t(2 - rateCode);
    } else {
        assertionFailure("unreasonable sample rate", "false");
    }
    if ((afSize & 0x3F) != afSize)
        assertionFailure("size modulo too big", "(afsize & 0x3f) == afsize");
    const std::uint32_t sequences = DVSequenceCount(info);
    const bool pro = isPro(info);
    for (std::uint32_t i = 0; i < sequences; ++i) {
        const bool even = i % 2 == 0;
        // Even sequences carry the source pack in audio block 3 and the control pack in block 4,
        // odd ones in blocks 0 and 1. DVReadAudioInfo relies on this when it looks in block 3 of
        // sequence 0.
        std::uint8_t* source = info.frame + audioBlockOffset(i, even ? 3 : 0) + 3;
        source[0] = kSourcePack;
        source[1] = std::uint8_t(afSize | 0x40);
        // The low bit tells the second half of the sequences from the first: 16-bit DVCPRO50 gets
        // 0x10 in the first half and 0x11 in the second.
        source[2] = std::uint8_t((bits == 12 ? 0x30 : pro ? 0x10 : 0) + (i >= sequences / 2 ? 1 : 0));
        source[3] = std::uint8_t((info.is525 ? 0xC0 : 0xE0)
            + (info.format == kDVFormatDVCPRO50        ? 2
                    : info.format == kDVFormatDVCPROHD ? 3
                                                       : 0));
        // For 12-bit sound at 32 kHz this is 0xC0 | 2 << 3, plus 1, or 0xD1. The reader takes the
        // rate from bits 3 to 5 and the sample size from bit 0.
        source[4] = std::uint8_t((0xC0 | smp << 3) + (bits == 16 ? 0 : 1));

        std::uint8_t* control = info.frame + audioBlockOffset(i, even ? 4 : 1) + 3;
        control[0] = kSourceControlPack;
        control[1] = pro ? 0x3C : 0x03;
        control[2] = 0xCF;
        control[3] = info.format == kDVFormatDV ? 0xA0 : info.is525 ? 0xF8 : 0xE4;
        control[4] = 0xFF;
    }
}

// Clears sample bytes only, leaving block headers and packs as they are. It does not check the
// frame, so the caller must have found it whole and pairStart must be the start of a 25 Mb/s
// block.
void DVSilenceAudioBlock(const DVFrameInfo& info, std::uint8_t* pairStart, std::uint32_t samples)
{
    const auto table = placementTable(info, false);
    const std::uint32_t count = samples < table.size() ? samples : std::uint32_t(table.size());
    const std::uint32_t second = pairBlockBytes(info) / 2;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::memset(pairStart + table[k], 0, 2);
        std::memset(pairStart + table[k] + second, 0, 2);
    }
}

// Values from -512 to 511 pass unchanged; beyond that each doubling of the range loses one more
// bit. 1000 becomes 500 + 256 = 756, and 2000 becomes 500 + 512 = 1012. The base grows with the
// shift so that the segments join without a jump, and the extremes land on 2047 and -2048.
std::int16_t DVAudio16To12Bit(std::int16_t sample)
{
    const int x = sample;
    if (x >= -512 && x <= 511)
        return std::int16_t(x);
    if (x >= 0) {
        int shift = 1, base = 256;
        for (int top = 1023; x > top; top = top * 2 + 1, base += 256)
            ++shift;
        return std::int16_t((x >> shift) + base);
    }
    int shift = 1, base = 256;
    for (int bottom = -1024; x < bottom; bottom *= 2, base += 256)
        ++shift;
    return std::int16_t((x >> shift) - base);
}

void DVPack12BitPair(std::int16_t a, std::int16_t b, std::uint8_t* destination)
{
    std::int16_t ca = DVAudio16To12Bit(a), cb = DVAudio16To12Bit(b);
    // -2048 is 0x800 in 12 bits, the counterpart of the reserved 0x8000 that put16 avoids.
    if (ca == -2048)
        ca = -2047;
    if (cb == -2048)
        cb = -2047;
    const auto ua = std::uint16_t(ca), ub = std::uint16_t(cb);
    // The high eight bits of each code come first, then both low nibbles share a byte: codes 0x123
    // and 0x456 are stored as 12 45 36.
    destination[0] = std::uint8_t(ua >> 4);
    destination[1] = std::uint8_t(ub >> 4);
    destination[2] = std::uint8_t((ua << 4) | (ub & 0x0F));
}

void DVWriteAudioSamples(const DVFrameInfo& info, const std::int16_t* block, std::size_t blockFrames,
    std::int32_t bits, std::int32_t channels, std::uint32_t samples)
{
    if (!DVFrameGeometryIsWhole(info))
        return;
    // A channel count of zero or less gives a stride of 0, so the lambda below never reads the
    // block and yields silence.
    const std::size_t stride = channels > 0 ? std::size_t(channels) : 0;
    const auto sample = [&](std::uint32_t k, std::size_t channel) -> std::int16_t {
        return block && channel < stride && k < blockFrames ? block[k * stride + channel] : 0;
    };
    const std::uint32_t second = pairBlockBytes(info) / 2;
    if (bits == 12) {
        const auto table = placementTable(info, true);
        const std::uint32_t count = samples < table.size() ? samples : std::uint32_t(table.size());
        // Two channels share each 3-byte place: channels 0 and 1 go to the first half of the
        // block, 2 and 3 to the second. With three channels the fourth is silent.
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint8_t* at = info.frame + table[k];
            DVPack12BitPair(sample(k, 0), sample(k, 1), at);
            if (channels >= 3)
                DVPack12BitPair(sample(k, 2), sample(k, 3), at + second);
            else
                std::memset(at + second, 0, 3);
        }
        return;
    }
    const auto table = placementTable(info, false);
    const std::uint32_t count = samples < table.size() ? samples : std::uint32_t(table.size());
    const std::uint32_t blocks = pairBlocks(info);
    // The layout is rounded up to 2, 4 or 8 channels, as far as the format has room. Six channels
    // in DVCPRO HD use four pairs, the last one silent; in DVCPRO50 only the first four are
    // written.
    const std::uint32_t layoutChannels = channels >= 5 && blocks == 4 ? 8
        : channels >= 3 && blocks >= 2                                ? 4
                                                                      : 2;
    for (std::uint32_t p = 0; p < blocks; ++p) {
        std::uint8_t* pairStart = info.frame + p * pairBlockBytes(info);
        // Pairs outside the layout are cleared, so sound already in the frame does not remain
        // there: stereo in DVCPRO50 silences pair 1.
        if (2 * p >= layoutChannels) {
            DVSilenceAudioBlock(info, pairStart, count);
            continue;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            put16(pairStart + table[k], sample(k, 2 * p));
            put16(pairStart + table[k] + second, sample(k, 2 * p + 1));
        }
    }
}

int DVReadAudioInfo(const DVFrameInfo& info, std::int32_t* rateCode, std::int32_t* bits,
    std::int32_t* channels, std::uint32_t* samples)
{
    const std::uint32_t at = audioBlockOffset(0, 3) + 3;
    if (!info.frame || info.size < at + 5 || info.frame[at] != kSourcePack)
        return 1;
    const std::uint8_t* pack = info.frame + at;
    const std::uint32_t smp = (pack[4] >> 3) & 7;
    // Returns before any output is written, so a result of 0 also leaves the caller's values
    // alone.
    if (smp > 2) {
        assertionFailure("unknown sample rate", "false");
        return 0;
    }
    const std::int32_t rate = std::int32_t(2 - smp);
    const bool twelve = (pack[4] & 1) != 0;
    if (rateCode)
        *rateCode = rate;
    if (bits)
        *bits = twelve ? 12 : 16;
    if (samples)
        *samples = (info.is525 ? kSmallest525 : kSmallest625)[rate] + (pack[1] & 0x3F);
    // This is the capacity of the layout, not the number of channels written: stereo stored in
    // DVCPRO50 or as 12-bit reads back as 4.
    if (channels)
        *channels = twelve || info.format == kDVFormatDVCPRO50 ? 4 : info.format == kDVFormatDVCPROHD ? 8 : 2;
    return 1;
}
