#include "DEZedNavScopeView.h"

#include <algorithm>

int proThemeState(const NSNavSimpleButtonState& state)
{
    if (!state.enabled)
        return 4;
    if (state.pressed)
        return 2;
    if (state.rolledOver)
        return 1;
    return 0;
}

void NSNavScopeView::_layoutViews(
    const std::vector<QWidget*>& views, double xInset, double topInset, double spacing, bool sizeToFit, bool horizontal)
{
    double at = horizontal ? xInset : topInset;
    for (QWidget* view : views) {
        if (!view || view->isHidden())
            continue;
        if (sizeToFit)
            view->adjustSize();
        if (horizontal) {
            view->move(int(at), int(topInset));
            at += view->width() + spacing;
        } else {
            view->move(int(xInset), int(at));
            at += view->height() + spacing;
        }
    }
}

void NSNavScopeView::_layoutRightHandButtons()
{
    constexpr int kRightInset = 6;
    constexpr int kGap = 4;
    int right = width() - kRightInset;
    for (QWidget* button : { m_plus, m_save }) {
        if (!button || button->isHidden())
            continue;
        button->move(right - button->width(), (height() - button->height()) / 2);
        right = button->x() - kGap;
    }
}

void DEZedNavScopeView::_layoutViews(
    const std::vector<QWidget*>& views, double xInset, double topInset, double spacing, bool sizeToFit, bool horizontal)
{
    NSNavScopeView::_layoutViews(views, xInset - 2.0, topInset, spacing - 4.0, sizeToFit, horizontal);
}

void DEZedNavScopeView::_layoutRightHandButtons()
{
    NSNavScopeView::_layoutRightHandButtons();
    QWidget* plus = plusButton();
    QWidget* save = saveButton();
    if (!plus || !save || plus->isHidden() || save->isHidden())
        return;
    QRect saveFrame = save->geometry();
    QRect plusFrame = plus->geometry();
    saveFrame.translate(0, 1);
    plusFrame.moveTop(saveFrame.y() + 3);
    saveFrame.translate(5, 0);
    plusFrame.translate(5, 0);
    plus->setGeometry(plusFrame);
    save->setGeometry(saveFrame);
}

double NSNavSplitViewController::splitViewConstrainSplitPosition(
    const QSplitter& splitView, double proposedPosition, int)
{
    const double extent = splitView.orientation() == Qt::Horizontal ? splitView.width() : splitView.height();
    return std::clamp(proposedPosition, 0.0, std::max(0.0, extent));
}

double DEZedNavSplitViewController::splitViewConstrainSplitPosition(
    const QSplitter& splitView, double proposedPosition, int dividerIndex)
{
    const double position = NSNavSplitViewController::splitViewConstrainSplitPosition(splitView, proposedPosition, dividerIndex);
    return position == 0.0 ? 2.0 : position;
}
