/*
 * Builds a peak table from archived bytes, finds entries by frame and edits the table in place.
 * The entries form one flat array of peak count times channel count, and every change of size must
 * keep the counts and the array in step. Lookups bisect on the channel-0 frames, so peaks must
 * ascend and leave no gaps. Inserting and erasing leave the frames of later entries as they are;
 * moving those is a separate call to shiftFrames.
 */
#include "CPrivatePeaksBuffer.h"

#include "CException.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace loop
{

namespace
{

std::uint64_t readBig64(const std::uint8_t* p)
{
    // Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | p[i];
    return value;
}

float readBigFloat(const std::uint8_t* p)
{
    // The bytes are widened to unsigned before the shift, since a top byte of 128 or more would
    // otherwise reach the sign bit of an int.
    const std::uint32_t bits
        = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    return std::bit_cast<float>(bits);
}

} // namespace

CPrivatePeaksBuffer::CPrivatePeaksBuffer(std::uint32_t peakCount, std::uint32_t channelCount)
    : m_peakCount(peakCount)
    , m_channelCount(channelCount)
    , m_entries(std::size_t(peakCount) * channelCount)
{
}

CPrivatePeaksBuffer::~CPrivatePeaksBuffer() noexcept(false) = default;

CPrivatePeaksBufferRef CPrivatePeaksBuffer::createFromPeaksData(const std::uint8_t* bytes,
    std::size_t byteCount, std::uint32_t channelCount, std::int64_t frameLength, std::int32_t interval)
{
    if (channelCount < 1)
        rurize::CParamException("peaks data needs at least one channel, not %u", unsigned(channelCount))
            .raise();
    if (interval < 1)
        rurize::CParamException("peaks data needs a positive interval, not %d", int(interval)).raise();
    if (frameLength < 0)
        rurize::CParamException("peaks data for a negative length of %lld frames", (long long)frameLength)
            .raise();
    if (byteCount > 0 && !bytes)
        rurize::raiseNullPointer("bytes");

    // Both readings are tried. For one channel, 10000 frames and interval 512 there are 20 peaks.
    // As 480 bytes they give peakCount24 = 20, and 21 * 512 = 10752 exceeds 10000, so the layout
    // is 24 bytes. As 160 bytes they give 6, and 7 * 512 = 3584 does not, so it is 8.
    const std::uint64_t peakCount8 = byteCount / (8 * std::uint64_t(channelCount));
    const std::uint64_t peakCount24 = byteCount / (24 * std::uint64_t(channelCount));
    // A 24-byte table of ceil(F / I) peaks passes this test; the same peaks in the 8-byte layout,
    // with a third as many 24-byte units, do not. Taken in 64 bits: no wrap for long sources.
    const bool layout24 = peakCount24 > 0
        && (std::uint64_t(frameLength) >= (std::uint64_t(1) << 32)
            || (peakCount24 + 1) * std::uint64_t(interval) > std::uint64_t(frameLength));
    const std::uint64_t peakCount = layout24 ? peakCount24 : peakCount8;
    const std::size_t entrySize = layout24 ? 24 : 8;
    // The divisions above round down, so multiplying back exposes a remainder: 20 bytes of one
    // channel give 2 peaks, or 16 bytes, and raise.
    if (peakCount * channelCount * entrySize != byteCount)
        rurize::CParamException("peaks data of %zu bytes is not a whole number of %u-channel peaks",
            byteCount, unsigned(channelCount))
            .raise();
    if (peakCount > std::numeric_limits<std::uint32_t>::max())
        rurize::CParamException("peaks data holds too many peaks").raise();
    // The table is taken as the whole waveform: it must cover the file, no more and no less. At
    // the interval that is ceil(F / I) peaks; entries with frames of their own must tile from
    // frame 0 (checked as they are read) and end with the peak that holds the last frame.
    const auto raiseUncovered = [&] {
        rurize::CParamException("peaks data of %llu peaks does not cover the %lld frames of its file",
            (unsigned long long)peakCount, (long long)frameLength)
            .raise();
    };
    // The rounding up is written as (F - 1) / I + 1, which can't overflow: 1000 frames at 512 give
    // 999 / 512 + 1 = 2. Zero frames are taken apart because F - 1 would wrap.
    if (!layout24
        && peakCount
            != (frameLength == 0 ? 0 : (std::uint64_t(frameLength) - 1) / std::uint64_t(interval) + 1))
        raiseUncovered();

    CPrivatePeaksBufferRef table(new CPrivatePeaksBuffer(std::uint32_t(peakCount), channelCount));
    PeakEntry* out = table->entries();
    const std::uint8_t* in = bytes;
    std::int64_t nextFrame = 0;
    for (std::uint64_t p = 0; p < peakCount; ++p) {
        for (std::uint32_t c = 0; c < channelCount; ++c, ++out, in += entrySize) {
            if (layout24) {
                out->frame = std::int64_t(readBig64(in));
                out->length = std::int64_t(readBig64(in + 8));
                out->maximum = readBigFloat(in + 16);
                out->minimum = readBigFloat(in + 20);
                // Lookups bisect on frames, and a gap would draw as silence: each peak starts
                // where the last ended, the first at frame 0.
                const PeakEntry& first = *(out - c);
                // The order of the tests matters: a length below 1 is refused first, so the
                // subtraction from the maximum can't overflow, and that in turn bounds frame +
                // length for the sums further down. nextFrame stays put until all channels of the
                // peak are read, so they are held to the same start.
                if (out->length < 1 || out->frame != nextFrame
                    || out->frame > std::numeric_limits<std::int64_t>::max() - out->length
                    || (c > 0 && (out->frame != first.frame || out->length != first.length)))
                    rurize::CParamException(
                        "peak %llu of the peaks data does not follow its neighbours", (unsigned long long)p)
                        .raise();
            } else {
                out->frame = std::int64_t(p) * interval;
                out->length = interval;
                out->maximum = readBigFloat(in);
                out->minimum = readBigFloat(in + 4);
            }
        }
        // out already points past the peak, so out - 1 is its last channel, which has the same
        // frame and length as the others.
        nextFrame = (out - 1)->frame + (out - 1)->length;
    }
    if (layout24) {
        const PeakEntry* last = peakCount == 0 ? nullptr : table->entries() + (peakCount - 1) * channelCount;
        // The last peak must start before the end of the file and reach it. For 1000 frames, a
        // last peak at 512 of length 512 passes, while a further one at 1024 raises.
        if (last ? last->frame >= frameLength || last->frame + last->length < frameLength : frameLength != 0)
            raiseUncovered();
    }
    return table;
}

// Bisects for the first peak that starts after frame and steps back one. With two channels and
// peaks of 512 frames at 0, 512 and 1024, frame 600 stops at low = 2, so peak 1 holds it and
// channel 1 is at position 1 * 2 + 1 = 3.
std::size_t CPrivatePeaksBuffer::findPeak(std::int64_t frame, std::uint32_t channel) const
{
    const std::size_t end = m_entries.size();
    if (m_peakCount == 0 || m_channelCount == 0)
        return end;
    // First peak whose frame is greater than frame.
    std::size_t low = 0;
    std::size_t high = m_peakCount;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (m_entries[middle * m_channelCount].frame > frame)
            high = middle;
        else
            low = middle + 1;
    }
    if (low == 0)
        return end;
    const std::size_t peak = low - 1;
    // Only the last peak needs its end checked; an earlier one runs up to the start of its
    // successor. In the example above frame 1536 is past the end.
    if (low == m_peakCount) {
        const PeakEntry& last = m_entries[peak * m_channelCount];
        if (frame >= last.frame + last.length)
            return end;
    }
    return peak * m_channelCount + channel;
}

CPrivatePeaksBuffer::PeakRange CPrivatePeaksBuffer::findPeakRange(
    std::int64_t fromFrame, std::int64_t toFrame) const
{
    const std::size_t end = m_entries.size();
    PeakRange range { findPeak(fromFrame, 0), findPeak(toFrame, 0) };
    // Steps back from the end to channel 0 of the last peak. The size test keeps an empty table
    // from wrapping below zero; there both positions stay at entryCount().
    if (range.last == end && end >= m_channelCount)
        range.last = end - m_channelCount;
    return range;
}

void CPrivatePeaksBuffer::appendEmptyPeaks(std::int64_t frames, std::int32_t interval)
{
    if (interval < 1 || m_channelCount == 0)
        return; // nothing sensible to append, and the loop below would not end
    // New peaks start where the last entry ends, so the table goes on without a gap; an empty
    // table starts at frame 0.
    std::int64_t next = 0;
    if (!m_entries.empty())
        next = m_entries.back().frame + m_entries.back().length;
    // Rounded up to whole peaks: 1000 frames at interval 512 give (1000 + 511) / 512 = 2 peaks,
    // which cover 1024 frames.
    const std::int64_t added = frames > 0 ? (frames + interval - 1) / interval : 0;
    m_entries.reserve(m_entries.size() + std::size_t(added) * m_channelCount);
    for (std::int64_t i = 0; i < added; ++i, next += interval) {
        for (std::uint32_t c = 0; c < m_channelCount; ++c)
            m_entries.push_back({ next, interval, kUnsetPeakMaximum, kUnsetPeakMinimum });
        ++m_peakCount;
    }
}

void CPrivatePeaksBuffer::shiftFrames(std::size_t position, std::int64_t delta)
{
    for (std::size_t i = position; i < m_entries.size(); ++i)
        m_entries[i].frame += delta;
}

// position counts entries, not peaks, and must be a multiple of the channel count, or the channels
// of later peaks fall out of step. A position past the end appends.
void CPrivatePeaksBuffer::insertPeaks(std::size_t position, const std::vector<PeakEntry>& peaks)
{
    if (m_channelCount == 0)
        return;
    position = std::min(position, m_entries.size());
    m_entries.insert(m_entries.begin() + std::ptrdiff_t(position), peaks.begin(), peaks.end());
    m_peakCount += std::uint32_t(peaks.size() / m_channelCount);
}

// position counts entries but count is in peaks: with two channels, position 4 and count 2 remove
// entries 4 to 7.
void CPrivatePeaksBuffer::erasePeaks(std::size_t position, std::size_t count)
{
    if (m_channelCount == 0 || position >= m_entries.size())
        return;
    // Cut to the whole peaks left after position, so that the range stays inside the array and the
    // peak count drops by what is really removed.
    count = std::min(count, (m_entries.size() - position) / m_channelCount);
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(position),
        m_entries.begin() + std::ptrdiff_t(position + count * m_channelCount));
    m_peakCount -= std::uint32_t(count);
}

void CPrivatePeaksBuffer::setPeakCount(std::uint32_t count)
{
    if (count != m_peakCount) {
        m_peakCount = count;
        resizeEntries();
    }
}

// The flat array is only cut or lengthened, not regrouped: going from one channel to two turns the
// entries of peaks 0 and 1 into the two channels of peak 0. The values need writing again
// afterwards.
void CPrivatePeaksBuffer::setChannelCount(std::uint32_t count)
{
    if (count != m_channelCount) {
        m_channelCount = count;
        resizeEntries();
    }
}

void CPrivatePeaksBuffer::resizeEntries()
{
    m_entries.resize(std::size_t(m_peakCount) * m_channelCount);
}

void CPrivatePeaksBuffer::fillPeaks(std::int64_t start, double step, float maximum, float minimum)
{
    // The length is rounded while each start is cut to a whole frame, so neighbours may overlap
    // when step is not whole: start 0 and step 1.5 give length 2 and frames 0, 1, 3, 4.
    const auto length = std::int64_t(step + 0.5);
    double x = double(start);
    std::size_t i = 0;
    for (std::uint32_t p = 0; p < m_peakCount; ++p, x += step)
        for (std::uint32_t c = 0; c < m_channelCount; ++c)
            m_entries[i++] = { std::int64_t(x), length, maximum, minimum };
}

} // namespace loop
