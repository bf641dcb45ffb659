#include "CLoopModel.h"

#include "CTimeMapper.h"
#include "IMediaSource.h"

#include <mach/mach_time.h>

namespace loop
{

CLoopModel::CLoopModel() noexcept
    : m_tempoChangeTime(0)
{
}

CLoopModel::~CLoopModel() noexcept(false) = default;

void CLoopModel::setTimeMapper(const CTimeMapperRef& timeMapper)
{
    m_timeMapper = timeMapper;
}

void CLoopModel::updateTempoMap()
{
    m_timeMapper->updateTempoMap();
    if (m_patternFollowers.empty())
        return;
    m_tempoChangeTime.store(mach_absolute_time(), std::memory_order_release);
    m_patternFollowers.front()->setCachedDuration(-1.0);
    for (IPatternTempoFollower* pattern : m_patternFollowers)
        pattern->regenerateCrossfades();
}

void CLoopModel::setSuspendUpdatingTempoMap(bool suspend)
{
    CTempoMapRef(m_timeMapper->tempoMap())->setSuspendUpdating(suspend);
}

double CLoopModel::beatsToSeconds(double beats) const
{
    return m_timeMapper->beatsToSeconds(beats);
}

double CLoopModel::beatsToSecondsAtPosition(double durationInBeats, double positionInBeats) const
{
    return m_timeMapper->beatsToSeconds(durationInBeats, positionInBeats);
}

double CLoopModel::secondsToBeats(double seconds) const
{
    return m_timeMapper->secondsToBeats(seconds);
}

double CLoopModel::secondsToBeatsAtPosition(double durationInSeconds, double positionInBeats) const
{
    return m_timeMapper->secondsToBeats(durationInSeconds, positionInBeats);
}

std::int64_t CLoopModel::secondsToFrames(double seconds) const
{
    return m_timeMapper->secondsToFrames(seconds);
}

double CLoopModel::framesToSeconds(std::int64_t frames) const
{
    return m_timeMapper->framesToSeconds(frames);
}

double CLoopModel::framesToBeats(std::int64_t frames) const
{
    return m_timeMapper->framesToBeats(frames);
}

std::int64_t CLoopModel::beatsToFrames(double beats) const
{
    return m_timeMapper->beatsToFrames(beats);
}

float CLoopModel::tempoAtBeat(double beats) const
{
    return m_timeMapper->tempoAtBeat(beats);
}

float CLoopModel::tempoEventAtBeat(double beats) const
{
    return m_timeMapper->tempoEventAtBeat(beats);
}

namespace
{

// Will before, did after, also when the map does not change.
class SourceItemsAnnouncement
{
public:
    explicit SourceItemsAnnouncement(ISourceReferenceObserver* observer)
        : m_observer(observer)
    {
        if (m_observer)
            m_observer->sourceReferencesWillChange();
    }
    ~SourceItemsAnnouncement()
    {
        if (m_observer)
            m_observer->sourceReferencesDidChange();
    }
    SourceItemsAnnouncement(const SourceItemsAnnouncement&) = delete;
    SourceItemsAnnouncement& operator=(const SourceItemsAnnouncement&) = delete;

private:
    ISourceReferenceObserver* m_observer;
};

} // namespace

void CLoopModel::addSourceReference(const IMediaSourceRef& source)
{
    if (!m_countingSourceReferences || !source)
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    auto [entry, entered] = m_sourceReferences.try_emplace(source.get(), SourceUse { source, 0 });
    if (entered && m_sourceObserver)
        m_sourceObserver->sourceEntered(source.get());
    if (entry->second.count++ == 0) {
        ++m_sourceChangeCount;
        if (m_sourceObserver)
            m_sourceObserver->sourceEnteredUse(source.get());
    }
}

void CLoopModel::removeSourceReference(const IMediaSourceRef& source)
{
    if (!m_countingSourceReferences || !source)
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    const auto entry = m_sourceReferences.find(source.get());
    // A remembered source (count 0) has no use to give up.
    if (entry == m_sourceReferences.end() || entry->second.count == 0)
        return;
    if (--entry->second.count == 0) {
        ++m_sourceChangeCount;
        if (m_sourceObserver)
            m_sourceObserver->sourceLeftUse(source.get());
    }
}

void CLoopModel::rememberSource(const IMediaSourceRef& source)
{
    if (!source || m_sourceReferences.contains(source.get()))
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    m_sourceReferences.emplace(source.get(), SourceUse { source, 0 });
    ++m_sourceChangeCount;
    if (m_sourceObserver)
        m_sourceObserver->sourceEntered(source.get());
}

} // namespace loop
