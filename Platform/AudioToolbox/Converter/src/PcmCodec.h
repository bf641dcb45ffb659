#pragma once
// Linear PCM decoding into planar working samples and encoding back, for the converter.
// Render thread safe: no allocation, no locks.

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace audiotoolbox
{

// A validated linear PCM layout.
struct PcmLayout {
    UInt32 channels = 0;
    UInt32 bytesPerSample = 0; // storage of one sample
    UInt32 bits = 0; // significant bits
    UInt32 bytesPerFrame = 0; // per buffer: one sample when non-interleaved
    bool isFloat = false;
    bool isSigned = false;
    bool bigEndian = false;
    bool nonInterleaved = false;
    bool alignedHigh = false;

    UInt32 bufferCount() const { return nonInterleaved ? channels : 1; }
    UInt32 channelsPerBuffer() const { return nonInterleaved ? 1 : channels; }
    // Samples that a float32 working sample cannot hold exactly.
    bool needsDoublePrecision() const { return isFloat ? bits == 64 : bits > 24; }
    bool operator==(const PcmLayout&) const = default;
};

// Checks an ASBD for a layout this codec handles; false when it does not.
bool parsePcmLayout(const AudioStreamBasicDescription& format, PcmLayout& layout);

// Reads `frames` frames starting at `firstFrame` of `list` into channels[c][0 .. frames).
template <class T>
void decodePcm(const PcmLayout& layout, const AudioBufferList& list, UInt32 firstFrame, UInt32 frames,
    T* const* channels);

// Writes channels[c][0 .. frames) into `list` starting at `firstFrame`; a null channel pointer
// writes silence. Integers are rounded and clipped.
template <class T>
void encodePcm(const PcmLayout& layout, const T* const* channels, UInt32 frames, AudioBufferList& list,
    UInt32 firstFrame);

// Whether encodeInterleavedFloat can take `in` to `out`: native float32 in one buffer to packed
// signed 16- or 24-bit integers in one buffer, with as many channels.
bool encodesInterleavedFloat(const PcmLayout& in, const PcmLayout& out);

// Encodes `frames` frames of native interleaved float32 (any alignment) straight into `out`,
// channel for channel, as decodePcm<float> then encodePcm<float> would, with no planar pass.
void encodeInterleavedFloat(const PcmLayout& out, const void* src, UInt32 frames, void* dst);

} // namespace audiotoolbox
