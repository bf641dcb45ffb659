// The panel's vertical stacking, collapsed size and window size, and the distances between its
// parts.

#include "DEZedNavView.h"
#include "DEZedSavePaneContainers.h"
#include "DEZedSavePanel.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedDebugView.h>

#include <QColumnView>
#include <QLabel>

#include <cmath>

namespace
{

double heightOf(const QWidget* view)
{
    return view ? view->height() : 0;
}

// Tests the view's own hidden state rather than isVisible, so parts count in the layout even
// before the panel itself is on screen.
bool shown(const QWidget* view)
{
    return view && !view->isHidden();
}

} // namespace

// The stacking code takes its gaps through this function pointer, so the size calculation and the
// tiling use the same distances.
DEZedSavePanel::Appearance DEZedSavePanel::_appearance() const
{
    return &DEZedSavePanel::container;
}

double DEZedSavePanel::container(const DEZedSavePanel* container, const QWidget* upper, const QWidget* lower)
{
    // The base is the horizontal control margin, though the result is used as a vertical gap. The
    // first matching case wins: with a base of 8, message above save pane gives 6 in save mode and
    // 5 otherwise, while navigation box above bottom bar stays 8.
    double d
        = DEZedAppearance::controlMarginsInView(container ? container->contentView() : nullptr).horizontal;
    if (!container)
        return d;
    // The message, the save pane and the navigation box, and the save mode.
    const QWidget* message = container->_messageTextField.data();
    const QWidget* savePane = container->_savePane.data();
    const QWidget* navBox = container->_navViewContainer.data();
    // The null tests matter: callers pass a null upper view for the content's top edge, which must
    // not match a missing message field.
    if (message && upper == message)
        d -= container->_saveMode() ? 2 : 3;
    else if (message && lower == message)
        d -= 3;
    else if ((savePane && lower == savePane) || (navBox && lower == navBox))
        d -= 2;
    return d;
}

void DEZedSavePanel::_layoutSavePane()
{
    if (!_savePane)
        return;
    const double W = _savePane->parentWidget() ? _savePane->parentWidget()->width() : _savePane->width();
    const QRectF pane = _DEZedFrameOf(_savePane);
    // Keeps the bottom edge and height and only stretches the pane across its parent; the rows
    // below keep their bottom edges too, so a change in required height moves their tops.
    _DEZedSetFrame(_savePane, QRectF(0, pane.y(), W, pane.height()));
    if (_savePaneTopPartsContainer) {
        const QRectF row = _DEZedFrameOf(_savePaneTopPartsContainer);
        _DEZedSetFrame(
            _savePaneTopPartsContainer, QRectF(0, row.y(), W, _savePaneTopPartsContainer->requiredHeight()));
    }
    if (_directoryPopUpContainer) {
        const QRectF row = _DEZedFrameOf(_directoryPopUpContainer);
        _DEZedSetFrame(
            _directoryPopUpContainer, QRectF(0, row.y(), W, _directoryPopUpContainer->requiredHeight()));
    }
    // Must follow the row's resize, whose own layout hangs the popup from the top; this replaces
    // that position with a centred one and gives the label the same bottom edge.
    if (hasLargeMetricsMask() && _directoryPopUpContainer && _directoryPopUp) {
        const double y = std::floor((_directoryPopUpContainer->height() - heightOf(_directoryPopUp)) / 2);
        _setFrameY(_directoryPopUp, y);
        _setFrameY(_directoryPopUpLabel, y);
    }
    _savePane->update();
}

QSizeF DEZedSavePanel::_collapsedContentSize() const
{
    const Appearance distance = _appearance();
    // These are minimum heights. Only an accessory view can raise them: pane 60, gap 6, no
    // message, 5, box 80, gap 8 and a bottom bar whose top is at 40 add up to 199, which beats
    // 115.
    double H = hasLargeMetricsMask() ? 138 : 115;
    const double M = shown(_messageTextField)
        ? distance(this, nullptr, _messageTextField) + _messageTextField->height()
        : 0;
    const bool X = accessoryView() != nullptr;
    if (X) {
        const QRectF bottom = _DEZedFrameOf(_bottomControlsContainer);
        const double S = heightOf(_savePane) + distance(this, nullptr, _savePane) + M + 5
            + heightOf(_accessoryViewContainer)
            + distance(this, _accessoryViewContainer, _bottomControlsContainer)
            + (bottom.y() + bottom.height());
        H = std::max(H, S);
    }
    double width = _savePaneTopPartsContainer ? _savePaneTopPartsContainer->requiredWidth() : 0;
    if (X && _accessoryViewContainer) {
        // The accessory box's width excludes the window's content margins, so they are added
        // before comparing with the top row's width.
        const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(m_window);
        width = std::max(width, margins.left + _accessoryViewContainer->requiredWidth() + margins.right);
    }
    return { width, H };
}

void DEZedSavePanel::_layoutViewsVerticallyAndResize()
{
    QWidget* content = contentView();
    if (!content || m_inLayout)
        return;
    // Resizing the window in here can lead back to this method, and the flag stops that nested
    // pass. Any new early return below must clear it, or later layouts are skipped.
    m_inLayout = true;
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(m_window);
    const Appearance distance = _appearance();
    const bool E = isExpanded();
    const bool saveMode = _saveMode();
    bool resized = false;

    if (E) {
        // The expanded size is applied before measuring, because the remaining height R is taken
        // from the window's frame.
        resized = _NSNavResizeWindowLeavingTopCenterFixed(this, _fetchExpandedFrameSize());
        if (_navViewContainer)
            _navViewContainer->setContentView(_navView);
    }
    // R is the content height still free. The tiling from the top and from the bottom both
    // subtract from it, and the navigation box gets what is left.
    double R = DEZedWindow::contentRectForFrameRect(frame()).height();

    const bool P = shown(_savePane);
    const bool Q = shown(_messageTextField);
    const bool N = E || !saveMode;
    const bool X = accessoryView() != nullptr;

    double d = Q ? distance(this, nullptr, _messageTextField) : 0;
    R -= _NSNavTileAsTopView(_messageTextField, false, d);

    // The focus ring overflow is taken off because the name row's required height already includes
    // that room, which would otherwise widen the visible gap.
    d = P ? distance(this, Q ? _messageTextField.data() : nullptr, _savePane)
            - DEZedAppearance::focusRingOverflow()
          : 0;
    R -= _NSNavTileViewBelow(_messageTextField, _savePane, false, d);

    // The bottom bar lies along the content's bottom edge.
    _setFrameY(_bottomControlsContainer, 0);
    R -= heightOf(_bottomControlsContainer);

    d = X ? distance(this, _accessoryViewContainer, _bottomControlsContainer) : 0;
    R -= _NSNavTileViewAbove(_bottomControlsContainer, _accessoryViewContainer, false, d);

    if (N && _navViewContainer) {
        // The upper neighbour is the save pane, else the message, else the top edge. With a base
        // of 8 the gap becomes 8 - 2 - 2 = 4 under the save pane, and 8 - 2 + 1 = 7 with neither
        // shown.
        d = distance(this,
            P       ? _savePane.data()
                : Q ? static_cast<QWidget*>(_messageTextField.data())
                    : nullptr,
            _navViewContainer);
        if (P)
            d -= 2;
        else if (!Q)
            d += 1;
        R -= X ? distance(this, _navViewContainer, _accessoryViewContainer) : 0;
        _NSCompatSetViewHidden(_navViewContainer, false);
        // With an accessory view the gap beneath the box has just come out of R, so b is 0 to
        // avoid counting it twice. R 400, b 8 and d 6 leave 386; the clamp keeps a short window
        // from giving a negative height.
        const double b = X ? 0 : distance(this, _navViewContainer, _bottomControlsContainer);
        _navViewContainer->resize(_navViewContainer->width(), std::max(0, qRound(R - b - d)));
        _NSNavTileViewBelow(_savePane, _navViewContainer, false, d);
    } else {
        _NSCompatSetViewHidden(_navViewContainer, true);
    }

    QWidget* separator = _unexpandedSeparator();
    // The separator shows only in a collapsed panel with small metrics and no accessory view.
    _NSCompatSetViewHidden(separator, hasLargeMetricsMask() || E || X);

    if (!E) {
        // The collapsed size is a content size, so it is converted back to a frame size to include
        // the window's own borders before resizing.
        QRectF contentRect = DEZedWindow::contentRectForFrameRect(frame());
        contentRect.setSize(_collapsedContentSize());
        const QRectF frameRect = DEZedWindow::frameRectForContentRect(contentRect);
        // The navigation view is taken out before the window shrinks; the expanded branch above
        // puts it back.
        if (_navViewContainer)
            _navViewContainer->setContentView(nullptr);
        resized = _NSNavResizeWindowLeavingTopCenterFixed(this, frameRect.size());
        _DEZedSetFrame(
            separator, QRectF(margins.left, 36, contentRect.width() - margins.left - margins.right, 1));
    }

    // Runs after any resize because the save pane takes its width from its parent.
    _layoutSavePane();
    setShowsResizeIndicator(E);
    if (m_borderView)
        m_borderView->setIsResizable(E);
    // Without a size change the moved parts still need a redraw, so it is asked for here.
    if (!resized)
        content->update();
    m_inLayout = false;
}
