// The row stack and the frames derived from it.

#include "BasicTimeline.h"

#include <DocumentRuntime.h>
#include <LoopModel.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <cmath>

// Stacks the rows from top to bottom and derives the frames that scrolling and the line frames
// work with. layout() rebuilds the rows and then calls adaptToLayout(), whose steps build on each
// other: the scroll frame and content come first, the unused strip is taken from both, and the
// scrollers come last. m_rows owns the rows; the other row members are plain pointers into it,
// valid until the next layout().
void BasicTimeline::layout()
{
    m_clickedRow = nullptr;
    m_rows.clear();
    m_rowInstanceRows.clear();
    m_clickedRow = nullptr; // gone with the rows
    m_markersRow = nullptr;
    m_secondsRuler = nullptr;
    m_beatsRuler = nullptr;

    const QRectF bounds = this->bounds();
    double y = bounds.y();
    // Hands out the next full-width strip and moves y below it, so the order of the calls is the
    // order on screen.
    auto next = [&](double height) {
        const QRectF frame(bounds.x(), y, bounds.width(), height);
        y += height;
        return frame;
    };
    if (m_hasMarkerRow) {
        auto row = std::make_unique<BasicMarkersRow>(this, next(BasicMarkersRow::kHeight));
        m_markersRow = row.get();
        m_rows.push_back(std::move(row));
    }
    if (m_hasSecondRuler) {
        auto row = std::make_unique<BasicSecondsRuler>(this, next(BasicSecondsRuler::kHeight));
        m_secondsRuler = row.get();
        m_rows.push_back(std::move(row));
    }
    if (m_hasBeatRuler) {
        auto row = std::make_unique<BasicBeatsRuler>(this, next(BasicBeatsRuler::kHeight));
        m_beatsRuler = row.get();
        m_rows.push_back(std::move(row));
    }
    const std::uint32_t n = m_numberOfRowInstances;
    if (n > 0) {
        // Shares out the height that is left, in whole pixels: 100 pixels for 3 rows gives 33
        // each, 99 in total, with one pixel left over below them.
        const double height = std::round((bounds.bottom() - y) / n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto row = std::make_unique<BasicAudioSectionRow>(this, next(height), i);
            if ((i == n - 1 && m_hasCompositeRow) || !m_hasSectionSelection)
                row->setHasSelectionBar(false);
            // The pointer is taken before the move below, which empties row.
            m_rowInstanceRows.push_back(row.get());
            m_rows.push_back(std::move(row));
        }
    }
    adaptToLayout();
}

void BasicTimeline::adaptToLayout()
{
    m_verticalScrollFrame = bounds();
    computeVerticalScrollContent();
    computeUnusedFrame();
    computeGridFrame();
    postHorizontalZoom();
    adaptScrollersToTimeline();
}

void BasicTimeline::computeVerticalScrollContent()
{
    const QRectF bounds = this->bounds();
    // Starts inside out, so the first scrolling row sets both edges. With no such row the content
    // bottom stays at bounds.y(), and computeUnusedFrame() claims the whole view.
    double top = bounds.y() + bounds.height();
    double bottom = bounds.y();
    for (const auto& row : m_rows) {
        if (!row->verticallyScrolls())
            continue;
        const QRectF frame = row->unscrolledFrame();
        top = std::min(top, frame.y());
        bottom = std::max(bottom, frame.y() + frame.height());
    }
    m_verticalScrollContent = QRectF(bounds.x(), top, bounds.width(), bottom - top);
}

void BasicTimeline::computeUnusedFrame()
{
    const double frameBottom = m_verticalScrollFrame.y() + m_verticalScrollFrame.height();
    const double contentBottom = m_verticalScrollContent.y() + m_verticalScrollContent.height();
    if (frameBottom > contentBottom)
        m_unusedFrame = QRectF(m_verticalScrollFrame.x(), contentBottom, m_verticalScrollFrame.width(),
            frameBottom - contentBottom);
    else
        m_unusedFrame = QRectF();
}

void BasicTimeline::computeGridFrame()
{
    const QRectF bounds = this->bounds();
    // One pixel wide at x 0: the line frames take y, width and height from here and set their own
    // x.
    m_gridFrame = QRectF(0, 0, 1, bounds.height());
    if (m_markersRow) {
        const double top = m_markersRow->unscrolledFrame().bottom();
        m_gridFrame = QRectF(0, top, 1, bounds.height() - top);
    }
}

double BasicTimeline::visibleRowHeight() const
{
    return m_verticalScrollFrame.intersected(m_verticalScrollContent).height();
}

void BasicTimeline::postHorizontalZoom()
{
    if (m_model)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kBasicHorizontalZoomNotification, modelIdentity());
}
