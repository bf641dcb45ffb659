/*
 * Saves a manager's peaks as a flat run of bytes and restores them. Each value takes 8 bytes, a
 * big-endian maximum then minimum, and there is no header, so setPeaksData needs the channel count
 * and frame length from its caller and checks both against the source. A restore counts as a
 * finished build.
 */
#include "AudioSource.h"
#include "PeaksManager.h"

#include <CException.h>
#include <CallCore.h>

#include <Foundation/NotificationCenter.h>

#include <bit>

namespace
{

void appendBigFloat(QByteArray& out, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // 1.0f, bits 0x3F800000, is stored as 3F 80 00 00 whatever the machine's byte order.
    const char bytes[4] = { char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits) };
    out.append(bytes, 4);
}

} // namespace

QByteArray PeaksManager::peaksData()
{
    if (!m_peaksTableBuilt || !m_table)
        return {};
    loop::CPeaksBufferRef peaks = loop::makePeaksBuffer(*m_table, m_standardInterval);
    if (!peaks) {
        // Edits left peaks of other lengths: the reader restores standard-interval peaks from
        // frame 0, so recompute exactly ceil(length / interval) of them.
        const std::int64_t length = lengthInFrames();
        const std::int64_t count = length <= 0 ? 0 : (length - 1) / m_standardInterval + 1;
        // The interval 0.0f makes floatPeaksFromFrame use a buffer of its own, spaced by the
        // standard interval, so the edited table is not written to.
        const loop::CPrivatePeaksBufferRef computed = CallCore([&] {
            return floatPeaksFromFrame(
                0, std::max<std::int64_t>(length - 1, 0), count, false, 0.0f, 0, int(numberOfChannels()));
        });
        if (!computed)
            return {};
        peaks = loop::makePeaksBuffer(*computed, 0);
    }
    const std::size_t values = std::size_t(peaks->getPeakCount()) * peaks->getChannelCount();
    QByteArray out;
    out.reserve(qsizetype(values * 8));
    for (std::size_t i = 0; i < values; ++i) {
        appendBigFloat(out, peaks->values()[i].maximum);
        appendBigFloat(out, peaks->values()[i].minimum);
    }
    return out;
}

void PeaksManager::setPeaksData(const QByteArray& data, int channelCount, std::int64_t frameLength)
{
    if (data.isEmpty() || !m_audioSource)
        return;
    const loop::IAudioSourceRef peer = m_audioSource->sourceRef();
    if (peer && CallCore([&] { return peer->isAudioBeingExtracted(); }))
        return;
    // Archives are outside data: check everything before the manager changes, so bad data
    // leaves it as it was and the table is built from the audio.
    const loop::CPrivatePeaksBufferRef table = CallCore([&] {
        if (channelCount < 1 || std::uint32_t(channelCount) != numberOfChannels())
            rurize::CParamException(
                "peaks data of %d channels for a source of %u", channelCount, numberOfChannels())
                .raise();
        if (frameLength != lengthInFrames())
            rurize::CParamException("peaks data for %lld frames, the source has %lld", (long long)frameLength,
                (long long)lengthInFrames())
                .raise();
        return loop::CPrivatePeaksBuffer::createFromPeaksData(
            reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()),
            std::uint32_t(channelCount), frameLength, m_standardInterval);
    });
    if (!table)
        return;
    stopPeriodicPeakBuilding();
    // An idle notification queued earlier then finds no observer and cannot write a slice into the
    // restored table.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_peaksTableBuilt = true;
    m_invalidStartFrame = -1;
    m_invalidLastFrame = -1;
    m_buildingPeaksOnTimer = false;
    m_table = table;
    m_framesCompleted = frameLength;
    // Must equal the source's length, or the next getPeaksFromFrame would take the table for
    // outdated and drop it.
    m_savedLengthInFrames = frameLength;
    // Left set, a later slice would replace the restored table with zero peaks.
    m_needSampleConversion = false;
}
