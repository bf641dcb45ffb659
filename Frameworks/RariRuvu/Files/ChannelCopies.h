#pragma once
// Copies of 32-bit samples between interleaved byte buffers of different channel counts:
// spreading, extracting, interleaving and truncating channels. Samples are moved as 32-bit words
// without interpretation, so float and integer data alike. Channel masks: bit n stands for
// channel n. Frames of a source buffer are its size / (source channels * 4), whole frames only.
//
// The size checks throw rurize::CParamException before anything is written; an empty reference
// throws the null-reference exception. The copies work in the callers' buffers and allocate
// nothing. Source and destination must be different buffers.

#include "CBuffer.h"

#include <CoreFoundation/MacTypes.h>

#include <vector>

namespace loop
{

// Walks the mask (limited to the destination's channels) from bit 0 to its highest set bit;
// every set bit takes the next source channel, wrapping to channel 0 after the last. Destination
// channels = destination size / (frames * 4); those whose bit is clear keep their samples. A
// source without a whole frame writes nothing.
void spreadChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    UInt32 sourceChannels, UInt32 destinationChannelMask);

// Appends, per frame, the source channel of every set bit, bit n reading channel n modulo the
// source channels (2 channels, mask 0b101: left, left). The destination needs frames * (set bits)
// * 4 bytes: "destination buffer is wrong size".
void extractChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    UInt32 sourceChannels, UInt32 sourceChannelMask);

// The one channel whose bit is set (mask 0: channel 0; a bit beyond the source channels wraps as
// in extractChannels) into a mono destination of exactly frames * 4 bytes ("destination buffer is
// wrong size"); two or more bits: "sourceChannelMask does not have one-and-only-one bit set.".
void extractChannel(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    UInt32 sourceChannels, UInt32 sourceChannelMask);

// Destination channel c receives the mono sample where mask bit c is set, 0 elsewhere. Checks
// "source buffer is wrong size" (fewer than frames * 4 bytes) and "destination buffer is wrong
// size" (fewer than frames * channels * 4). A negative frame count copies nothing.
void spreadMonoToChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    SInt64 frames, UInt32 destinationChannelMask, UInt32 destinationChannels);
void spreadMonoToStereo(const rurize::CBufferRef& source, const rurize::CBufferRef& destination,
    SInt64 frames, UInt32 destinationChannelMask);

// The first min(source, destination) channels of every frame; further destination channels keep
// their samples. Checks both sizes as spreadMonoToChannels does.
void copyChannels(const rurize::CBufferRef& source, const rurize::CBufferRef& destination, SInt64 frames,
    UInt32 sourceChannels, UInt32 destinationChannels);

// Destination (frame f, channel c) = sample f of mono buffer c. Fewer mono buffers than
// channels, or one shorter than frames * 4 bytes: "source buffer is wrong size"; a destination
// shorter than frames * channels * 4: "destination buffer is wrong size".
void interleaveBuffers(const std::vector<rurize::CBufferRef>& monoBuffers,
    const rurize::CBufferRef& destination, SInt64 frames, UInt32 channels);

} // namespace loop
