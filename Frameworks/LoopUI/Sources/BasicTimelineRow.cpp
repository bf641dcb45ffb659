#include "BasicTimelineRow.h"

#include "BasicTimeline.h"

BasicTimelineRow::BasicTimelineRow(BasicTimeline* timeline, const QRectF& frame)
    : m_timeline(timeline)
    , m_frame(frame)
{
}

QRectF BasicTimelineRow::frame() const
{
    if (!verticallyScrolls() || !m_timeline)
        return m_frame;
    return m_frame.translated(0, -m_timeline->verticalOffset());
}

BasicAudioSectionRow::BasicAudioSectionRow(
    BasicTimeline* timeline, const QRectF& frame, std::uint32_t rowInstanceIndex)
    : BasicTimelineRow(timeline, frame)
    , m_rowInstanceIndex(rowInstanceIndex)
{
}
