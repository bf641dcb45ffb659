/*
 * Converts between Qt's top-left coordinates and the bottom-left frames the panel reckons in, and
 * lays out the save pane's rows and the accessory box in those frames. A size change, through the
 * resize event or setFrameSize, runs a container's layout, which asks the virtual position methods
 * where the control and label go; the subclasses shift those answers or add a button. The required
 * sizes are computed apart from that, from the children's present sizes, so the children must have
 * their sizes before the panel asks. Missing children count as zero wide and high and are not
 * moved.
 */
#include "DEZedSavePaneContainers.h"

#include "DEZedSavePanel.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedTheme.h>

#include <QPainter>
#include <QResizeEvent>

#include <cmath>
#include <optional>

namespace
{

// A view without a parent is measured against its own height, so the flip still gives a defined
// result.
double parentHeight(const QWidget* view)
{
    return view->parentWidget() ? view->parentWidget()->height() : view->height();
}

double widthOf(const QWidget* view)
{
    return view ? view->width() : 0;
}

double heightOf(const QWidget* view)
{
    return view ? view->height() : 0;
}

} // namespace

QRectF _DEZedFrameOf(const QWidget* view)
{
    if (!view)
        return {};
    // Flips the vertical axis: in a parent 100 high, a view at top 10 with height 20 has its
    // bottom edge at 100 - 30 = 70.
    return { double(view->x()), parentHeight(view) - (view->y() + view->height()), double(view->width()),
        double(view->height()) };
}

void _DEZedSetFrame(QWidget* view, const QRectF& frame)
{
    if (!view)
        return;
    const double top = parentHeight(view) - (frame.y() + frame.height());
    view->setGeometry(qRound(frame.x()), qRound(top), qRound(frame.width()), qRound(frame.height()));
}

void _DEZedSetFrameOrigin(QWidget* view, double x, double y)
{
    if (!view)
        return;
    // Uses the view's present height, so a view must be resized before its origin is set, or its
    // bottom edge ends up elsewhere.
    view->move(qRound(x), qRound(parentHeight(view) - (y + view->height())));
}

_DEZedCenteringContainer::_DEZedCenteringContainer(QWidget* parent)
    : QWidget(parent)
{
}

void _DEZedCenteringContainer::awakeFromNib()
{
    _debugLayout = DEZedSavePanel::_debugLayout();
}

double _DEZedCenteringContainer::_controlX() const
{
    const double W = width();
    const double w = widthOf(_control);
    // The epsilon settles halves downward: widths 101 and 50 give 25.5, then 25.4, so 25; an exact
    // 25 becomes 24.9 and still rounds to 25.
    const double centred = std::rint((W - w) / 2 + RoundingEpsilon);
    const auto* panelWindow = dynamic_cast<const _DEZedSavePanelWindow*>(window());
    const DEZedSavePanel* panel = panelWindow ? &panelWindow->panel() : nullptr;
    // While the panel's location is temporary, the control is placed from the cached screen
    // centre, so rounding of the window's own position doesn't shift it by a point. The result is
    // converted from screen to window to container, and taken only within 2.1 points of the plain
    // centre; a larger difference falls back to that centre.
    if (panel && panel->_locationTemporary()) {
        const double screenX = std::rint(panel->_cachedCenterX() + RoundingEpsilon - w / 2);
        const double inWindow = screenX - panel->frame().x();
        const double inContainer = mapFrom(window(), QPoint(0, 0)).x() + inWindow;
        if (std::abs(inContainer - centred) < 2.1)
            return inContainer;
    }
    return centred;
}

double _DEZedCenteringContainer::_controlY() const
{
    // Rounds down from the bottom edge, so an odd spare point goes above: a 25 high row with a 22
    // high control gives 1.
    return std::floor((boundsHeight() - heightOf(_control)) / 2);
}

double _DEZedCenteringContainer::_labelX() const
{
    // Starts from the computed control position, not the control's actual frame, so the label
    // doesn't depend on the control having been moved first.
    return _controlX() - widthOf(_label) - _labelToControlMargin();
}

double _DEZedCenteringContainer::_labelY() const
{
    return std::floor((boundsHeight() - heightOf(_label)) / 2);
}

void _DEZedCenteringContainer::_layout()
{
    _DEZedSetFrameOrigin(_control, _controlX(), _controlY());
    _DEZedSetFrameOrigin(_label, _labelX(), _labelY());
    update();
}

double _DEZedCenteringContainer::requiredHeight() const
{
    return heightOf(_control);
}

double _DEZedCenteringContainer::requiredWidth() const
{
    return widthOf(_label) + _labelToControlMargin() + widthOf(_control);
}

void _DEZedCenteringContainer::setFrameSize(const QSizeF& size)
{
    resize(qRound(size.width()), qRound(size.height()));
    // Qt delays the resize event of a hidden widget until it is shown, so the layout is run here
    // directly to have the positions right at once.
    _layout();
}

void _DEZedCenteringContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _layout();
}

void _DEZedCenteringContainer::paintEvent(QPaintEvent*)
{
    if (!_debugLayout)
        return;
    QPainter painter(this);
    painter.setPen(QColor(Qt::green));
    // A one-pixel outline extends past the rectangle's right and bottom by a pixel, hence the
    // shrink by one.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (_label) {
        painter.setPen(QColor(255, 128, 0));
        painter.drawRect(_label->geometry().adjusted(0, 0, -1, -1));
    }
}

void _DEZedSavePaneNameFieldContainer::_layout()
{
    // The base layout must run first: the button is placed from the control's real frame, 5 points
    // beyond its right edge.
    _DEZedCenteringContainer::_layout();
    if (!_button)
        return;
    const double controlRight = _control ? _DEZedFrameOf(_control).right() : 0;
    _DEZedSetFrameOrigin(
        _button, controlRight + 5, std::rint((boundsHeight() - _button->height()) / 2 + RoundingEpsilon));
}

double _DEZedSavePaneNameFieldContainer::_labelY() const
{
    return _DEZedCenteringContainer::_labelY() + 1;
}

double _DEZedSavePaneNameFieldContainer::requiredHeight() const
{
    // Leaves room for the focus ring both above and below the field; the panel's stacking takes
    // one overflow back from the gap above the pane.
    return _DEZedCenteringContainer::requiredHeight() + 2 * DEZedAppearance::focusRingOverflow();
}

double _DEZedSavePaneNameFieldContainer::requiredWidth() const
{
    // The field is centred: the row needs the same room on both sides of it.
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(window());
    const double labelPart = widthOf(_label) - _textInset() + _labelToControlMargin();
    const double leftNeed = margins.left + labelPart;
    const double rightNeed = margins.right + widthOf(_button) + 5 + 5;
    // Doubles the wider side so the field stays centred. With margins of 20, label 60, field 200
    // and button 21, the label part is 61, the left needs 81 and the right 51, so the row needs
    // 202 + 162 = 364.
    return (_DEZedCenteringContainer::requiredWidth() - labelPart) + 2 * std::max(leftNeed, rightNeed);
}

double _DEZedSavePaneDirectoryPopUpContainer::_controlY() const
{
    // Measured from the row's top, so extra height opens up below the popup; the 2 puts its top
    // edge two points above the row's.
    return boundsHeight() - heightOf(_control) + 2;
}

double _DEZedSavePaneDirectoryPopUpContainer::_labelY() const
{
    // Follows the control's height, not the label's own, which keeps the label's bottom 5 points
    // above the popup's.
    return boundsHeight() - heightOf(_control) + 7;
}

_AccessoryViewContainer::_AccessoryViewContainer(QWidget* parent)
    : DEZedBox(parent)
{
    setFrameShape(QFrame::NoFrame);
    contentView();
}

bool _AccessoryViewContainer::_debug()
{
    // The default is read once per process and logged only if on; changing it later has no effect
    // until the next launch.
    static std::optional<bool> debug;
    if (!debug) {
        const QString key = QStringLiteral("DEZedSavePanel.debugAccessoryView");
        debug = Tessakit::boolForDefaultsKey(key);
        if (*debug)
            Tessakit::logInvocationOfMethod(
                QStringLiteral("_AccessoryViewContainer"), QStringLiteral("_debug"), key);
    }
    return *debug;
}

QWidget* _AccessoryViewContainer::_accessoryView()
{
    QWidget* content = contentView();
    if (!content)
        return nullptr;
    const auto children = content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.last();
}

double _AccessoryViewContainer::_bottomMargin() const
{
    return DEZedAppearance::controlMarginsInView(this).vertical + 1;
}

double _AccessoryViewContainer::_heightForAccessoryView(const QWidget* view) const
{
    // Both margins are equal, so a vertical control margin of 8 gives 9 + 100 + 9 = 118 for a view
    // 100 high; no view needs no height.
    return view ? view->height() + _topMargin() + _bottomMargin() : 0;
}

void _AccessoryViewContainer::_positionAccessoryView()
{
    QWidget* view = _accessoryView();
    QWidget* content = contentView();
    if (!view || !content)
        return;
    _DEZedSetFrameOrigin(view, std::floor((content->width() - view->width()) / 2.0),
        content->height() - view->height() - _topMargin());
}

double _AccessoryViewContainer::requiredWidth()
{
    QWidget* view = _accessoryView();
    if (!view)
        return 0;
    // A view that stretches across takes what width there is: it asks for none of its own.
    if (view->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)
        return _accessoryViewMinSize().width();
    return view->width();
}

void _AccessoryViewContainer::setFrameSize(const QSizeF& size)
{
    resize(qRound(size.width()), qRound(size.height()));
    _positionAccessoryView();
}

void _AccessoryViewContainer::resizeEvent(QResizeEvent* event)
{
    DEZedBox::resizeEvent(event);
    _positionAccessoryView();
}
