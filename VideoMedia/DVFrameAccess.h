#pragma once
// The sound of DV frames (IEC 61834, and SMPTE 314M for DVCPRO): samples per frame, the audio
// auxiliary (AAUX) packs, where 16-bit and 12-bit samples lie, and the 16-to-12-bit mapping.
// A frame is a run of 12000-byte DIF sequences: 10 (525 lines) or 12 (625 lines) for 25 Mb/s,
// twice as many for DVCPRO50 and four times for DVCPRO HD. Rate codes: 0 = 32 kHz,
// 1 = 44.1 kHz, 2 = 48 kHz. Any thread; no allocation.

#include <cstddef>
#include <cstdint>

enum DVFormat : std::int32_t {
    kDVFormatDV = 0,
    kDVFormatDVCPRO25 = 1,
    kDVFormatDVCPRO50 = 2,
    kDVFormatDVCPROHD = 3
};

enum : std::int32_t { kDVRate32k = 0, kDVRate44k = 1, kDVRate48k = 2 };

constexpr std::uint32_t kDVSequenceBytes = 12000;

struct DVFrameInfo {
    std::uint8_t* frame = nullptr;
    std::uint32_t size = 0; // bytes at frame
    std::int32_t format = kDVFormatDV;
    bool is525 = true; // 525 lines (60 fields), else 625
    std::int32_t reserved = -1;
};

// Reads the format from the frame's header (the DVCPRO marks of bytes 4-7 and the stream type and
// line system of byte 451). A frame too short to hold them reads as 525-line DV.
DVFrameInfo DVFrameInfoInit(std::uint8_t* frame, std::uint32_t size);
// DIF sequences the header claims.
std::uint32_t DVSequenceCount(const DVFrameInfo& info);
// Whether the frame holds exactly the sequences its header claims; nothing else may be written.
bool DVFrameGeometryIsWhole(const DVFrameInfo& info);

// Samples of this frame. 525-line frames take the next entry of the rate's cycle and advance
// *cyclePosition.
std::uint32_t DVAudioSamplesForFrame(
    const DVFrameInfo& info, std::int32_t rateCode, std::uint16_t* cyclePosition);
std::uint32_t DVMaxAudioSamplesPerFrame(std::int32_t rateCode, bool is525);

// Both packs in every DIF sequence of a whole frame.
void DVWriteAAUXPacks(const DVFrameInfo& info, std::int32_t rateCode, std::int32_t bits,
    std::int32_t channels, std::uint32_t samples);
// block: interleaved signed 16-bit samples, channels per sample frame, blockFrames sample frames.
// Channels the block does not hold, and frames past its end, are written as silence. At most as
// many samples as the frame's audio blocks hold are written.
void DVWriteAudioSamples(const DVFrameInfo& info, const std::int16_t* block, std::size_t blockFrames,
    std::int32_t bits, std::int32_t channels, std::uint32_t samples);
// Zeroes both channels of the 16-bit channel pair whose first channel starts at pairStart.
void DVSilenceAudioBlock(const DVFrameInfo& info, std::uint8_t* pairStart, std::uint32_t samples);
void DVPack12BitPair(std::int16_t a, std::int16_t b, std::uint8_t* destination);
std::int16_t DVAudio16To12Bit(std::int16_t sample);

// Reads the source pack of the first sequence; the outputs stay untouched when there is none.
// Answers 0 for an unknown sampling frequency, else 1.
int DVReadAudioInfo(const DVFrameInfo& info, std::int32_t* rateCode, std::int32_t* bits,
    std::int32_t* channels, std::uint32_t* samples);
