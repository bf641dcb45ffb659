/*
 * Moves 4-byte samples between interleaved buffers of different channel layouts, copying their
 * bits without conversion. Channel masks use bit n for channel n. Some functions derive the frame
 * count from the source's size, others take it from the caller and check it against the buffers
 * with holds. Size checks come before the first write, so a call that raises for a wrong size
 * leaves the destination unchanged.
 */
#include "ChannelCopies.h"

#include "CException.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace loop
{

namespace
{

constexpr std::uint64_t kSampleBytes = 4;

// Samples may sit at any byte offset of a borrowed buffer.
UInt32 sampleAt(const UInt8* bytes, std::uint64_t index)
{
    UInt32 sample;
    std::memcpy(&sample, bytes + index * kSampleBytes, sizeof sample);
    return sample;
}

void setSampleAt(UInt8* bytes, std::uint64_t index, UInt32 sample)
{
    std::memcpy(bytes + index * kSampleBytes, &sample, sizeof sample);
}

std::uint64_t sizeOf(const rurize::CBufferRef& buffer)
{
    // A negative size counts as empty; converted directly to unsigned it would become huge.
    return std::uint64_t(std::max<SInt32>(buffer->getSize(), 0));
}

// Whole frames of a buffer of the given channel count.
std::uint64_t framesIn(const rurize::CBufferRef& buffer, UInt32 channels)
{
    // A partial frame at the end is dropped: 30 bytes of stereo are 3 frames. Zero channels give 0
    // frames, which callers rely on to avoid dividing by the channel count.
    return channels == 0 ? 0 : sizeOf(buffer) / (std::uint64_t(channels) * kSampleBytes);
}

// Whether frames of the given channel count fit in the buffer; counts too large to express never do.
bool holds(const rurize::CBufferRef& buffer, SInt64 frames, UInt32 channels)
{
    if (frames <= 0 || channels == 0)
        return true;
    const std::uint64_t frameBytes = std::uint64_t(channels) * kSampleBytes;
    // Compared by division because the product can wrap: 2^62 frames of 2 channels need 2^65
    // bytes, which would wrap to 0 and seem to fit.
    if (std::uint64_t(frames) > std::numeric_limits<std::uint64_t>::max() / frameBytes)
        return false;
    return std::uint64_t(frames) * frameBytes <= sizeOf(buffer);
}

std::uint64_t frameCount(SInt64 frames)
{
    return frames > 0 ? std::uint64_t(frames) : 0;
}

// The mask's bits from 0 up to its highest set bit.
unsigned bitsToWalk(UInt32 mask)
{
    // Mask 0b1010 has 28 leading zeros, so 4 bits are walked.
    return mask == 0 ? 0 : unsigned(32 - std::countl_zero(mask));
}

[[noreturn]] void raiseWrongSize(const char* which)
{
    rurize::CParamException("%s buffer is wrong size", which).raise();
}

} // namespace

// Writes the source channels in turn to the destination channels selected by the mask, starting
// again at the first when they run out: stereo into three selected channels gives 0, 1, 0.
// Channels not selected keep their contents.
void spreadChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    UInt32 sourceChannels, UInt32 destinationChannelMask)
{
    const std::uint64_t frames = framesIn(source, sourceChannels);
    if (frames == 0)
        return;
    // The destination's channel count follows from its size: 10 frames in 160 bytes make 160 / 40
    // = 4 channels.
    const std::uint64_t destinationChannels = sizeOf(destination) / (frames * kSampleBytes);
    // Cuts off mask bits beyond the last channel, which would write into the next frame or past
    // the end: with 4 channels, 0b11010 becomes 0b1010. From 32 channels on the mask needs no cut,
    // and the shift would be undefined.
    if (destinationChannels < 32)
        destinationChannelMask &= (UInt32(1) << destinationChannels) - 1;
    const unsigned bits = bitsToWalk(destinationChannelMask);
    const UInt8* in = source->getBufferPtr();
    UInt8* out = destination->getBufferPtr();
    for (std::uint64_t f = 0; f < frames; ++f) {
        UInt32 sourceChannel = 0;
        for (unsigned b = 0; b < bits; ++b) {
            if (!(destinationChannelMask & (UInt32(1) << b)))
                continue;
            setSampleAt(out, f * destinationChannels + b, sampleAt(in, f * sourceChannels + sourceChannel));
            if (++sourceChannel == sourceChannels)
                sourceChannel = 0;
        }
    }
}

// Packs the selected source channels side by side, in rising bit order. The destination may be
// larger than needed; the rest is left alone.
void extractChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    UInt32 sourceChannels, UInt32 sourceChannelMask)
{
    const std::uint64_t frames = framesIn(source, sourceChannels);
    const unsigned taken = unsigned(std::popcount(sourceChannelMask));
    if (sizeOf(destination) < frames * taken * kSampleBytes)
        raiseWrongSize("destination");
    const unsigned bits = bitsToWalk(sourceChannelMask);
    const UInt8* in = source->getBufferPtr();
    UInt8* out = destination->getBufferPtr();
    std::uint64_t written = 0;
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (unsigned b = 0; b < bits; ++b) {
            // Bits beyond the source's channels wrap round: with stereo, mask 0b110 takes channel
            // 1 and then channel 0. With no source channels there are no frames, so the remainder
            // is not reached.
            if (sourceChannelMask & (UInt32(1) << b))
                setSampleAt(out, written++, sampleAt(in, f * sourceChannels + b % sourceChannels));
        }
    }
}

// Takes one channel into a mono buffer, which must match the frame count exactly, unlike in
// extractChannels.
void extractChannel(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    UInt32 sourceChannels, UInt32 sourceChannelMask)
{
    const std::uint64_t frames = framesIn(source, sourceChannels);
    if (sizeOf(destination) != frames * kSampleBytes)
        raiseWrongSize("destination");
    if (std::popcount(sourceChannelMask) > 1)
        rurize::CParamException("sourceChannelMask does not have one-and-only-one bit set.").raise();
    // Must come before the remainder below, because a source channel count of 0 arrives here as 0
    // frames.
    if (frames == 0)
        return;
    // An empty mask means channel 0, and a channel beyond the source wraps: bit 2 of a stereo
    // source reads channel 0.
    const UInt32 channel
        = (sourceChannelMask == 0 ? 0 : UInt32(std::countr_zero(sourceChannelMask))) % sourceChannels;
    const UInt8* in = source->getBufferPtr();
    UInt8* out = destination->getBufferPtr();
    for (std::uint64_t f = 0; f < frames; ++f)
        setSampleAt(out, f, sampleAt(in, f * sourceChannels + channel));
}

// Unlike spreadChannels, writes every destination channel: the selected ones get the sample and
// the others 0.
void spreadMonoToChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    SInt64 frames, UInt32 destinationChannelMask, UInt32 destinationChannels)
{
    if (!holds(source, frames, 1))
        raiseWrongSize("source");
    if (!holds(destination, frames, destinationChannels))
        raiseWrongSize("destination");
    const std::uint64_t count = frameCount(frames);
    if (count == 0 || destinationChannels == 0)
        return;
    const UInt8* in = source->getBufferPtr();
    UInt8* out = destination->getBufferPtr();
    for (std::uint64_t f = 0; f < count; ++f) {
        const UInt32 sample = sampleAt(in, f);
        for (UInt32 c = 0; c < destinationChannels; ++c) {
            // The mask has 32 bits, so later channels are silenced; testing c first also keeps the
            // shift in range.
            const bool selected = c < 32 && (destinationChannelMask & (UInt32(1) << c));
            setSampleAt(out, f * destinationChannels + c, selected ? sample : 0);
        }
    }
}

void spreadMonoToStereo(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    SInt64 frames, UInt32 destinationChannelMask)
{
    // Bit 0 selects the first channel and bit 1 the second; higher bits have no effect.
    spreadMonoToChannels(source, destination, frames, destinationChannelMask, 2);
}

void copyChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination, SInt64 frames,
    UInt32 sourceChannels, UInt32 destinationChannels)
{
    if (!holds(source, frames, sourceChannels))
        raiseWrongSize("source");
    if (!holds(destination, frames, destinationChannels))
        raiseWrongSize("destination");
    const std::uint64_t count = frameCount(frames);
    // Copies the leading channels both sides have. From 2 to 4 channels, 8 bytes are copied per
    // 16-byte destination frame, and the last two channels keep their contents.
    const UInt32 channels = std::min(sourceChannels, destinationChannels);
    if (count == 0 || channels == 0)
        return;
    const UInt8* in = source->getBufferPtr();
    UInt8* out = destination->getBufferPtr();
    for (std::uint64_t f = 0; f < count; ++f)
        std::memcpy(out + f * destinationChannels * kSampleBytes, in + f * sourceChannels * kSampleBytes,
            channels * kSampleBytes);
}

void interleaveBuffers(const std::vector<rurize::CBufferRef>& monoBuffers,
    const rurize::CBufferRef& destination, SInt64 frames, UInt32 channels)
{
    // Extra mono buffers are ignored; too few raise before any is accessed.
    if (monoBuffers.size() < channels)
        raiseWrongSize("source");
    for (UInt32 c = 0; c < channels; ++c) {
        if (!holds(monoBuffers[c], frames, 1))
            raiseWrongSize("source");
    }
    if (!holds(destination, frames, channels))
        raiseWrongSize("destination");
    const std::uint64_t count = frameCount(frames);
    if (count == 0)
        return;
    UInt8* out = destination->getBufferPtr();
    for (UInt32 c = 0; c < channels; ++c) {
        const UInt8* in = monoBuffers[c]->getBufferPtr();
        // Fills one channel at a time, stepping by whole frames: with 3 channels, frame 2 of
        // channel 1 lands at sample 2 * 3 + 1 = 7.
        for (std::uint64_t f = 0; f < count; ++f)
            setSampleAt(out, f * channels + c, sampleAt(in, f));
    }
}

} // namespace loop
