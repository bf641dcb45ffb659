/*
 * Connects the font panel's split view, lists and preview background to the panel through two
 * borrowed pointers, each tested for null before use. A list's events run through its delegate: a
 * double click must be approved before an editor opens, and a drag takes its operations from the
 * delegate. The drag's result then goes to draggedImageEndedAt, which decides whether the delegate
 * is asked to remove the dragged items. The split view and the preview background add only
 * painting, the former drawing its background before the base class draws.
 */
#include "DEZedFontPanelViews.h"

#include <AppKit/DisappearingItem.h>
#include <AppKit/Event.h>

#include <Tessakit/DEZedColor.h>

#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

DEZedFontPanelSplitView::DEZedFontPanelSplitView(QWidget* parent)
    : DEZedSplitView(Qt::Vertical, parent)
{
    // While the base constructor runs, virtual calls do not reach this class's dividerThickness
    // and _grabberImage; here they do.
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
    // With a first view 120 high in a split view 400 high, this is the strip from y 120, 280 high,
    // cut to the exposed part. With no views it starts at 0.
    const QRect below = QRect(0, top, width(), height() - top).intersected(event->rect());
    if (!below.isEmpty()) {
        // The painter lives in this block so that it has ended before the base class paints on the
        // same widget.
        QPainter painter(this);
        painter.fillRect(below, DEZedColor::windowBackgroundColor());
    }
    DEZedSplitView::paintEvent(event);
}

void DEZedFontPanelTableView::mouseDown(const AppKit::Event& event)
{
    if (event.type != AppKit::EventType::LeftMouseDown && event.type != AppKit::EventType::LeftMouseUp)
        return;
    if (event.clickCount > 1 && m_panelDelegate) {
        const int row = rowAtPoint(event.locationInWindow.toPoint() + contentOffset());
        if (m_panelDelegate->tableViewShouldEditTableColumn(*this, nullptr, row)) {
            window()->activateWindow();
            DEZedTableView::mouseDown(event);
            // The double click itself opens the editor on the name.
            m_editApproved = true;
            // The one-argument edit goes through the gated override below, so the flag must be up
            // around exactly this call.
            edit(model()->index(row, 0));
            m_editApproved = false;
            return;
        }
    }
    DEZedTableView::mouseDown(event);
}

bool DEZedFontPanelTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // The panel was asked on the double click; every other path (a press, a key, the view's own
    // triggers) opens no editor.
    if (!m_editApproved)
        return false;
    return DEZedTableView::edit(index, trigger, event);
}

QRect DEZedFontPanelTableView::frameOfCellAtColumn(int column, int row) const
{
    const QRect original = DEZedTableView::frameOfCellAtColumn(column, row);
    if (!m_panelDelegate)
        return original;
    return m_panelDelegate->tableViewFrameOfCellAtColumn(
        const_cast<DEZedFontPanelTableView&>(*this), column, row, original);
}

unsigned DEZedFontPanelTableView::draggingSourceOperationMaskForLocal(bool) const
{
    return m_panelDelegate ? m_panelDelegate->draggingSourceOperationMaskForTableView(
               const_cast<DEZedFontPanelTableView&>(*this))
                           : 0;
}

bool DEZedFontPanelTableView::draggedImageEndedAt(
    const QMimeData& pasteboard, const QPoint& globalEndPoint, unsigned operation)
{
    constexpr unsigned deleteOperation = 32;
    // Operation 0 dropped inside the window is a cancelled drag and leaves the items alone; the
    // same drop outside removes them. Operation 1 (copy) never removes, and 32 removes wherever it
    // ends.
    const bool thrownAway = operation == 0 && !window()->frameGeometry().contains(globalEndPoint);
    if (!(operation & deleteOperation) && !thrownAway)
        return false;
    const bool removed
        = m_panelDelegate && m_panelDelegate->removeItemForTableView(*this, pasteboard, operation);
    if (removed && thrownAway)
        showDisappearingItem(globalEndPoint);
    return removed;
}

void DEZedFontPanelTableView::showDisappearingItem(const QPoint& globalPoint)
{
    AppKit::showDisappearingItemAnimation(globalPoint, {});
}

void DEZedFontPanelTableView::startDrag(Qt::DropActions)
{
    const unsigned mask = draggingSourceOperationMaskForLocal(false);
    // The caller owns what mimeData returns, and null means there is nothing to drag.
    QMimeData* written = model()->mimeData(selectionModel()->selectedRows());
    if (!written)
        return;
    // A deleting drag is a move to whoever takes it.
    Qt::DropActions actions;
    if (mask & 1)
        actions |= Qt::CopyAction;
    if (mask & 32)
        actions |= Qt::MoveAction;
    QDrag drag(this);
    // The drag owns the data from here on, so the return below needs no delete of its own.
    drag.setMimeData(written);
    if (!actions)
        return;
    // With both operations offered (mask 33) copy is the default action; with delete alone (32) it
    // is move.
    const Qt::DropAction done = drag.exec(actions, (mask & 1) ? Qt::CopyAction : Qt::MoveAction);
    // Turns Qt's answer back into the mask's numbers. Anything but a copy or a move becomes 0,
    // which draggedImageEndedAt may read as thrown away.
    const unsigned operation = done == Qt::CopyAction ? 1u : done == Qt::MoveAction ? 32u : 0u;
    draggedImageEndedAt(*written, QCursor::pos(), operation);
}

void DEZedFontPanelTableView::keyDown(const AppKit::Event& event)
{
    const Foundation::IndexSet before = selectedRowIndexes();
    // The action may be changed by what the key does; the one set when it came is sent.
    const auto action = m_action;
    DEZedTableView::keyDown(event);
    const Foundation::IndexSet after = selectedRowIndexes();
    // Both ends of both ranges are passed, so a selection that only grew or shrank also counts as
    // changed.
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
