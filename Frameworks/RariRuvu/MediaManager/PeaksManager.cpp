/*
 * Keeps a table of the highest and lowest sample values of one source, an entry per channel for
 * each standard interval, and answers requests for peaks at other resolutions. getPeaksFromFrame
 * sees to the table, then merges its entries for coarse requests or has floatPeaksFromFrame read
 * the audio for fine ones. The table is filled at once by createPeakTable, or in slices by
 * peakIdleTimeNotification, which queues itself until the invalid range is done. A source length
 * other than m_savedLengthInFrames discards the table. Managers share a list by recent use, whose
 * older members give up their tables when a memory budget is exceeded.
 */
#include "PeaksManager.h"

#include "AddressSpace.h"
#include "AudioSource.h"
#include "MouseTracking.h"
#include "PeaksAnimator.h"
#include "PeaksManagerQueue.h"

#include <CException.h>
#include <CTimer.h>
#include <CallCore.h>
#include <PerformanceControllerHooks.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationQueue.h>
#include <Foundation/UserDefaults.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

const QString AudioWaveformWillBeginNotification = QStringLiteral("Audio Waveform Will Begin");
const QString AudioWaveformDidCompleteNotification = QStringLiteral("Audio Waveform Did Complete");
const QString PeakIdleTimeNotification = QStringLiteral("Peak Idle Time Notification");
const QString AudioWaveformDidChangeFrameRangeKey = QStringLiteral("Audio Waveform Did Change Frame Range");

namespace
{

const QString kDisableWaveformAnimationKey = QStringLiteral("DisableWaveformAnimation");
const QString kBuildingPeaksTimerKey = QStringLiteral("Building Peaks (timer)");
const QString kBuildingPeaksImmediateKey = QStringLiteral("Building Peaks (immediate)");

// A missing or non-positive setting would divide by zero and append peaks forever: take the
// registered default, else the fallback.
std::int32_t readStandardInterval()
{
    // Read as 64 bits, so a setting above INT32_MAX is refused instead of wrapping to a negative
    // or tiny interval.
    const qlonglong value = ZodiZerivazeriz::intForKey(kPeaksTableIntervalKey);
    if (value > 0 && value <= INT32_MAX)
        return std::int32_t(value);
    bool ok = false;
    const qlonglong registered = Foundation::UserDefaults::standardUserDefaults()
                                     .registeredDefaults()
                                     .value(kPeaksTableIntervalKey)
                                     .toLongLong(&ok);
    if (ok && registered > 0 && registered <= INT32_MAX)
        return std::int32_t(registered);
    return PeaksManager::kFallbackPeaksTableInterval;
}

std::int64_t ceilDivide(std::int64_t frames, std::int64_t interval)
{
    // 1024 frames at 256 give 4, 1025 give 5. Subtracting first avoids the overflow that frames +
    // interval - 1 could have.
    return frames <= 0 ? 0 : (frames - 1) / interval + 1;
}

bool dumpPeaksManagerTimes()
{
    const auto controller = sharedPerformanceController();
    return controller && controller->dumpPeaksManagerTimes();
}

void logPeaksTime(const QString& key, double startSeconds)
{
    if (const auto controller = sharedPerformanceController())
        controller->logItemKey(key, CTimer::getHostTimeSeconds() - startSeconds);
}

// The managers that hold a table or a cached image, most recently drawn first. Main thread.
// Never destroyed: a manager may outlive static destruction.
std::list<PeaksManager*>& drawnManagers()
{
    static auto* managers = new std::list<PeaksManager*>;
    return *managers;
}

// Largest and smallest value per channel over frames interleaved frames.
void accumulatePeaks(const float* samples, std::int64_t frames, std::uint32_t channels, loop::PeakValue* out)
{
    // With no frames these values remain, and the peak stays unset.
    for (std::uint32_t c = 0; c < channels; ++c)
        out[c] = { loop::kUnsetPeakMaximum, loop::kUnsetPeakMinimum };
    if (channels == 1) {
        float maximum = out[0].maximum, minimum = out[0].minimum;
        for (std::int64_t i = 0; i < frames; ++i) {
            // With the running value as first argument, a NaN sample is passed over: the
            // comparison fails and the first argument is returned.
            maximum = std::max(maximum, samples[i]);
            minimum = std::min(minimum, samples[i]);
        }
        out[0] = { maximum, minimum };
    } else if (channels == 2) {
        float max0 = out[0].maximum, min0 = out[0].minimum, max1 = out[1].maximum, min1 = out[1].minimum;
        for (std::int64_t i = 0; i < frames; ++i) {
            max0 = std::max(max0, samples[2 * i]);
            min0 = std::min(min0, samples[2 * i]);
            max1 = std::max(max1, samples[2 * i + 1]);
            min1 = std::min(min1, samples[2 * i + 1]);
        }
        out[0] = { max0, min0 };
        out[1] = { max1, min1 };
    } else {
        for (std::int64_t i = 0; i < frames; ++i) {
            const float* frame = samples + i * channels;
            for (std::uint32_t c = 0; c < channels; ++c) {
                out[c].maximum = std::max(out[c].maximum, frame[c]);
                out[c].minimum = std::min(out[c].minimum, frame[c]);
            }
        }
    }
}

} // namespace

PeaksManager::PeaksManager(AudioSource* source)
    : m_audioSource(source)
    , m_standardInterval(readStandardInterval())
    , m_peaksAnimator(std::make_shared<PeaksAnimator>(this))
{
    // The setter also fills the pixel value that canvasFor uses.
    setWaveformColor(QColor::fromRgbF(0.0f, 0.0f, 0.0f, 1.0f));
    m_waveformOpacity = ZodiZerivazeriz::floatForKey(kWaveformOpacityKey);
    m_validCache = false;
}

PeaksManager::~PeaksManager()
{
    // The list holds plain pointers, so the manager has to leave it before it is gone.
    drawnManagers().remove(this);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_peaksAnimator->stopAnimation();
    stopPeriodicPeakBuilding();
    // A queued idle notification must not reach a manager that is gone.
    Foundation::NotificationQueue::defaultQueue().dequeueNotificationsMatching(
        Foundation::Notification(PeakIdleTimeNotification, static_cast<const void*>(this)),
        Foundation::NotificationQueue::CoalescingOnName | Foundation::NotificationQueue::CoalescingOnSender);
}

std::uint32_t PeaksManager::numberOfChannels() const
{
    return m_audioSource ? m_audioSource->numberOfChannels() : 0;
}

std::int64_t PeaksManager::lengthInFrames() const
{
    return m_audioSource ? m_audioSource->lengthInFrames() : 0;
}

bool PeaksManager::sourceIsOnline() const
{
    return m_audioSource && !m_audioSource->offline();
}

bool PeaksManager::shouldBuildPeaksWithTimer() const
{
    return m_audioSource && m_audioSource->shouldBuildPeaksWithTimer();
}

// Computes peaks by reading the audio. It either refills the peaks of m_table that touch the
// range, or makes a new buffer of size peaks from fromFrame on, which becomes the table if there
// was none. Bad arguments and a source without data give null.
loop::CPrivatePeaksBufferRef PeaksManager::floatPeaksFromFrame(std::int64_t fromFrame, std::int64_t toFrame,
    std::int64_t size, bool isPlaying, float interval, int firstChannel, int channelsWanted)
{
    (void)isPlaying;
    (void)toFrame;
    const std::uint32_t channels = numberOfChannels();
    // A range beyond the source's channels would read past the accumulated values.
    if (firstChannel < 0 || channelsWanted < 1
        || std::uint64_t(firstChannel) + std::uint64_t(channelsWanted) > channels)
        return {};
    // An interval of 0 is valid and means the standard spacing in a new buffer; a NaN or infinite
    // one would spoil the buffer size below.
    if (!m_audioSource || !std::isfinite(interval) || interval < 0.0f)
        return {};

    loop::IFileContextRef context;
    {
        const loop::IAudioSourceRef peer = m_audioSource->sourceRef();
        if (!peer)
            return {};
        const loop::IFileDataRef data = peer->getFileData();
        if (!data)
            return {};
        context = data->createContext(0);
    }
    if (!context)
        return {};
    AudioStreamBasicDescription format {};
    context->getFormat(format);
    // accumulatePeaks walks plain interleaved floats, so a stereo frame must have 8 bytes; any
    // other layout would be misread.
    if (format.mChannelsPerFrame != channels || format.mBytesPerFrame != channels * sizeof(float))
        rurize::CParamException("peaks need interleaved 32-bit floats of %u channels", unsigned(channels))
            .raise();

    std::vector<float> readBuffer((std::size_t(std::ceil(interval)) + 2) * channels);
    std::int64_t capacityFrames = std::int64_t(readBuffer.size() / channels);

    loop::CPrivatePeaksBufferRef target;
    // The table is filled in place just for all channels from the first at the standard interval
    // or coarser; a subset would not match its entries.
    const bool intoTable = m_table && interval >= float(m_standardInterval) && interval != 0.0f
        && std::uint32_t(channelsWanted) == channels && firstChannel == 0;
    if (intoTable) {
        target = m_table;
    } else {
        target = loop::CPrivatePeaksBufferRef(new loop::CPrivatePeaksBuffer(std::uint32_t(size), channels));
        const double step = interval != 0.0f ? double(interval) : double(m_standardInterval);
        // Peaks that the reads below do not reach stay unset.
        target->fillPeaks(fromFrame, step, loop::kUnsetPeakMaximum, loop::kUnsetPeakMinimum);
        // createPeakTable relies on this: its first result becomes the table.
        if (!m_table)
            m_table = target;
    }

    if (target->getPeakCount() > 0) {
        const std::size_t end = target->entryCount();
        const auto [first, last] = target->findPeakRange(fromFrame, toFrame);
        std::vector<loop::PeakValue> values(channels);
        std::size_t output = first;
        for (std::size_t position = first; first != end && position <= last; position += channels) {
            const loop::PeakEntry& peak = target->entry(position);
            if (peak.length > capacityFrames) {
                readBuffer.assign(std::size_t(peak.length) * channels, 0.0f);
                capacityFrames = peak.length;
            }
            const std::int64_t read
                = peak.length > 0 ? context->readFrames(peak.frame, peak.length, readBuffer.data(), true) : 0;
            // A failed read, or a peak without frames, ends the loop; the peaks after it keep the
            // values they had.
            if (read < 1)
                break;
            // Only the frames delivered: what lies behind them is left from the previous peak.
            accumulatePeaks(readBuffer.data(), std::min(read, peak.length), channels, values.data());
            // Values are packed when fewer channels are wanted: channel 1 of stereo peaks 0, 1 and
            // 2 goes to entries 0, 1 and 2. Frame and length are not written, so positions still
            // to be read stay right.
            for (int c = 0; c < channelsWanted; ++c) {
                loop::PeakEntry& entry = target->entry(output + std::size_t(c));
                entry.maximum = values[std::size_t(firstChannel + c)].maximum;
                entry.minimum = values[std::size_t(firstChannel + c)].minimum;
            }
            output += std::size_t(channelsWanted);
        }
    }
    // Changed after the loop, which steps through the entries by the source's channel count.
    if (std::uint32_t(channelsWanted) != target->getChannelCount())
        target->setChannelCount(std::uint32_t(channelsWanted));
    return target;
}

loop::CPeaksBufferRef PeaksManager::getPeaksFromFrame(std::int64_t fromFrame, std::int64_t toFrame,
    std::int64_t size, bool isPlaying, float interval, int firstChannel, int channelsWanted)
{
    if (size <= 0 || toFrame < fromFrame || fromFrame < 0)
        return {};
    // Frames 0 to 999 in 100 peaks give 10. The subtraction is done in double because a float
    // holds whole numbers exactly only up to 16777216.
    if (interval == 0.0f)
        interval = float((double(toFrame) + 1.0 - double(fromFrame)) / double(size));
    // A new manager, one that gave up its table, or a source whose length changed without an
    // invalidation arrives here; the stored length is then updated, so this happens once per
    // change.
    if (lengthInFrames() != m_savedLengthInFrames) {
        invalidatePeaksTable();
        if (shouldBuildPeaksWithTimer())
            startPeriodicPeakBuilding();
    }
    // During a timer build this returns at once, and what follows works with the part that exists.
    if (!m_peaksTableBuilt)
        createPeakTable(isPlaying);
    if (!m_table)
        return {};
    const std::uint32_t channels = m_table->getChannelCount();
    if (firstChannel < 0 || channelsWanted < 1
        || std::uint64_t(firstChannel) + std::uint64_t(channelsWanted) > channels)
        return {};

    loop::CPeaksBufferRef result;
    if (interval > float(m_standardInterval)) {
        const loop::CPrivatePeaksBuffer& table = *m_table;
        result = loop::CPeaksBufferRef(
            new loop::CPeaksBuffer(std::uint32_t(size), std::uint32_t(channelsWanted)));
        const std::size_t end = table.entryCount();
        std::int64_t tableEnd = 0;
        if (end > 0)
            tableEnd = table.entry(end - 1).frame + table.entry(end - 1).length;
        // Consecutive output peaks lie close together, so the last positions are tried first and
        // findPeak runs just on a miss.
        const auto holds = [&](std::size_t position, std::int64_t frame) {
            if (position >= end)
                return false;
            const loop::PeakEntry& e = table.entry(position);
            return e.frame <= frame && frame < e.frame + e.length;
        };
        std::size_t lower = end, upper = end;
        for (std::uint32_t p = 0; p < std::uint32_t(size); ++p) {
            // Output peak 1 at interval 600 from frame 0 covers 600 to 1199. In a table of 256
            // these lie in peaks 2 to 4, which are merged; peak 2 also counts for output peak 0,
            // since it straddles frame 600.
            const auto s = std::int64_t(float(p) * interval + float(fromFrame));
            const auto e = std::int64_t(float(s) + interval - 1.0f);
            if (s >= tableEnd || end == 0)
                continue; // the zero peak
            if (!holds(lower, s))
                lower = table.findPeak(s, 0);
            if (lower == end)
                continue;
            if (!holds(upper, e)) {
                // Nothing holds e when the range runs past the table; the last peak then ends the
                // merge. end - channels is that peak's first entry.
                upper = table.findPeak(e, 0);
                if (upper == end)
                    upper = end - channels;
            }
            for (int c = 0; c < channelsWanted; ++c) {
                loop::PeakValue value { loop::kUnsetPeakMaximum, loop::kUnsetPeakMinimum };
                for (std::size_t q = lower; q <= upper; q += channels) {
                    const loop::PeakEntry& entry = table.entry(q + std::size_t(firstChannel + c));
                    value.maximum = std::max(value.maximum, entry.maximum);
                    value.minimum = std::min(value.minimum, entry.minimum);
                }
                result->setPeak(p, std::uint32_t(c), value);
            }
            // The next output peak most likely starts in the peak after this one's last.
            lower = upper + channels < end ? upper + channels : upper;
        }
    } else {
        const loop::CPrivatePeaksBufferRef computed = floatPeaksFromFrame(
            fromFrame, toFrame, size, isPlaying, interval, firstChannel, channelsWanted);
        if (!computed)
            return {};
        if (computed == m_table) {
            // Filled in place: hand back the peaks of the range asked for, not the whole table
            // from frame 0.
            const loop::CPrivatePeaksBuffer& table = *computed;
            const std::size_t end = table.entryCount();
            const std::uint32_t channels = table.getChannelCount();
            const auto [first, last] = table.findPeakRange(fromFrame, toFrame);
            // first and last are entry positions: 4 and 10 in stereo make 4 peaks.
            const std::size_t peaks = first == end ? 0 : (last - first) / channels + 1;
            result = loop::CPeaksBufferRef(new loop::CPeaksBuffer(std::uint32_t(peaks), channels));
            for (std::size_t i = 0; i < peaks * channels; ++i)
                result->values()[i] = { table.entry(first + i).maximum, table.entry(first + i).minimum };
        } else {
            result = loop::makePeaksBuffer(*computed, 0);
        }
    }
    if (result && result->getPeakCount() > 0)
        setCurrentInterval(float(toFrame - fromFrame + 1) / float(result->getPeakCount()));
    keepOverviewsWithinBudget();
    return result;
}

std::uint64_t PeaksManager::overviewBytes() const
{
    // The image is counted at 4 bytes per pixel: 800 by 100 make 320000 bytes.
    std::uint64_t bytes = m_table ? std::uint64_t(m_table->entryCount()) * sizeof(loop::PeakEntry) : 0;
    if (!m_cachedImage.isNull())
        bytes += std::uint64_t(std::max(m_cachedImageSize.width(), 0.0))
            * std::uint64_t(std::max(m_cachedImageSize.height(), 0.0)) * 4;
    return bytes;
}

std::uint64_t PeaksManager::allOverviewBytes()
{
    std::uint64_t bytes = 0;
    for (const PeaksManager* manager : drawnManagers())
        bytes += manager->overviewBytes();
    return bytes;
}

// Walks the managers from the most recent and adds up what they hold. One that would exceed the
// budget gives up its overview unless it is busy, and smaller ones after it may still fit: with a
// budget of 100, sizes 60, 50 and 30 leave the first and the third. The calling manager itself is
// spared.
void PeaksManager::keepOverviewsWithinBudget()
{
    std::list<PeaksManager*>& managers = drawnManagers();
    managers.remove(this);
    managers.push_front(this);
    std::uint64_t kept = 0;
    for (auto it = managers.begin(); it != managers.end();) {
        PeaksManager* manager = *it;
        const std::uint64_t bytes = manager->overviewBytes();
        const bool over = bytes > 0 && kept + bytes > kOverviewBudgetBytes && manager->mayGiveUpOverview();
        // Managers that hold nothing leave the list too; their next request for peaks puts them
        // back.
        if (manager != this && (bytes == 0 || over)) {
            if (over)
                manager->giveUpOverview();
            it = managers.erase(it);
            continue;
        }
        kept += bytes;
        ++it;
    }
}

bool PeaksManager::mayGiveUpOverview() const
{
    // A table still being built, or animated, is in use.
    return !m_buildingPeaksOnTimer && !m_timer && !m_needSampleConversion && !m_peaksAnimator->isAnimating();
}

void PeaksManager::giveUpOverview()
{
    m_table = nullptr;
    m_peaksTableBuilt = false;
    // As for a new manager: the next read-back finds the length changed and builds as the first did.
    m_savedLengthInFrames = 0;
    m_cachedImage = AppKit::Image();
    m_validCache = false;
}

void PeaksManager::createPeakTable(bool isPlaying)
{
    if (m_buildingPeaksOnTimer || !sourceIsOnline())
        return;
    const std::int64_t length = lengthInFrames();
    const auto size = std::int64_t(std::uint32_t(ceilDivide(length, m_standardInterval)));
    // This fills m_table itself: an existing one in place, otherwise through the new buffer that
    // floatPeaksFromFrame stores there.
    const loop::CPrivatePeaksBufferRef result = floatPeaksFromFrame(
        0, length, size, isPlaying, float(m_standardInterval), 0, int(numberOfChannels()));
    // Whatever the reads could not fill is left to the slices, and m_peaksTableBuilt stays false
    // until they are done.
    if (!result || result->isIncomplete()) {
        startPeriodicPeakBuilding();
        return;
    }
    m_peaksTableBuilt = true;
    m_savedLengthInFrames = length;
}

void PeaksManager::invalidatePeaksTable()
{
    m_table = nullptr;
    m_peaksTableBuilt = false;
    // Recorded now, so the next getPeaksFromFrame sees no difference and does not discard the
    // table again.
    m_savedLengthInFrames = lengthInFrames();
}

// Makes a table of zero peaks for the whole source, which the slices then fill in place. The old
// table is replaced after the new one is complete, so an exception before that keeps it and leaves
// m_needSampleConversion set for another try.
void PeaksManager::_doSampleConversion()
{
    const std::int64_t length = lengthInFrames();
    m_savedLengthInFrames = length;
    const std::int64_t peakCount = ceilDivide(length, m_standardInterval);
    if (peakCount > INT32_MAX)
        rurize::CParamException("a source of %lld frames needs too many peaks", (long long)length).raise();
    loop::CPrivatePeaksBufferRef table(
        new loop::CPrivatePeaksBuffer(std::uint32_t(peakCount), numberOfChannels()));
    table->fillPeaks(0, double(m_standardInterval), 0.0f, 0.0f);
    m_table = table;
    m_needSampleConversion = false;
}

void PeaksManager::startPeriodicPeakBuilding()
{
    m_invalidStartFrame = 0;
    m_invalidLastFrame = lengthInFrames() - 1;
    m_framesCompleted = 0;
    _startPeriodicPeakBuilding();
    PeaksManagerQueue::sharedQueue().addPeaksManager(this);
}

void PeaksManager::stopPeriodicPeakBuilding()
{
    PeaksManagerQueue::sharedQueue().removePeaksManager(this);
}

void PeaksManager::resumePeriodicPeakBuilding()
{
    if (!m_peaksTableBuilt)
        PeaksManagerQueue::sharedQueue().addPeaksManager(this);
}

void PeaksManager::_startPeriodicPeakBuilding()
{
    // Further edits of a finished table keep the slice size reached so far and need no new table.
    if (m_peaksTableBuilt && m_timerInitialized && m_invalidLastFrame > 0 && m_framesPerTimerCall != 0) {
        m_buildingPeaksOnTimer = true;
        return;
    }
    if (!m_timer && sourceIsOnline()) {
        if (dumpPeaksManagerTimes())
            m_periodicBuildingStartSeconds = CTimer::getHostTimeSeconds();
        // The first slice covers 100 peaks; adaptedFramesPerTimerCall adjusts it from there.
        m_framesPerTimerCall = std::int64_t(m_standardInterval) * 100;
        m_timerInitialized = true;
    }
    // Without a finished table the first slice has to lay out zero peaks before it can fill any.
    if (!m_peaksTableBuilt)
        m_needSampleConversion = true;
    m_buildingPeaksOnTimer = true;
}

void PeaksManager::_resumePeriodicPeakBuilding()
{
    if (!m_table && !m_needSampleConversion)
        _startPeriodicPeakBuilding();
    // m_timer means that a notification is pending, so a second one is not queued.
    if (m_timer || !sourceIsOnline())
        return;
    m_timer = true;
    m_timerToldToInvalidate = false;
    // Everything here runs on the main thread already.
    _scheduleIdleTimeNotification();
}

void PeaksManager::_scheduleIdleTimeNotification()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Removing first keeps a single observer however often this is called.
    center.removeObserver(this, PeakIdleTimeNotification, this);
    center.addObserver(this, PeakIdleTimeNotification, this, [this](const Foundation::Notification&) {
        // The edge of an event handler: nothing may escape.
        try {
            peakIdleTimeNotification();
        } catch (const std::exception& e) {
            stopPeriodicPeakBuilding();
            Foundation::AssertionHandler::currentHandler().handleFailure(
                __FILE__, __LINE__, QString::fromUtf8(e.what()));
        }
    });
    // Posting when idle lets events go ahead of the build, and coalescing leaves one pending
    // notification per manager.
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(
        Foundation::Notification(PeakIdleTimeNotification, static_cast<const void*>(this)),
        Foundation::NotificationQueue::PostWhenIdle,
        Foundation::NotificationQueue::CoalescingOnName | Foundation::NotificationQueue::CoalescingOnSender);
}

void PeaksManager::_stopPeriodicPeakBuilding()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this, PeakIdleTimeNotification, this);
    Foundation::NotificationQueue::defaultQueue().dequeueNotificationsMatching(
        Foundation::Notification(PeakIdleTimeNotification, static_cast<const void*>(this)),
        Foundation::NotificationQueue::CoalescingOnName | Foundation::NotificationQueue::CoalescingOnSender);
    m_timer = false;
    // Makes a callback that still arrives return without work; _resumePeriodicPeakBuilding clears
    // it.
    m_timerToldToInvalidate = true;
    if (m_periodicBuildingStartSeconds) {
        logPeaksTime(kBuildingPeaksTimerKey, *m_periodicBuildingStartSeconds);
        m_periodicBuildingStartSeconds.reset();
    }
}

std::int64_t PeaksManager::reducedSliceFrames(std::int64_t framesPerTimerCall, std::int32_t standardInterval)
{
    // A twentieth of the slice, but at least 5 peaks: 256000 frames become 12800 at an interval of
    // 256, and 10000 become 1280.
    return std::max(framesPerTimerCall / 20, std::int64_t(standardInterval) * 5);
}

// Scales the slice so that it should take about kSliceTimeBudget. One that took half the budget
// would double, but growth is held to 1.5 times: 25600 becomes 38400. One that took twice the
// budget is halved to 12800. The result is at least 5 peaks.
std::int64_t PeaksManager::adaptedFramesPerTimerCall(std::int64_t sliceFrames,
    std::int64_t framesPerTimerCall, double elapsedSeconds, std::int32_t standardInterval)
{
    const std::int64_t floor = std::int64_t(standardInterval) * 5;
    if (framesPerTimerCall <= 0)
        return floor;
    // Whole-number division: a slice cut short by the mouse or by the source's end gives 0, so the
    // next size drops to the floor and grows again from there.
    const std::int64_t fullSlices = sliceFrames / framesPerTimerCall; // 0 after a reduced slice
    const double elapsed = std::max(elapsedSeconds, 1e-9);
    const auto proposal = float(kSliceTimeBudget / elapsed * double(fullSlices) * double(framesPerTimerCall));
    const double grown = 1.5 * double(framesPerTimerCall);
    const double next = std::min(double(proposal), grown);
    return std::max(std::int64_t(next), floor);
}

void PeaksManager::peakIdleTimeNotification()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this, PeakIdleTimeNotification, this);
    m_timer = false;
    if (m_timerToldToInvalidate || !sourceIsOnline())
        return;
    if (m_needSampleConversion) {
        try {
            raiseIfAddressSpaceLow();
            CallCore([&] { _doSampleConversion(); });
        } catch (const Foundation::Exception& e) {
            // Without memory for the table the build stops here; after any other exception caught
            // here the manager queues itself for another try.
            stopPeriodicPeakBuilding();
            if (e.name() == QLatin1String("Out of Memory"))
                return;
            resumePeriodicPeakBuilding();
            _scheduleIdleTimeNotification();
            m_timer = true;
            return;
        }
    }
    CTimer stopwatch;
    stopwatch.start();

    std::int64_t n = m_framesPerTimerCall;
    if (mouseIsDownOrTracking())
        n = reducedSliceFrames(m_framesPerTimerCall, m_standardInterval);
    if (m_framesCompleted + n > m_savedLengthInFrames)
        n = m_savedLengthInFrames - m_framesCompleted;
    const std::int64_t oldCompleted = m_framesCompleted;
    // last is inclusive, so 25600 frames from 0 end at frame 25600, inside the peak that begins
    // there at an interval of 256. The next slice starts at 25601 and reads that peak again in
    // full, so none is left half done.
    const std::int64_t last = std::min(oldCompleted + n, m_savedLengthInFrames - 1);
    // An empty source has last = -1 and is finished below without a read.
    if (last >= oldCompleted)
        CallCore([&] {
            // size is not used here, because the table exists and is filled in place.
            floatPeaksFromFrame(
                oldCompleted, last, 0, false, float(m_standardInterval), 0, int(numberOfChannels()));
        });
    m_framesCompleted = std::max(last + 1, oldCompleted);
    invalidateCache();
    if (last >= oldCompleted)
        _updatedWaveformFrom(oldCompleted, last - oldCompleted + 1);
    stopwatch.stop();

    if (m_framesCompleted >= m_invalidLastFrame || m_framesCompleted >= m_savedLengthInFrames) {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            AudioWaveformDidCompleteNotification, m_audioSource);
        if (m_willAnimate)
            m_peaksAnimator->startAnimation();
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        m_peaksTableBuilt = true;
        m_invalidStartFrame = -1;
        m_invalidLastFrame = -1;
        m_framesCompleted = m_savedLengthInFrames;
        // The next build starts with a fresh slice size.
        m_timerInitialized = false;
        stopPeriodicPeakBuilding();
        m_buildingPeaksOnTimer = false;
        return;
    }
    m_framesPerTimerCall = adaptedFramesPerTimerCall(
        n, m_framesPerTimerCall, stopwatch.getElapsedSeconds(), m_standardInterval);
    m_timer = true;
    _scheduleIdleTimeNotification();
}

float PeaksManager::fractionComputed() const
{
    const auto span = std::uint32_t(m_invalidLastFrame - m_invalidStartFrame);
    // An empty span would divide by zero; it counts as done.
    if (!m_buildingPeaksOnTimer || span == 0)
        return 1.0f;
    // With an invalid range of 1000 to 5000 and frames completed up to 2000, the result is 1000 /
    // 4000 = 0.25.
    const auto done = std::uint32_t(m_framesCompleted - m_invalidStartFrame);
    return std::max(0.0f, float(done) / float(span));
}

void PeaksManager::_updatedWaveformFrom(std::int64_t startFrame, std::int64_t numberOfFrames)
{
    // The range travels as 16 bytes, start then count, two 64-bit integers in the machine's byte
    // order; a receiver has to copy them out the same way.
    QByteArray range(16, '\0');
    std::memcpy(range.data(), &startFrame, 8);
    std::memcpy(range.data() + 8, &numberOfFrames, 8);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(AudioWaveformDidChangeNotification,
        m_audioSource, { { AudioWaveformDidChangeFrameRangeKey, range } });
}

void PeaksManager::sendInvalidateNotifications()
{
    _updatedWaveformFrom(0, m_savedLengthInFrames);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AudioWaveformDidCompleteNotification, m_audioSource);
}
