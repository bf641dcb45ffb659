#include "DEZedFontPanelViews.h"

#include <AppKit/Event.h>

#include <Tessakit/DEZedColor.h>

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

DEZedFontPanelSplitView::DEZedFontPanelSplitView(QWidget* parent)
    : DEZedSplitView(Qt::Vertical, parent)
{
    updateDividers();
}

QImage DEZedFontPanelSplitView::_grabberImage() const
{
    if (m_panel && m_panel->_inMiniMode() && !m_panel->_inPreview())
        return {};
    return DEZedSplitView::_grabberImage();
}

void DEZedFontPanelSplitView::paintEvent(QPaintEvent* event)
{
    const int top = count() > 0 ? widget(0)->height() : 0;
    const QRect below = QRect(0, top, width(), height() - top).intersected(event->rect());
    if (!below.isEmpty()) {
        QPainter painter(this);
        painter.fillRect(below, DEZedColor::windowBackgroundColor());
    }
    DEZedSplitView::paintEvent(event);
}

void DEZedFontPanelTableView::mouseDown(const AppKit::Event& event)
{
    if (event.type != AppKit::EventType::LeftMouseDown && event.type != AppKit::EventType::LeftMouseUp)
        return;
    DEZedTableView::mouseDown(event);
}

void DEZedFontPanelTableView::keyDown(const AppKit::Event& event)
{
    const Foundation::IndexSet before = selectedRowIndexes();
    // The action may be changed by what the key does; the one set when it came is sent.
    const auto action = m_action;
    DEZedTableView::keyDown(event);
    const Foundation::IndexSet after = selectedRowIndexes();
    if (action && !std::equal(before.begin(), before.end(), after.begin(), after.end()))
        action(*this);
}

DEZedFontPanelPreviewBackground::DEZedFontPanelPreviewBackground(QWidget* parent)
    : DEZedBox(parent)
{
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(2, 2, 2, 2);
}

QColor DEZedFontPanelPreviewBackground::_backgroundColor()
{
    return DEZedColor::controlBackgroundColor();
}

void DEZedFontPanelPreviewBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width(), h = height();
    painter.fillRect(rect(), _backgroundColor());
    painter.fillRect(QRect(0, h - 1, w, 1), DEZedColor::fontPanelOuterSeparatorColor());
    painter.fillRect(QRect(0, h - 2, w, 1), DEZedColor::separatorColor());
}
