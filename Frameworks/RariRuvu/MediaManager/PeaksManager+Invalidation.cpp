/*
 * Brings the peaks table and its bookkeeping in line with edited audio. invalidateFrameRange first
 * inserts or removes peaks, then hands one range covering the change to invalidateFromFrame, which
 * either queues the range for building in slices or posts the notifications at once and usually
 * leaves the table marked unfinished. fitTableToLength and _deletePeakFrames repair the table's
 * end and its middle. Entries of one peak lie side by side, one per channel, so positions move in
 * steps of the channel count.
 */
#include "AudioSource.h"
#include "PeaksAnimator.h"
#include "PeaksManager.h"
#include "PeaksManagerQueue.h"

#include <CTimer.h>
#include <PerformanceControllerHooks.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>

bool PeaksManager::animationAllowed()
{
    // Read once, on the first invalidation, for the life of the process.
    static const bool allowed = !ZodiZerivazeriz::boolForKey(QStringLiteral("DisableWaveformAnimation"));
    return allowed;
}

void PeaksManager::invalidate()
{
    invalidateFromFrame(0, lengthInFrames());
}

void PeaksManager::fitTableToLength(std::int64_t oldLength, std::int64_t newLength)
{
    if (!m_table)
        return;
    if (m_table->getPeakCount() == 0) {
        if (oldLength < newLength)
            m_table->appendEmptyPeaks(newLength - oldLength, m_standardInterval);
    } else {
        // Peaks of a table follow one another, so the last entry tells where it ends: with frame
        // 768, length 232 and an invalid last frame of 1499, 499 frames are appended. Callers must
        // set m_invalidLastFrame first.
        const loop::PeakEntry& last = m_table->entry(m_table->entryCount() - 1);
        const std::int64_t end = last.frame + last.length;
        if (end < m_invalidLastFrame)
            m_table->appendEmptyPeaks(m_invalidLastFrame - end, m_standardInterval);
    }
    if (oldLength > newLength)
        _deletePeakFrames(newLength, oldLength - newLength);
}

void PeaksManager::invalidateFromFrame(
    std::int64_t startFrame, std::int64_t length, bool animate, bool suppressTimer)
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const std::int64_t oldLength = m_savedLengthInFrames;
    const std::int64_t newLength = lengthInFrames();
    // The old length is read before this line, as fitTableToLength needs both. Storing the new one
    // also keeps getPeaksFromFrame from dropping the table over a changed length.
    m_savedLengthInFrames = newLength;
    const std::int64_t lastFrame = length > 0 ? startFrame + length - 1 : startFrame;

    // About how many peaks the change covers at the current interval; an interval of 0 gives 0 and
    // so no animation.
    const float ratio = m_currentInterval != 0.0f ? float(length) / m_currentInterval : 0.0f;
    m_willAnimate = animate && length != 0 && animationAllowed() && ratio > 0.0f && ratio < 500000.0f;
    // Before the table changes below, while it still holds the old peaks.
    if (m_willAnimate)
        m_peaksAnimator->saveBufferFromFrame(startFrame, lastFrame);
    invalidateCache();
    // Pending ranges are merged, the lowest start here and the highest end below; a negative value
    // means none is pending.
    if (length > 0 && (m_invalidStartFrame < 0 || startFrame < m_invalidStartFrame))
        m_invalidStartFrame = startFrame;

    if (!suppressTimer && shouldBuildPeaksWithTimer()) {
        if (m_invalidLastFrame < 0 || lastFrame > m_invalidLastFrame)
            m_invalidLastFrame = lastFrame;
        // Slices restart at the earliest invalid frame, so a build already past it goes back.
        m_framesCompleted = std::max<std::int64_t>(m_invalidStartFrame, 0);
        fitTableToLength(oldLength, newLength);
        if (m_table)
            _updatedWaveformFrom(m_invalidStartFrame, m_invalidLastFrame - m_invalidStartFrame + 1);
        center.postNotificationName(AudioWaveformWillBeginNotification, m_audioSource);
        _startPeriodicPeakBuilding();
        PeaksManagerQueue::sharedQueue().addPeaksManager(this);
        return;
    }

    const auto controller = sharedPerformanceController();
    const bool timed = controller && controller->dumpPeaksManagerTimes();
    const double started = timed ? CTimer::getHostTimeSeconds() : 0.0;
    _stopPeriodicPeakBuilding();
    m_buildingPeaksOnTimer = false;
    m_invalidLastFrame = lastFrame;
    // The next getPeaksFromFrame then calls createPeakTable. With the timer suppressed the table
    // has been adjusted already and stays marked as built.
    if (!suppressTimer)
        m_peaksTableBuilt = false;
    center.postNotificationName(AudioWaveformWillBeginNotification, m_audioSource);
    _updatedWaveformFrom(startFrame, length);
    center.postNotificationName(AudioWaveformDidCompleteNotification, m_audioSource);
    fitTableToLength(oldLength, newLength);
    if (timed)
        controller->logItemKey(
            QStringLiteral("Building Peaks (immediate)"), CTimer::getHostTimeSeconds() - started);
    if (m_willAnimate)
        m_peaksAnimator->startAnimation();
}

// Erases the peaks that the cut covers and shortens the one it ends in. With mono peaks of 100
// frames at 0, 100, 200 and 300, deleting 130 frames from 150 erases the peak at 100, makes the
// one at 200 start at 100 with 70 frames, and moves the last to 170.
void PeaksManager::_deletePeakFrames(std::int64_t startFrame, std::int64_t numberOfFrames)
{
    if (numberOfFrames == 0 || !m_table)
        return;
    loop::CPrivatePeaksBuffer& table = *m_table;
    const std::uint32_t channels = table.getChannelCount();
    const std::size_t end = table.entryCount();
    const std::size_t first = table.findPeak(startFrame, 0);
    if (first == end)
        return;
    const std::int64_t firstFrame = table.entry(first).frame;
    std::size_t after = table.findPeak(firstFrame + numberOfFrames, 0);
    if (after != end)
        table.shiftFrames(after + channels, -numberOfFrames);
    std::int64_t remainder = numberOfFrames;
    if (after != first) {
        std::int64_t removedFrames = 0;
        const std::size_t stop = after == end ? end : after;
        for (std::size_t q = first; q < stop; q += channels)
            removedFrames += table.entry(q).length;
        const bool afterWasPeak = after != end;
        table.erasePeaks(first, (stop - first) / channels);
        // After the erase the surviving peak has moved down to first; end is outdated, hence the
        // flag taken before.
        after = afterWasPeak ? first : table.entryCount();
        remainder = numberOfFrames - removedFrames;
    }
    if (after != table.entryCount()) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            loop::PeakEntry& entry = table.entry(after + c);
            entry.frame = firstFrame;
            entry.length -= remainder;
        }
    }
}

void PeaksManager::invalidateFrameRange(
    FrameRange changed, FrameRange inserted, FrameRange deleted, bool animate)
{
    auto& handler = Foundation::AssertionHandler::currentHandler();
    if (shouldBuildPeaksWithTimer() && !m_peaksTableBuilt)
        handler.handleFailure(__FILE__, __LINE__,
            QStringLiteral(
                "Peaks Manager invalidateFrameRange REQUIRES the peaks table to be completed, with no "
                "pending changes!"));
    if (!m_table)
        changed = inserted;
    if (!inserted.isEmpty() && !deleted.isEmpty())
        handler.handleFailure(__FILE__, __LINE__,
            QStringLiteral("can't have both inserted and deleted ranges in one invalidation!"));
    FrameRange adjusted = changed;
    if (m_table) {
        loop::CPrivatePeaksBuffer& table = *m_table;
        const std::uint32_t channels = table.getChannelCount();
        if (!inserted.isEmpty() && channels > 0) {
            const std::size_t at = table.findPeak(inserted.start, 0);
            std::int64_t newStart = inserted.start;
            if (at == table.entryCount()) {
                adjusted = { inserted.start, inserted.length };
            } else {
                // A copy, because the table is changed below. New peaks go in front of the whole
                // peak that was hit: 500 frames inserted at 150 into a peak of 100 frames at 100
                // fill 100 to 599, the held peak moves to 600, and adjusted spans 600 frames from
                // 100.
                const loop::PeakEntry held = table.entry(at);
                newStart = held.frame;
                adjusted = { held.frame, inserted.length + held.length };
                table.shiftFrames(at, inserted.length);
            }
            std::vector<loop::PeakEntry> peaks;
            for (std::int64_t done = 0; done < inserted.length; done += m_standardInterval) {
                const std::int64_t length
                    = std::min<std::int64_t>(m_standardInterval, inserted.length - done);
                // Zero peaks hold the place until the audio is read.
                for (std::uint32_t c = 0; c < channels; ++c)
                    peaks.push_back({ newStart + done, length, 0.0f, 0.0f });
            }
            table.insertPeaks(at, peaks);
        }
        if (!deleted.isEmpty())
            _deletePeakFrames(deleted.start, deleted.length);
    }
    const bool changedWasEmpty = changed.isEmpty();
    if (changed.isEmpty())
        changed = adjusted;
    const std::int64_t start = std::min(changed.start, adjusted.start);
    const std::int64_t last = std::max(changed.lastFrame(), adjusted.lastFrame());
    // A pure deletion needs no audio read again, since _deletePeakFrames has already fitted the
    // table.
    const bool suppress = !deleted.isEmpty() && inserted.isEmpty() && changedWasEmpty;
    invalidateFromFrame(start, last - start + 1, animate, suppress);
    if (!inserted.isEmpty()) {
        auto& center = Foundation::NotificationCenter::defaultCenter();
        center.postNotificationName(AudioWaveformWillBeginNotification, m_audioSource);
        _updatedWaveformFrom(start, last - start + 1);
        center.postNotificationName(AudioWaveformDidCompleteNotification, m_audioSource);
    }
}
