#include "PcmCodec.h"

#include <SampleRateLimits.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

namespace audiotoolbox
{

bool parsePcmLayout(const AudioStreamBasicDescription& f, PcmLayout& l)
{
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFramesPerPacket != 1)
        return false;
    if (f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > 64)
        return false;
    if (f.mBytesPerPacket != f.mBytesPerFrame || f.mBytesPerFrame == 0)
        return false;
    if (!isSupportedSampleRate(f.mSampleRate))
        return false;
    PcmLayout out;
    out.channels = f.mChannelsPerFrame;
    out.isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    out.isSigned = out.isFloat || (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
    out.bigEndian = (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    out.nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    out.alignedHigh = (f.mFormatFlags & kAudioFormatFlagIsAlignedHigh) != 0;
    out.bits = f.mBitsPerChannel;
    out.bytesPerFrame = f.mBytesPerFrame;
    if (out.nonInterleaved || out.channels == 1) {
        out.bytesPerSample = f.mBytesPerFrame;
    } else {
        if (f.mBytesPerFrame % out.channels != 0)
            return false;
        out.bytesPerSample = f.mBytesPerFrame / out.channels;
    }
    if (out.isFloat) {
        if (!((out.bits == 32 && out.bytesPerSample == 4) || (out.bits == 64 && out.bytesPerSample == 8)))
            return false;
    } else {
        if (out.bits == 0 || out.bits > 32)
            return false;
        // A depth of part of a byte (12-bit AIFF) leaves the rest of its sample unused, so it
        // cannot be packed.
        if (out.bits % 8 != 0 && (f.mFormatFlags & kAudioFormatFlagIsPacked))
            return false;
        if (out.bytesPerSample > 4 || out.bytesPerSample * 8 < out.bits)
            return false;
    }
    l = out;
    return true;
}

namespace
{

inline uint64_t readRaw(const uint8_t* p, UInt32 bytes, bool bigEndian)
{
    uint64_t v = 0;
    if (bigEndian) {
        for (UInt32 i = 0; i < bytes; ++i)
            v = (v << 8) | p[i];
    } else {
        for (UInt32 i = bytes; i-- > 0;)
            v = (v << 8) | p[i];
    }
    return v;
}

inline void writeRaw(uint8_t* p, UInt32 bytes, bool bigEndian, uint64_t v)
{
    if (bigEndian) {
        for (UInt32 i = bytes; i-- > 0;) {
            p[i] = static_cast<uint8_t>(v);
            v >>= 8;
        }
    } else {
        for (UInt32 i = 0; i < bytes; ++i) {
            p[i] = static_cast<uint8_t>(v);
            v >>= 8;
        }
    }
}

// x clamped to [lo, hi] (NaN to lo), then rounded half to even as nearbyint does. Clamped
// first, the value is small enough for adding and taking away 1.5 * 2^52, which rounds without
// a library call.
inline double roundedInRange(double x, double lo, double hi)
{
    constexpr double kRoundToEven = 6755399441055744.0;
    if (!(x >= lo))
        x = lo;
    if (x > hi)
        x = hi;
    return (x + kRoundToEven) - kRoundToEven;
}

constexpr size_t kEncodeBatch = 256;

// Samples to integers, rounded and clipped as encodePcm does. Scaling by a power of two is exact
// in float, and every bound fits a float, so four at a time in float give the same integers as
// one at a time in double: NaN takes the low bound, and the conversion rounds half to even.
#if defined(__SSE2__)
inline __m128i quantise4(const uint8_t* src, __m128 scale, __m128 lo, __m128 hi)
{
    __m128 v = _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(src)), scale);
    const __m128 inRange = _mm_cmpge_ps(v, lo); // false for NaN
    v = _mm_or_ps(_mm_and_ps(inRange, v), _mm_andnot_ps(inRange, lo));
    return _mm_cvtps_epi32(_mm_min_ps(v, hi));
}

// Packed 24-bit, four samples a step: a byte shuffle keeps three bytes of each, and a 16-byte
// store puts down those twelve and four spare ones that the next step overwrites. Stops short of
// the end so that no store passes it; answers the samples done.
__attribute__((target("ssse3"))) size_t encode24SSSE3(
    const uint8_t* src, size_t count, bool big, float scale, uint8_t* p)
{
    const __m128i order = big ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                              : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128 vScale = _mm_set1_ps(scale), vLo = _mm_set1_ps(-scale), vHi = _mm_set1_ps(scale - 1);
    size_t i = 0;
    for (; i + 6 <= count; i += 4, p += 12) {
        const __m128i q = quantise4(src + i * sizeof(float), vScale, vLo, vHi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(q, order));
    }
    return i;
}

// Packed 16-bit, eight samples a step (SSE2 is there on every x86-64): the integers are in range,
// so the saturating pack keeps them as they are. Answers the samples done.
inline size_t encode16SSE2(const uint8_t* src, size_t count, bool big, float scale, uint8_t* p)
{
    const __m128 vScale = _mm_set1_ps(scale), vLo = _mm_set1_ps(-scale), vHi = _mm_set1_ps(scale - 1);
    size_t i = 0;
    for (; i + 8 <= count; i += 8, p += 16) {
        const uint8_t* at = src + i * sizeof(float);
        __m128i words
            = _mm_packs_epi32(quantise4(at, vScale, vLo, vHi), quantise4(at + 16, vScale, vLo, vHi));
        if (big)
            words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), words);
    }
    return i;
}
#endif

// A batch of samples to integers into q: four at a time, the rest one at a time in double.
inline void quantise(const uint8_t* src, size_t count, float scale, float lo, float hi, int32_t* q)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 vScale = _mm_set1_ps(scale), vLo = _mm_set1_ps(lo), vHi = _mm_set1_ps(hi);
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(q + i), quantise4(src + i * sizeof(float), vScale, vLo, vHi));
#endif
    for (; i < count; ++i) {
        float x;
        std::memcpy(&x, src + i * sizeof(float), sizeof x);
        q[i] = static_cast<int32_t>(roundedInRange(double(x) * scale, lo, hi));
    }
}

// Signed samples of Bytes bytes each, packed, at p and every stride bytes after it.
template <UInt32 Bytes, class T>
inline void encodePackedSigned(
    const T* src, UInt32 frames, uint8_t* p, size_t stride, bool big, double scale, double lo, double hi)
{
    if constexpr (std::is_same_v<T, float>) {
        // Float samples a batch at a time, four to a step, then stored a sample a store.
        if (src) {
            int32_t q[kEncodeBatch];
            for (UInt32 done = 0; done < frames;) {
                const UInt32 n = std::min(UInt32(kEncodeBatch), frames - done);
                quantise(
                    reinterpret_cast<const uint8_t*>(src + done), n, float(scale), float(lo), float(hi), q);
                for (UInt32 i = 0; i < n; ++i, p += stride) {
                    const auto v = static_cast<uint32_t>(q[i]);
                    if constexpr (Bytes == 2) {
                        const auto word = static_cast<uint16_t>(big ? __builtin_bswap16(uint16_t(v)) : v);
                        std::memcpy(p, &word, 2);
                    } else {
                        for (UInt32 b = 0; b < Bytes; ++b)
                            p[big ? Bytes - 1 - b : b] = static_cast<uint8_t>(v >> (8 * b));
                    }
                }
                done += n;
            }
            return;
        }
    }
    for (UInt32 i = 0; i < frames; ++i, p += stride) {
        const auto v = static_cast<uint32_t>(
            static_cast<int32_t>(roundedInRange(src ? double(src[i]) * scale : 0.0, lo, hi)));
        for (UInt32 b = 0; b < Bytes; ++b)
            p[big ? Bytes - 1 - b : b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// Where channel c of frame 0 lives, and the distance between frames.
template <class List, class Byte>
inline Byte* channelBase(const PcmLayout& l, List& list, UInt32 c, UInt32 firstFrame, size_t& stride)
{
    if (l.nonInterleaved) {
        stride = l.bytesPerSample;
        return static_cast<Byte*>(list.mBuffers[c].mData) + size_t(firstFrame) * l.bytesPerSample;
    }
    stride = l.bytesPerFrame;
    return static_cast<Byte*>(list.mBuffers[0].mData) + size_t(firstFrame) * l.bytesPerFrame
        + size_t(c) * l.bytesPerSample;
}

} // namespace

template <class T>
void decodePcm(
    const PcmLayout& l, const AudioBufferList& list, UInt32 firstFrame, UInt32 frames, T* const* channels)
{
    const bool native = !l.bigEndian;
    for (UInt32 c = 0; c < l.channels; ++c) {
        size_t stride = 0;
        const uint8_t* p = channelBase<const AudioBufferList, const uint8_t>(l, list, c, firstFrame, stride);
        T* dst = channels[c];
        if (l.isFloat && l.bits == 32) {
            if (native && stride == 4) {
                const float* s = reinterpret_cast<const float*>(p);
                for (UInt32 i = 0; i < frames; ++i)
                    dst[i] = static_cast<T>(s[i]);
            } else if (l.bigEndian) {
                for (UInt32 i = 0; i < frames; ++i, p += stride) {
                    uint32_t word;
                    std::memcpy(&word, p, 4);
                    dst[i] = static_cast<T>(std::bit_cast<float>(__builtin_bswap32(word)));
                }
            } else {
                // Interleaved native: a whole sample a load, memcpy as the frame may be unaligned.
                for (UInt32 i = 0; i < frames; ++i, p += stride) {
                    float v;
                    std::memcpy(&v, p, 4);
                    dst[i] = static_cast<T>(v);
                }
            }
        } else if (l.isFloat) {
            for (UInt32 i = 0; i < frames; ++i, p += stride)
                dst[i] = static_cast<T>(std::bit_cast<double>(readRaw(p, 8, l.bigEndian)));
        } else if (native && l.bits == 16 && l.bytesPerSample == 2 && l.isSigned) {
            const T scale = T(1) / T(32768);
            for (UInt32 i = 0; i < frames; ++i, p += stride) {
                int16_t s;
                std::memcpy(&s, p, 2);
                dst[i] = static_cast<T>(s) * scale;
            }
        } else if (l.bits == 16 && l.bytesPerSample == 2 && l.isSigned) {
            const T scale = T(1) / T(32768);
            for (UInt32 i = 0; i < frames; ++i, p += stride)
                dst[i] = static_cast<T>(static_cast<int16_t>((p[0] << 8) | p[1])) * scale;
        } else if (l.bits == 24 && l.bytesPerSample == 3 && l.isSigned && frames > 0) {
            // Packed 24-bit, as most 24-bit files hold it: one 4-byte load puts the sample's bytes
            // at the top of a word whose sign then shifts down. It takes the byte before the sample
            // (little-endian) or after it (big-endian), so the first or last sample, whose
            // neighbour may lie outside the buffer, is read bytewise. Every value is exact in a float.
            const T scale = T(1) / T(8388608);
            const auto bytewise = [&](const uint8_t* q) {
                const uint32_t word = l.bigEndian
                    ? uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8
                    : uint32_t(q[2]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 8;
                return static_cast<T>(static_cast<int32_t>(word) >> 8) * scale;
            };
            if (l.bigEndian) {
                for (UInt32 i = 0; i + 1 < frames; ++i, p += stride) {
                    uint32_t word;
                    std::memcpy(&word, p, 4);
                    dst[i] = static_cast<T>(static_cast<int32_t>(__builtin_bswap32(word)) >> 8) * scale;
                }
                dst[frames - 1] = bytewise(p);
            } else {
                dst[0] = bytewise(p);
                p += stride;
                for (UInt32 i = 1; i < frames; ++i, p += stride) {
                    uint32_t word;
                    std::memcpy(&word, p - 1, 4);
                    dst[i] = static_cast<T>(static_cast<int32_t>(word) >> 8) * scale;
                }
            }
        } else {
            const UInt32 unusedBits = l.bytesPerSample * 8 - l.bits;
            const uint64_t mask = (uint64_t(1) << l.bits) - 1;
            const int64_t half = int64_t(1) << (l.bits - 1);
            const double scale = 1.0 / double(half);
            for (UInt32 i = 0; i < frames; ++i, p += stride) {
                uint64_t raw = readRaw(p, l.bytesPerSample, l.bigEndian);
                if (l.alignedHigh)
                    raw >>= unusedBits;
                raw &= mask;
                int64_t v = l.isSigned ? (int64_t(raw) ^ half) - half : int64_t(raw) - half;
                dst[i] = static_cast<T>(double(v) * scale);
            }
        }
    }
}

template <class T>
void encodePcm(
    const PcmLayout& l, const T* const* channels, UInt32 frames, AudioBufferList& list, UInt32 firstFrame)
{
    const bool native = !l.bigEndian;
    for (UInt32 c = 0; c < l.channels; ++c) {
        size_t stride = 0;
        uint8_t* p = channelBase<AudioBufferList, uint8_t>(l, list, c, firstFrame, stride);
        const T* src = channels[c];
        if (l.isFloat && l.bits == 32) {
            if (native && stride == 4) {
                float* d = reinterpret_cast<float*>(p);
                if (src)
                    for (UInt32 i = 0; i < frames; ++i)
                        d[i] = static_cast<float>(src[i]);
                else
                    std::memset(d, 0, size_t(frames) * 4);
            } else if (native) {
                // Interleaved: a whole sample a store, not a byte; memcpy as the frame may be unaligned.
                for (UInt32 i = 0; i < frames; ++i, p += stride) {
                    const float v = src ? static_cast<float>(src[i]) : 0.0f;
                    std::memcpy(p, &v, 4);
                }
            } else {
                // Byte-swapped: one swapped word a store (the generic path goes a byte at a time).
                for (UInt32 i = 0; i < frames; ++i, p += stride) {
                    const uint32_t v
                        = __builtin_bswap32(std::bit_cast<uint32_t>(src ? static_cast<float>(src[i]) : 0.0f));
                    std::memcpy(p, &v, 4);
                }
            }
        } else if (l.isFloat) {
            for (UInt32 i = 0; i < frames; ++i, p += stride)
                writeRaw(p, 8, l.bigEndian, std::bit_cast<uint64_t>(src ? static_cast<double>(src[i]) : 0.0));
        } else {
            const UInt32 unusedBits = l.bytesPerSample * 8 - l.bits;
            const int64_t half = int64_t(1) << (l.bits - 1);
            const double scale = double(half);
            const double hi = double(half - 1);
            const double lo = -double(half);
            // Packed 16- and 24-bit, what recordings and sections are written as: a store a byte
            // of the sample rather than the general path's byte loop on a 64-bit word.
            if (l.isSigned && unusedBits == 0 && l.bytesPerSample == 2) {
                encodePackedSigned<2>(src, frames, p, stride, l.bigEndian, scale, lo, hi);
                continue;
            }
            if (l.isSigned && unusedBits == 0 && l.bytesPerSample == 3) {
                encodePackedSigned<3>(src, frames, p, stride, l.bigEndian, scale, lo, hi);
                continue;
            }
            for (UInt32 i = 0; i < frames; ++i, p += stride) {
                const auto v
                    = static_cast<int64_t>(roundedInRange(src ? double(src[i]) * scale : 0.0, lo, hi));
                uint64_t raw = l.isSigned ? uint64_t(v) & ((uint64_t(1) << l.bits) - 1) : uint64_t(v + half);
                if (l.alignedHigh)
                    raw <<= unusedBits;
                else if (l.isSigned && unusedBits) {
                    // sign-extend into the unused high bits, as integers stored in a wider word are
                    if (v < 0)
                        raw |= ~((uint64_t(1) << l.bits) - 1);
                }
                writeRaw(p, l.bytesPerSample, l.bigEndian, raw);
            }
        }
    }
    (void)native;
}

bool encodesInterleavedFloat(const PcmLayout& in, const PcmLayout& out)
{
    const bool floatIn = in.isFloat && in.bits == 32 && !in.bigEndian && in.bufferCount() == 1;
    const bool packedOut = !out.isFloat && out.isSigned && out.bufferCount() == 1
        && out.bits == out.bytesPerSample * 8 && (out.bytesPerSample == 2 || out.bytesPerSample == 3);
    return floatIn && packedOut && in.channels == out.channels;
}

void encodeInterleavedFloat(const PcmLayout& out, const void* src, UInt32 frames, void* dst)
{
    const size_t count = size_t(frames) * out.channels;
    const float half = float(int32_t(1) << (out.bits - 1));
    const bool big = out.bigEndian;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
#if defined(__SSE2__)
    if (out.bytesPerSample == 2) {
        done = encode16SSE2(s, count, big, half, p);
        p += done * 2;
    } else if (__builtin_cpu_supports("ssse3")) {
        done = encode24SSSE3(s, count, big, half, p);
        p += done * 3;
    }
#endif
    int32_t q[kEncodeBatch];
    while (done < count) {
        const size_t n = std::min(kEncodeBatch, count - done);
        quantise(s + done * sizeof(float), n, half, -half, half - 1, q);
        if (out.bytesPerSample == 2) {
            for (size_t i = 0; i < n; ++i, p += 2) {
                const auto v = static_cast<uint16_t>(q[i]);
                const uint16_t word = big ? __builtin_bswap16(v) : v;
                std::memcpy(p, &word, 2);
            }
        } else {
            // A 4-byte store a sample, its spare byte overwritten by the next; the last sample of
            // all, whose spare byte would lie past the end, goes a byte at a time.
            const bool last = done + n == count;
            const size_t words = last ? n - 1 : n;
            for (size_t i = 0; i < words; ++i, p += 3) {
                const auto v = static_cast<uint32_t>(q[i]);
                const uint32_t word = big ? __builtin_bswap32(v << 8) : v;
                std::memcpy(p, &word, 4);
            }
            if (last) {
                const auto v = static_cast<uint32_t>(q[n - 1]);
                for (UInt32 b = 0; b < 3; ++b)
                    p[big ? 2 - b : b] = static_cast<uint8_t>(v >> (8 * b));
                p += 3;
            }
        }
        done += n;
    }
}

template void decodePcm<float>(const PcmLayout&, const AudioBufferList&, UInt32, UInt32, float* const*);
template void decodePcm<double>(const PcmLayout&, const AudioBufferList&, UInt32, UInt32, double* const*);
template void encodePcm<float>(const PcmLayout&, const float* const*, UInt32, AudioBufferList&, UInt32);
template void encodePcm<double>(const PcmLayout&, const double* const*, UInt32, AudioBufferList&, UInt32);

} // namespace audiotoolbox
