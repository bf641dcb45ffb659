#include "DEZedFontPanelViews.h"

#include <AppKit/Event.h>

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

void DEZedFontPanelTableView::mouseDown(const AppKit::Event& event)
{
    if (event.type != AppKit::EventType::LeftMouseDown && event.type != AppKit::EventType::LeftMouseUp)
        return;
    DEZedTableView::mouseDown(event);
}
