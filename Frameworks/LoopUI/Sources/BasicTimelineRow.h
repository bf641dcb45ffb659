#pragma once
// The rows a timeline stacks from top to bottom: each owns a frame in the view's coordinates
// (the unscrolled frame; rows that scroll vertically are shown shifted by the view's vertical
// offset), draws itself inside it and takes the mouse inside it. Main thread only.

#include <AppKit/Event.h>
#include <AppKit/GraphicsContext.h>
#include <AppKit/Image.h>

#include <QRectF>

#include <cstdint>
#include <memory>

class TimelineMarker;

class BasicTimeline;

class BasicTimelineRow
{
public:
    BasicTimelineRow(BasicTimeline* timeline, const QRectF& frame);
    virtual ~BasicTimelineRow() = default;

    BasicTimeline* timeline() const { return m_timeline; }
    const QRectF& unscrolledFrame() const { return m_frame; }
    void setUnscrolledFrame(const QRectF& frame) { m_frame = frame; }
    // Where the row is shown now.
    QRectF frame() const;
    virtual bool verticallyScrolls() const { return false; }
    bool intersectsRect(const QRectF& rect) const { return frame().intersects(rect); }

    virtual void drawRect(const QRectF&, AppKit::GraphicsContext&) { }
    virtual void mouseDown(const AppKit::Event&) { }
    virtual void mouseUp(const AppKit::Event&) { }
    virtual void didChangeHorizontalZoom() { }

private:
    BasicTimeline* m_timeline;
    QRectF m_frame;
};

class BasicAudioSectionRow : public BasicTimelineRow
{
public:
    BasicAudioSectionRow(BasicTimeline* timeline, const QRectF& frame, std::uint32_t rowInstanceIndex);

    std::uint32_t rowInstanceIndex() const { return m_rowInstanceIndex; }
    bool hasSelectionBar() const { return m_hasSelectionBar; }
    void setHasSelectionBar(bool flag) { m_hasSelectionBar = flag; }
    bool verticallyScrolls() const override { return true; }

private:
    std::uint32_t m_rowInstanceIndex;
    bool m_hasSelectionBar = true;
};
