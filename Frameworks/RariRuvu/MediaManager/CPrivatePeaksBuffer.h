#pragma once
// loop::CPrivatePeaksBuffer: a peak table: for every stretch of frames (a peak) and every
// channel, the largest and smallest sample value. The entries of one peak lie together, one per
// channel in channel order; peaks follow in frame order. Main thread.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace loop
{

struct PeakEntry {
    std::int64_t frame = 0; // first frame the peak covers
    std::int64_t length = 0; // frames
    float maximum = 0.0f;
    float minimum = 0.0f;
};
static_assert(sizeof(PeakEntry) == 24);

// The value every accumulation starts from: no sample seen yet.
inline constexpr float kUnsetPeakMaximum = -std::numeric_limits<float>::infinity();
inline constexpr float kUnsetPeakMinimum = std::numeric_limits<float>::infinity();

class CPrivatePeaksBuffer;
using CPrivatePeaksBufferRef = rurize::CSharedObjectRef<CPrivatePeaksBuffer>;

class CPrivatePeaksBuffer : public rurize::CSharedObject
{
public:
    // Every field of every entry zero.
    CPrivatePeaksBuffer(std::uint32_t peakCount, std::uint32_t channelCount);
    ~CPrivatePeaksBuffer() noexcept(false) override;

    // Archived peaks data of channelCount channels for a source of frameLength frames, in either
    // layout: 8 bytes per entry (big-endian float maximum, minimum; peak p at p * interval) or 24
    // bytes (frame, length, maximum, minimum, all big-endian). Raises CParamException for a
    // channel count or interval below 1, a negative frame length, a size that is not a whole
    // number of peaks, 24-byte entries that do not tile forwards from frame 0, or peaks that do
    // not cover exactly frameLength frames (ceil(frameLength / interval) peaks in the 8-byte
    // layout; in the 24-byte one the last peak holds the last frame).
    static CPrivatePeaksBufferRef createFromPeaksData(const std::uint8_t* bytes, std::size_t byteCount,
        std::uint32_t channelCount, std::int64_t frameLength, std::int32_t interval);

    bool isIncomplete() const { return m_incomplete != 0; }
    void setIncomplete() { m_incomplete = 1; }
    std::uint32_t getPeakCount() const { return m_peakCount; }
    std::uint32_t getChannelCount() const { return m_channelCount; }
    std::size_t getByteSize() const { return m_entries.size() * sizeof(PeakEntry); }
    std::size_t entryCount() const { return m_entries.size(); }
    PeakEntry* entries() { return m_entries.data(); }
    const PeakEntry* entries() const { return m_entries.data(); }
    PeakEntry& entry(std::size_t position) { return m_entries[position]; }
    const PeakEntry& entry(std::size_t position) const { return m_entries[position]; }

    // The position of the channel's entry in the peak that holds frame; entryCount() when no
    // peak holds it (past the end). Frames before the first peak are not asked for.
    std::size_t findPeak(std::int64_t frame, std::uint32_t channel) const;
    // The channel-0 positions of the peaks holding fromFrame and toFrame; a toFrame past the
    // end gives the last peak. first is entryCount() when no peak holds fromFrame.
    struct PeakRange {
        std::size_t first;
        std::size_t last;
    };
    PeakRange findPeakRange(std::int64_t fromFrame, std::int64_t toFrame) const;
    // Unset peaks of interval frames (the last may reach past frames) after the last peak.
    void appendEmptyPeaks(std::int64_t frames, std::int32_t interval);
    // Adds delta to the frame of every entry from position on.
    void shiftFrames(std::size_t position, std::int64_t delta);
    // Whole peaks' entries, inserted before position.
    void insertPeaks(std::size_t position, const std::vector<PeakEntry>& peaks);
    // Removes the whole peaks' entries in [position, position + count).
    void erasePeaks(std::size_t position, std::size_t count);
    void setPeakCount(std::uint32_t count);
    void setChannelCount(std::uint32_t count);
    // Peak p at trunc(start + p * step), trunc(step + 0.5) frames long, every entry value.
    void fillPeaks(std::int64_t start, double step, float maximum, float minimum);

private:
    void resizeEntries();

    std::uint8_t m_incomplete = 0;
    std::uint32_t m_peakCount = 0;
    std::uint32_t m_channelCount = 0;
    std::vector<PeakEntry> m_entries;
};

} // namespace loop
