/*
 * Lays out and paints the navigation panel's scope bar, its buttons, the sidebar's divider and the
 * path pop-up. The bar's buttons must be set on it before awakeFromNib(), which gives each one a
 * themed cell and then sizes the button from that cell; resizing the bar places the plus and save
 * buttons again. A scope button builds a state record at each paint and hands it to its cell,
 * which turns it into a theme key, a text colour and a shadow. A divider drag runs from the handle
 * through dragDivider() and the controller's constraint to QSplitter. The bar's gradients sit in
 * function statics shared by every bar.
 */
#include "DEZedNavScopeView.h"
#include "DEZedNavDataSource.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedTheme.h>

#include <QAbstractItemView>
#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// The order of the tests is the priority: a button both pressed and rolled over gives 2, and a
// disabled one gives 4 whatever else is set.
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

// A running position advances by each placed view's size plus the spacing. With x inset 10,
// spacing 4 and widths 50 and 30, the views land at x 10 and 64, and a third would start at 98.
void NSNavScopeView::_layoutViews(const std::vector<QWidget*>& views, double xInset, double topInset,
    double spacing, bool sizeToFit, bool horizontal)
{
    double at = horizontal ? xInset : topInset;
    for (QWidget* view : views) {
        // Skipped views take neither room nor spacing. isHidden() is true just for views hidden
        // explicitly, so the layout also works before the bar itself is shown.
        if (!view || view->isHidden())
            continue;
        if (sizeToFit)
            view->adjustSize();
        if (horizontal) {
            // The position is cut to whole pixels for the move alone; the running value keeps its
            // fraction, so rounding does not add up along the row.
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
    // The buttons sit in the bar's row of search parts, which may be shorter than the bar.
    const QWidget* row = m_plus && m_plus->parentWidget() ? m_plus->parentWidget() : this;
    // Works leftwards from the right edge. In a row 300 wide with a plus button of 20 and a save
    // button of 50, plus goes to x 274 and save to 220. If plus is hidden, save takes its place at
    // the right end.
    int right = row->width() - kRightInset;
    for (QWidget* button : { m_plus, m_save }) {
        if (!button || button->isHidden())
            continue;
        // Coordinates are those of the plus button's parent, so the save button has to sit in the
        // same parent for the numbers to fit.
        button->move(right - button->width(), (row->height() - button->height()) / 2);
        right = button->x() - kGap;
    }
}

void NSNavScopeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A virtual call, so a derived bar's adjustments are applied again too. They do not pile up,
    // because the base layout first recomputes each shown button's position from the row's size.
    _layoutRightHandButtons();
}

void NSNavScopeView::_sizeButtonToFit(QWidget* button)
{
    if (button)
        button->resize(button->sizeHint());
}

// ---- the bar's themed buttons

void NSNavCellButton::setCell(std::shared_ptr<AppKit::Cell> cell)
{
    // A font equal to the default QFont counts as no font, so a cell deliberately given the
    // default font takes the button's as well.
    if (cell && cell->font() == QFont())
        cell->setFont(font());
    m_cell = std::move(cell);
    // The size hint depends on the cell, so layouts are told of the change. The button itself is
    // not resized here; callers do that afterwards.
    updateGeometry();
    update();
}

QSize NSNavCellButton::sizeHint() const
{
    if (!m_cell)
        return QPushButton::sizeHint();
    const QSizeF size = m_cell->cellSize();
    // Rounded up so that the cell is not cut off: 40.2 by 18.5 becomes 41 by 19.
    return { int(std::ceil(size.width())), int(std::ceil(size.height())) };
}

void NSNavCellButton::paintEvent(QPaintEvent* event)
{
    if (!m_cell) {
        QPushButton::paintEvent(event);
        return;
    }
    // The button holds the enabled and pressed state and copies it over before each drawing, so
    // values set directly on the cell last only until the next paint.
    m_cell->setEnabled(isEnabled());
    m_cell->setHighlighted(isDown());
    QPainter painter(this);
    m_cell->drawWithFrame(painter, QRectF(rect()), this);
}

namespace
{
// The new cell takes the target and action of the button's cell before it.
void giveCell(NSNavCellButton& button, const std::shared_ptr<DEZedButtonCell>& cell)
{
    // The reference is to the button's own cell pointer, so target and action must be read before
    // setCell() replaces it.
    if (const auto& old = button.cell()) {
        cell->setTarget(old->target());
        cell->AppKit::Cell::setAction(old->AppKit::Cell::action());
    }
    button.setCell(cell);
}
} // namespace

// May be run again: each new cell takes over the target and action of the one before.
void DEZedNavScopeView::_customizeButtons()
{
    _customizePlusButton();
    _customizeButton(saveButton());
    _customizeButton(editButton());
}

void DEZedNavScopeView::_customizePlusButton()
{
    // The cast gives null for an unset button as well as for one of another class; both are left
    // as they are.
    auto* button = dynamic_cast<NSNavCellButton*>(plusButton());
    if (!button)
        return;
    const auto facet = DEZedThemeFacet::facetWithElement(63, 0, 1, 0, DEZedSystemTheme::systemTheme());
    auto cell = std::make_shared<DEZedButtonCell>();
    cell->setProButtonType(DEZedButtonCell::ProGlyphButton);
    cell->_setThemeImageSource(facet);
    if (Tessakit::lookCongruencyForObject(nullptr) == 1)
        cell->setControlSize(DEZedButtonCell::LargeControlSize);
    giveCell(*button, cell);
    // Comes last, since the size is taken from the cell, whose control size has to be set by then.
    button->sizeToFit();
}

void DEZedNavScopeView::_customizeButton(QWidget* widget)
{
    auto* button = dynamic_cast<NSNavCellButton*>(widget);
    if (!button)
        return;
    auto cell = std::make_shared<DEZedButtonCell>();
    cell->setProButtonType(DEZedButtonCell::ProTextButton);
    cell->setThemeVariant(4);
    // The title is copied once. After a later change of the button's text, this method has to run
    // again for the cell to show it.
    cell->setTitle(button->text());
    giveCell(*button, cell);
    // The button already shares this cell, so the change still reaches it, but it has to come
    // before the button is sized.
    if (Tessakit::lookCongruencyForObject(nullptr) == 1)
        cell->setControlSize(DEZedButtonCell::LargeControlSize);
    _sizeButtonToFit(button);
}

void DEZedNavScopeView::_layoutViews(const std::vector<QWidget*>& views, double xInset, double topInset,
    double spacing, bool sizeToFit, bool horizontal)
{
    // An inset of 10 and spacing of 8 become 8 and 4. The tighter spacing applies to columns too,
    // and spacing below 4 turns negative, which makes neighbours overlap.
    NSNavScopeView::_layoutViews(views, xInset - 2.0, topInset, spacing - 4.0, sizeToFit, horizontal);
}

void DEZedNavScopeView::_layoutRightHandButtons()
{
    // The base layout has to run first, as the shifts below start from its result. In a row 300 by
    // 30 with plus 20 by 20 and save 50 by 22, it gives plus (274, 5) and save (220, 4); the
    // shifts make them (279, 8) and (225, 5). The gap of 4 stays, and the right margin shrinks
    // from 6 to 1.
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
    // The inner maximum keeps the upper bound from falling below 0, which std::clamp requires.
    return std::clamp(proposedPosition, 0.0, std::max(0.0, extent));
}

double DEZedNavSplitViewController::splitViewConstrainSplitPosition(
    const QSplitter& splitView, double proposedPosition, int dividerIndex)
{
    const double position = NSNavSplitViewController::splitViewConstrainSplitPosition(
        splitView, proposedPosition, dividerIndex);
    // The exact comparison works because the clamp returns precisely 0.0 for negative proposals:
    // −15 and 0 both give 2, while 1 stays 1.
    return position == 0.0 ? 2.0 : position;
}

// ---- drawing the scope bar

const AppKit::Gradient& _DEZedNavScopeBarGradientForCurrentLook()
{
    // Kept for the process: a look's colours are read once, when its gradient is made.
    static const DEZedThemeLook* lastLook = nullptr;
    // Gradients are never deleted or replaced in the table, so a returned reference stays valid
    // for the life of the process.
    static const AppKit::Gradient* lastGradient = nullptr;
    static QHash<QString, const AppKit::Gradient*>* gradients = nullptr;
    const DEZedThemeLook* look = Tessakit::currentSystemThemeLook();
    // Compares look pointers, which is cheaper than building the name key. A null look does not
    // take this path and goes on to the table.
    if (look && look == lastLook && lastGradient)
        return *lastGradient;
    lastLook = look;
    const QString key = look && look->name ? QString::fromUtf8(look->name) : QString();
    // A missing entry yields a null pointer, so one test below covers both a missing table and a
    // look not seen before.
    const AppKit::Gradient* gradient = gradients ? gradients->value(key) : nullptr;
    if (!gradient) {
        gradient = new AppKit::Gradient(
            { DEZedColor::navPanelScopeBarGradientTop(), DEZedColor::navPanelScopeBarGradientBottom() });
        if (!gradients) {
            gradients = new QHash<QString, const AppKit::Gradient*>();
            gradients->reserve(2);
        }
        gradients->insert(key, gradient);
    }
    lastGradient = gradient;
    return *gradient;
}

void DEZedNavScopeView::drawRect(QPainter& painter, const QRectF& rect)
{
    painter.save();
    // The platform's coordinates: y up unless the view is flipped.
    if (!isFlipped()) {
        // Moves the origin to the bottom edge and mirrors the axis, so y now grows upward on
        // screen.
        painter.translate(0, height());
        painter.scale(1, -1);
    }
    const QRectF dirty
        = isFlipped() ? rect : QRectF(rect.x(), height() - rect.bottom() - 1, rect.width(), rect.height());
    // The mirrored axis reverses vertical directions, and turning the angle from 90 to 270
    // reverses it back, so the first colour stays at the same edge on screen.
    _DEZedNavScopeBarGradientForCurrentLook().drawInRect(painter, dirty, isFlipped() ? 90.0 : 270.0);
    // With y growing upward, height − 1 is the row along the top edge on screen. It is filled
    // after the gradient so that the line stays visible.
    painter.fillRect(QRectF(0, height() - 1.0, width(), 1.0), DEZedColor::finalPaneSeparatorColor());
    painter.restore();
}

void DEZedNavScopeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawRect(painter, QRectF(rect()));
}

// ---- the scope buttons

void NSNavSimpleButtonCell::drawTitle(QPainter& painter, const QString& title, const QColor& color,
    const QVariantMap& shadow, const QRectF& frame) const
{
    painter.save();
    painter.setFont(font());
    // Text too wide for the frame is shortened with an ellipsis at its end, and the shadow uses
    // the same shortened text so that the two match.
    const QString shown = QFontMetricsF(font()).elidedText(title, Qt::ElideRight, frame.width());
    if (!shadow.isEmpty()) {
        const QPointF offset = shadow.value(QStringLiteral("offset")).toPointF();
        painter.setPen(shadow.value(QStringLiteral("color")).value<QColor>());
        // Shadow offsets count upward while Qt's y grows downward, hence the minus: an offset of
        // (0, −1) puts the shadow one point below the title. It is drawn first so that the title
        // lies over it.
        painter.drawText(frame.translated(offset.x(), -offset.y()), Qt::AlignCenter, shown);
    }
    painter.setPen(color);
    painter.drawText(frame, Qt::AlignCenter, shown);
    painter.restore();
}

std::shared_ptr<DEZedNavScopeButtonCell> DEZedNavScopeButtonCell::initTextCell(const QString& title)
{
    auto cell = std::make_shared<DEZedNavScopeButtonCell>();
    cell->setStringValue(title);
    cell->setFont(DEZedFont::labelFont());
    cell->setDisabledWhenInactive(false);
    return cell;
}

QColor DEZedNavScopeButtonCell::normalEnabledTextColor()
{
    return DEZedColor::navPanelScopeButtonNormalEnabledTextColor();
}
QColor DEZedNavScopeButtonCell::normalDisabledTextColor()
{
    return DEZedColor::navPanelScopeButtonNormalDisabledTextColor();
}
QColor DEZedNavScopeButtonCell::highlightEnabledTextColor()
{
    return DEZedColor::navPanelScopeButtonHighlightEnabledTextColor();
}
QColor DEZedNavScopeButtonCell::highlightDisabledTextColor()
{
    return DEZedColor::navPanelScopeButtonHighlightDisabledTextColor();
}

const QVariantMap& DEZedNavScopeButtonCell::normalShadow()
{
    // The shadow colour is read at the first call and then kept for the process, unlike the text
    // colours, which are asked for on each call.
    static const QVariantMap shadow { { QStringLiteral("color"),
                                          DEZedColor::navPanelScopeButtonNormalTextShadowColor() },
        { QStringLiteral("offset"), QPointF(0.0, -1.0) } };
    return shadow;
}

const QVariantMap& DEZedNavScopeButtonCell::selectedPressedShadow()
{
    static const QVariantMap shadow { { QStringLiteral("color"),
                                          DEZedColor::navPanelScopeButtonHighlightTextShadowColor() },
        { QStringLiteral("offset"), QPointF(0.0, -1.0) } };
    return shadow;
}

namespace
{
// Being disabled plays no part here, whereas in proThemeState() it outranks the rest. A disabled
// button that is on therefore gets the disabled highlight colour.
bool highlighted(const NSNavSimpleButtonState& state)
{
    return state.pressed || state.state != 0 || state.rolledOver;
}
} // namespace

QColor DEZedNavScopeButtonCell::textColorForButtonState(const NSNavSimpleButtonState& state)
{
    if (state.enabled)
        return highlighted(state) ? highlightEnabledTextColor() : normalEnabledTextColor();
    return highlighted(state) ? highlightDisabledTextColor() : normalDisabledTextColor();
}

const QVariantMap& DEZedNavScopeButtonCell::textShadowForButtonState(const NSNavSimpleButtonState& state)
{
    return highlighted(state) ? selectedPressedShadow() : normalShadow();
}

void DEZedNavScopeButtonCell::updateRenditionKey(
    DEZedThemeFacet::RenditionKey& key, bool* getFocus, void*) const
{
    // On/off and the momentary state go into separate parts of the key, so a button that is on and
    // held down gives value 1 with state 2.
    key.setThemeValue(state() != 0 ? 1 : 0);
    key.setThemeState(proThemeState());
    if (getFocus)
        *getFocus = false;
}

void DEZedNavScopeButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    const auto facet = DEZedThemeFacet::facetWithElement(43, 80, DEZedSystemTheme::systemTheme());
    // The key is adjusted for this drawing from the state record, so setCurrentButtonState() has
    // to be called beforehand, as the button's paintEvent() does.
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    updateRenditionKey(key, nullptr, nullptr);
    facet->drawInFrame(painter, frame, key);
    const NSNavSimpleButtonState& button = currentButtonState();
    drawTitle(painter, stringValue(), textColorForButtonState(button), textShadowForButtonState(button),
        titleRectForBounds(frame));
}

std::shared_ptr<DEZedNavPreviewButtonCell> DEZedNavPreviewButtonCell::initTextCell(const QString& title)
{
    auto cell = std::make_shared<DEZedNavPreviewButtonCell>();
    cell->setStringValue(title);
    cell->setFont(DEZedFont::labelFontOfSize(9.0));
    return cell;
}

void DEZedNavPreviewButtonCell::updateRenditionKey(
    DEZedThemeFacet::RenditionKey& key, bool* getFocus, void*) const
{
    key.setThemeSize(Tessakit::lookCongruencyForObject(this) == 1 ? 2 : 0);
    key.setThemeState(proThemeState());
    if (getFocus)
        *getFocus = false;
}

void DEZedNavPreviewButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The cell is shared, so its control view follows whichever view is being drawn. It is an
    // unowned pointer and stays set after drawing.
    if (controlView() != view)
        setControlView(view);
    const auto facet = DEZedThemeFacet::facetWithElement(43, 81, DEZedSystemTheme::systemTheme());
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    updateRenditionKey(key, nullptr, nullptr);
    facet->drawInFrame(painter, frame, key);
    const QColor color = currentButtonState().enabled ? DEZedColor::controlTextColor()
                                                      : DEZedColor::disabledControlTextColor();
    // The empty map means no shadow, and the title gets the whole frame rather than the inset
    // title rectangle. Pressing alters the facet's state but not the text colour.
    drawTitle(painter, stringValue(), color, {}, frame);
}

NSNavScopeButton::NSNavScopeButton(QWidget* parent)
    : QPushButton(parent)
    , m_cell(DEZedNavScopeButtonCell::initTextCell(QString()))
{
    // On/off, recessed, bordered only while the pointer is inside.
    setCheckable(true);
    setFlat(true);
    // Makes Qt send the hover events that event() answers with a repaint.
    setAttribute(Qt::WA_Hover, true);
    m_cell->setLineBreakMode(4);
    // The cell points back without owning, so code that keeps the shared cell longer than the
    // button must not use its control view.
    m_cell->setControlView(this);
}

NSNavSimpleButtonState NSNavScopeButton::buttonState() const
{
    NSNavSimpleButtonState state;
    state.state = isChecked() ? 1 : 0;
    state.enabled = isEnabled();
    state.pressed = isDown();
    state.rolledOver = underMouse() && showsBorderOnlyWhileMouseInside();
    return state;
}

QSize NSNavScopeButton::sizeHint() const
{
    const QFontMetrics metrics(m_cell->font());
    // The title rectangle takes 12 of the 20 extra points, leaving 8 spare: a text 50 wide gives a
    // button of 70 and 58 for the title. The height is at least 19, so a font 12 high gives 19 and
    // one 15 high gives 21.
    return { metrics.horizontalAdvance(text()) + 20, std::max(19, metrics.height() + 6) };
}

bool NSNavScopeButton::event(QEvent* event)
{
    // The rolled-over state is read from the pointer at paint time, so entering and leaving need a
    // repaint. The event still goes on to QPushButton.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QPushButton::event(event);
}

void NSNavScopeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Text and state are handed over at each paint, so changes to the button show without any
    // other link to the cell.
    m_cell->setStringValue(text());
    m_cell->setCurrentButtonState(buttonState());
    m_cell->drawWithFrame(painter, QRectF(rect()), this);
}

// ---- the split view

namespace
{
class NavSplitHandle : public QSplitterHandle
{
public:
    NavSplitHandle(Qt::Orientation orientation, DEZedNavSplitView* parent)
        : QSplitterHandle(orientation, parent)
        , m_split(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), DEZedNavSplitView::dividerColor());
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Moves are not passed to QSplitterHandle, whose own dragging would bypass the
        // controller's constraint.
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // Measured in the splitter's coordinates, because the handle itself moves during the drag.
        const QPoint at = parentWidget()->mapFromGlobal(event->globalPosition().toPoint());
        const int index = m_split->indexOf(this);
        // QSplitter's handle 0 is always hidden, so the divider between the first two panes is
        // handle 1 but divider 0. dragDivider() adds the 1 back.
        m_split->dragDivider(index - 1, orientation() == Qt::Horizontal ? at.x() : at.y());
    }

private:
    DEZedNavSplitView* m_split;
};
} // namespace

DEZedNavSplitView::DEZedNavSplitView(QWidget* parent)
    : QSplitter(parent)
    , m_controller(std::make_unique<DEZedNavSplitViewController>())
{
}

// Defined here, where the controller's class is complete, as deleting through unique_ptr requires;
// the header declares it only by name ahead of this class.
DEZedNavSplitView::~DEZedNavSplitView() = default;

QColor DEZedNavSplitView::dividerColor()
{
    return DEZedColor::finalPaneSeparatorColor();
}

void DEZedNavSplitView::dragDivider(int dividerIndex, double proposedPosition)
{
    const double position
        = m_controller->splitViewConstrainSplitPosition(*this, proposedPosition, dividerIndex);
    // A proposal of −15 for divider 0 arrives as moveSplitter(2, 1). QSplitter then moves the
    // handle as close to that position as the panes' size limits allow.
    moveSplitter(int(position), dividerIndex + 1);
}

QSplitterHandle* DEZedNavSplitView::createHandle()
{
    // The splitter is the handle's parent and so deletes it.
    return new NavSplitHandle(orientation(), this);
}

// ---- the path pop-up

DEZedNavNodePopUpButton::DEZedNavNodePopUpButton(QWidget* parent)
    : QComboBox(parent)
{
    view()->setTextElideMode(Qt::ElideRight);
}

void DEZedNavNodePopUpButton::_updateMenuItemIcon(int index)
{
    // An item without a node, or an index out of range, gives a null reference and is left alone.
    // The node must therefore be stored in the item before this is called.
    const NSNavNodeRef node = itemData(index, Qt::UserRole + 1).value<NSNavNodeRef>();
    if (!node)
        return;
    const QIcon icon = node->copyIcon();
    if (!icon.isNull())
        setItemIcon(index, icon);
}
