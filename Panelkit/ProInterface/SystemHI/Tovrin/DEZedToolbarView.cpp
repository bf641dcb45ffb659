/*
 * Draws the professional toolbar: the view's background and baseline, the item labels, and buttons
 * whose images are held to the allowed sizes. The view hands out the item viewers and the clip
 * indicator, each viewer hands out its label view, and the label view puts the pop-up label cell
 * in place of the inherited one. A highlighted label marks its painter in gShadowedPainter through
 * ShadowedState, and the text drawing further down compares its own painter with that mark. The
 * mark, the sizing cell, the shared text cell and the button cell factory exist once per process
 * without a lock, so calls must stay on one thread.
 */
#include "DEZedToolbarView.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedToolbar.h>
#include <Tessakit/DEZedWindow.h>

#include <Foundation/NotificationCenter.h>

#include <QMenu>
#include <QPainter>

#include <cmath>

namespace
{

// The painter whose current state carries the label shadow, while it does.
const QPainter* gShadowedPainter = nullptr;

struct LabelShadow {
    QPointF offset { 0, 1 }; // one point down (y grows downwards here)
    double blurRadius = 1;
    QColor color = DEZedColor::controlTextShadowColor();
};

// Made on the first call and never freed, so the shadow colour is read once and then kept for the
// life of the process.
const LabelShadow& labelShadow()
{
    static const auto* shadow = new LabelShadow;
    return *shadow;
}

// Saves the painter's state with the label shadow set, and restores it.
class ShadowedState
{
public:
    // With shadowed false the painter pointer stays null and the destructor has nothing to undo,
    // so callers can make one unconditionally and pass the highlight flag.
    ShadowedState(QPainter& painter, bool shadowed)
        : m_painter(shadowed ? &painter : nullptr)
    {
        if (!m_painter)
            return;
        // Kept before the call below overwrites the mark, so that nested states unwind to the
        // outer painter.
        m_previous = gShadowedPainter;
        painter.save();
        _DEZedSetToolbarLabelShadowTextAttributes(painter);
    }
    ~ShadowedState()
    {
        if (!m_painter)
            return;
        // This restore pairs with the save in the constructor. The mark is a plain global that
        // QPainter knows nothing about, so it has to be put back separately.
        m_painter->restore();
        gShadowedPainter = m_previous;
    }
    // A copy would restore the painter a second time for a single save.
    ShadowedState(const ShadowedState&) = delete;
    ShadowedState& operator=(const ShadowedState&) = delete;

private:
    QPainter* m_painter;
    const QPainter* m_previous = nullptr;
};

// Draws the cell's text, under its shadow when the painter's state carries one.
void drawWithShadow(AppKit::TextFieldCell& cell, QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The shadow goes first so that the real text lands on top of it: a frame at y 10 is drawn at
    // 11 in the shadow colour, then at 10 in the cell's own. The cell may be shared, so its colour
    // is put back in between. Painters are compared by address, so drawing into another painter
    // gets no shadow.
    if (gShadowedPainter == &painter) {
        const QColor color = cell.textColor();
        cell.setTextColor(labelShadow().color);
        cell.drawWithFrame(painter, frame.translated(labelShadow().offset), view);
        cell.setTextColor(color);
    }
    cell.drawWithFrame(painter, frame, view);
}

// A null view, or a window of another class, answers 0, so a test for any style bit then fails.
unsigned styleMaskOf(const QWidget* view)
{
    const auto* window = view ? dynamic_cast<const DEZedWindow*>(view->window()) : nullptr;
    return window ? window->styleMask() : 0;
}

} // namespace

// Only marks the painter. Taking the mark away is left to the caller, as ShadowedState does in its
// destructor.
void _DEZedSetToolbarLabelShadowTextAttributes(QPainter& painter)
{
    labelShadow();
    gShadowedPainter = &painter;
}

// One cell serves every call, so the result describes this title and font only until the next
// call, and the caller must not delete it. Title, font and alignment are set each time because the
// previous caller's values are still in the cell.
AppKit::TextFieldCell* _DEZedToolbarLabelSizingCell(const QString& title, const QFont& font)
{
    static auto* cell = [&title] {
        auto* made = new _DEZedToolbarItemViewerLabelCell;
        made->setStringValue(title);
        return made;
    }();
    cell->setStringValue(title);
    cell->setFont(font);
    cell->setEditable(false);
    cell->setSelectable(false);
    cell->setAlignment(Qt::AlignHCenter);
    return cell;
}

QSizeF _DEZedValidToolbarButtonImageSize(const QSizeF& size)
{
    const auto logBad = [&size] {
        NSLog(QStringLiteral("Bad Size For Pro Toolbar Button Image: {%1, %2}")
                  .arg(size.width())
                  .arg(size.height()));
    };
    // With the panels disabled just one size is allowed, and whatever else comes in is logged and
    // answered as 32x32.
    if (Tessakit::shouldDisableProSystemPanels()) {
        if (size == QSizeF(32, 32))
            return size;
        logBad();
        return QSizeF(32, 32);
    }
    if (size == QSizeF(22, 22) || size == QSizeF(16, 16))
        return size;
    // A width of 18 is 2 away from 16 and 4 away from 22, so 18x40 becomes 16x16 whatever its
    // height. A width of 19 is 3 away from both and becomes 22x22.
    logBad();
    // Only the width decides; a tie goes to the larger size.
    return std::abs(size.width() - 16) < std::abs(size.width() - 22) ? QSizeF(16, 16) : QSizeF(22, 22);
}

// DEZedToolbarView

DEZedToolbarView::ItemViewerClass DEZedToolbarView::_toolbarItemViewerClass()
{
    return [](std::shared_ptr<AppKit::ToolbarItem> item, AppKit::ToolbarView* view) {
        return new DEZedToolbarItemViewer(std::move(item), view);
    };
}

void DEZedToolbarView::_createClipIndicatorIfNecessary()
{
    // An indicator already in place is kept; without the test each call would put a new one in its
    // place.
    if (!_clipIndicator())
        _setClipIndicator(new DEZedToolbarClippedItemsIndicator);
}

QMenu* DEZedToolbarView::defaultMenu()
{
    QMenu* menu = AppKit::ToolbarView::defaultMenu();
    static bool removed = false;
    if (!removed) {
        // Set before the search, so a menu that lacks the entry is not searched again on later
        // calls.
        removed = true;
        // The entry is recognised by its localized title, asked from AppKit, so the match does not
        // depend on the English words.
        static const QString title
            = AppKit::_NXKitString(QStringLiteral("Toolbar"), QStringLiteral("Use Small Size"));
        // A copy of the list, so the indices stay good while actions are removed from the menu. A
        // separator is told by its empty text.
        const QList<QAction*> actions = menu->actions();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            if (actions[i]->text() != title)
                continue;
            // The separator that follows goes with it.
            if (i + 1 < actions.size() && actions[i + 1]->text().isEmpty())
                menu->removeAction(actions[i + 1]);
            menu->removeAction(actions[i]);
            break;
        }
    }
    return menu;
}

// The inherited answer wins when it is true. Otherwise a press is taken only in a unified window
// that snaps to edges, over an item whose view lets the mouse move the window and which itself
// agrees.
bool DEZedToolbarView::_shouldStealHitTestForCurrentEvent(const AppKit::Event& event)
{
    if (AppKit::ToolbarView::_shouldStealHitTestForCurrentEvent(event))
        return true;
    const auto* window = dynamic_cast<const DEZedWindow*>(this->window());
    if (!window || !(window->styleMask() & DEZedUnifiedTitleAndToolbarWindowMask) || !window->snapsToEdges())
        return false;
    // A right press counts as a context click, and so does a left press with Control but without
    // Shift. Control and Shift together count as an ordinary press.
    const bool contextClick = event.type == AppKit::EventType::RightMouseDown
        || (event.type == AppKit::EventType::LeftMouseDown && (event.modifierFlags & AppKit::ControlKeyMask)
            && !(event.modifierFlags & AppKit::ShiftKeyMask));
    // The event carries window coordinates, while the item lookup is made in this view's own.
    const QPointF point = mapFrom(this->window(), event.locationInWindow);
    AppKit::ToolbarItemViewer* viewer = _findItemViewerAtPoint(point);
    const auto item = viewer ? viewer->item() : nullptr;
    // Stays null when there is no viewer or no item, so the test of view in the return also guards
    // the use of item there.
    QWidget* view = item ? item->_view() : nullptr;
    return !contextClick && view && AppKit::Toolbar::mouseDownCanMoveWindow(view)
        && item->_allowToolbarToStealEvent(event);
}

// The key is the object's address as a number, with 0 for null. It identifies the object only
// while that object lives, since a later one may get the same address.
QVariant DEZedToolbarView::_keyForId(const void* object) const
{
    return QVariant::fromValue(qlonglong(reinterpret_cast<quintptr>(object)));
}

bool DEZedToolbarView::drawsBaseline() const
{
    return toolbar() && toolbar()->showsBaselineSeparator() && _drawsBaselineFlag();
}

void DEZedToolbarView::drawRect(QPainter& painter, const QRectF& dirty)
{
    AppKit::Toolbar* bar = toolbar().get();
    if (!bar)
        return;
    AppKit::ToolbarDelegate* delegate = bar->delegate();
    // A delegate that draws the background replaces the fill entirely, even when the toolbar's own
    // background is switched off. The baseline below is drawn in either case.
    if (delegate && delegate->respondsToDrawToolbarBackground()) {
        delegate->drawToolbarBackground(*bar, this, painter, dirty);
    } else if (bar->_drawsBackground() && _drawsBackgroundFlag()) {
        const auto* window = dynamic_cast<const DEZedWindow*>(this->window());
        // The fill follows the window's content alpha, and is opaque when the window is of another
        // class or has no border view.
        const double alpha = window && window->_borderView() ? window->_borderView()->contentAlpha() : 1.0;
        QColor color = bar->_backgroundColor();
        color.setAlphaF(alpha);
        painter.fillRect(dirty, color);
    }
    // The crease starts on the view's last row, at y 53 for a height of 54, and spans just the
    // dirty width.
    if (drawsBaseline())
        if (const auto* window = dynamic_cast<const DEZedWindow*>(this->window()))
            window->_drawCrease(
                painter, QRectF(dirty.x(), height() - 1, dirty.width(), dirty.height()), true);
}

// DEZedToolbarItemViewer

void DEZedToolbarItemViewer::drawRect(QPainter& painter, const QRectF& dirty)
{
    AppKit::ToolbarItemViewer::drawRect(painter, dirty);
    if (!DEZedToolbar::_isItemLayoutDebugEnabled())
        return;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::white);
    // The half-point inset puts the one-wide pen on pixel centres inside the view: a width of 100
    // is outlined from 0.5 to 99.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (_hasContentRect()) {
        painter.setPen(Qt::red);
        painter.drawRect(_contentRect().adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
}

DEZedToolbarItemViewer::LabelViewClass DEZedToolbarItemViewer::labelViewClass()
{
    return [](QWidget* parent) { return new DEZedToolbarItemViewerLabelView(parent); };
}

QFont DEZedToolbarItemViewer::_labelFont() const
{
    // Every toolbar answers its label font here.
    const AppKit::Toolbar* bar = toolbar();
    return bar ? bar->labelFont() : DEZedFont::labelFont();
}

// The label

bool DEZedToolbarItemViewerLabelView::initWithFrame(const QRectF& frame, const QString& text)
{
    if (!AppKit::_ToolbarItemViewerLabelView::initWithFrame(frame, text))
        return false;
    // The inherited setup has to succeed before its cell is replaced. The new cell gets its text
    // through initTextCell, which also gives it the label font.
    auto cell = std::make_shared<DEZedToolbarItemViewerLabelCellPopUpCell>();
    cell->initTextCell(text);
    setCell(std::move(cell));
    return true;
}

void DEZedToolbarItemViewerLabelCellPopUpCell::initTextCell(const QString& text)
{
    AppKit::_ToolbarItemViewerLabelCellPopUpCell::initTextCell(text);
    setFont(DEZedFont::labelFont());
}

// The bounds are ignored: the size depends on the title and this cell's font alone, as measured by
// the shared sizing cell.
QSizeF DEZedToolbarItemViewerLabelCellPopUpCell::cellSizeForBounds(const QRectF&)
{
    return _DEZedToolbarLabelSizingCell(_realTitle(), font())->cellSize();
}

// All cells of this class draw through one text cell. The font is set on each call because another
// label may have left its own there, and users must likewise set text and colour before drawing.
AppKit::TextFieldCell* DEZedToolbarItemViewerLabelCellPopUpCell::_sharedTextCell()
{
    static auto* cell = [] {
        auto* made = new DEZedTextFieldCell(QString());
        made->setDrawsBackground(false);
        // The classic look draws the label raised (the text colour's shadow stands for it).
        return made;
    }();
    cell->setFont(font());
    return cell;
}

void DEZedToolbarItemViewerLabelCellPopUpCell::setMenu(QMenu* menu)
{
    AppKit::_ToolbarItemViewerLabelCellPopUpCell::setMenu(menu);
    installProMenuImpl(menu);
}

void DEZedToolbarItemViewerLabelCellPopUpCell::_drawRealTitleWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The text and colour are set anew for each draw, so only the alignment of the shared cell is
    // saved and put back.
    AppKit::TextFieldCell* cell = _sharedTextCell();
    const Qt::Alignment alignment = cell->alignment();
    cell->setStringValue(_realTitle());
    cell->setAlignment(Qt::AlignHCenter);
    // A disabled label takes the disabled text colour in a textured window and the text shadow
    // colour elsewhere, including when the view has no DEZedWindow.
    if (isEnabled())
        cell->setTextColor(DEZedColor::controlTextColor());
    else if (styleMaskOf(view) & DEZedTexturedBackgroundWindowMask)
        cell->setTextColor(DEZedColor::disabledControlTextColor());
    else
        cell->setTextColor(DEZedColor::controlTextShadowColor());
    drawWithShadow(*cell, painter, frame, view);
    cell->setAlignment(alignment);
}

void DEZedToolbarItemViewerLabelCellPopUpCell::drawInteriorWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    QRectF drawn = frame;
    AppKit::ToolbarItemViewer* viewer = _itemViewer();
    // In a classic large window the title gets one point less height, so a frame 20 high is drawn
    // as 19.
    if (viewer && viewer->toolbar() && viewer->toolbar()->_isInClassicLargeWindow())
        drawn.setHeight(drawn.height() - 1);
    // Has to live until the end of the method, since drawWithShadow reads the mark while the title
    // is drawn.
    const ShadowedState state(painter, isHighlighted());
    _drawRealTitleWithFrame(painter, drawn, view);
}

void DEZedToolbarItemViewerLabelCellPopUpCell::performClickWithFrame(const QRectF& frame, QWidget* view)
{
    const bool flipped = true; // label views lay out from the top
    // Flipped gives a vertical shift of -4 + 7 = 3, so a frame at (10, 20) opens its menu from
    // (12, 23).
    const QRectF moved = frame.translated(2, flipped ? -4 + 7 : 4);
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // The two notifications bracket the inherited click and both carry this cell as their object.
    center.postNotificationName(DEZedToolbarItemPopUpButtonCellWillPopUpNotification, this);
    _superPerformClickWithFrame(moved, view);
    center.postNotificationName(DEZedToolbarItemPopUpButtonCellWillDismissNotification, this);
}

void _DEZedToolbarItemViewerLabelCell::drawInteriorWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    const ShadowedState state(painter, isHighlighted());
    // The mark may also come from an outer state, so a cell that is not highlighted still gets a
    // shadow inside one. Both passes call the inherited drawing directly, so the shadow pass is
    // not itself shadowed.
    if (gShadowedPainter == &painter) {
        const QColor color = textColor();
        setTextColor(labelShadow().color);
        AppKit::TextFieldCell::drawInteriorWithFrame(painter, frame.translated(labelShadow().offset), view);
        setTextColor(color);
    }
    AppKit::TextFieldCell::drawInteriorWithFrame(painter, frame, view);
}

void DEZedToolbarClippedItemsIndicator::setMenu(QMenu* menu)
{
    AppKit::ToolbarClippedItemsIndicator::setMenu(menu);
    installProMenuImpl(menu);
}

// The button

namespace
{
// Holds an empty function until initialize() fills it, which is how the constructor can tell that
// it has not run yet.
std::function<std::shared_ptr<AppKit::ToolbarButtonCell>()>& buttonCellClass()
{
    static auto* cellClass = new std::function<std::shared_ptr<AppKit::ToolbarButtonCell>()>;
    return *cellClass;
}
} // namespace

void DEZedToolbarButton::initialize()
{
    buttonCellClass() = [] { return std::make_shared<_DEZedToolbarButtonCell>(); };
}

DEZedToolbarButton::DEZedToolbarButton(QWidget* parent)
    : AppKit::ToolbarButton(parent, [] {
        // This runs before the base class is built, so it may touch only static functions. The
        // test lets a button be made before the module's install has called initialize().
        if (!buttonCellClass())
            initialize();
        return buttonCellClass()();
    }())
{
}

void _DEZedToolbarButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // A congruency of 1 leaves the image size alone and skips the size check, with its logging.
    if (Tessakit::lookCongruencyForObject(view ? view->window() : nullptr) == 1)
        return AppKit::ToolbarButtonCell::drawInteriorWithFrame(painter, frame, view);
    const QSizeF own = imageSize();
    // The view's size decides, or the frame's without a view. A 22x22 view with a 32x32 image
    // draws it at 22x22 and then gives the cell back its 32x32. The check runs even without an
    // image, so a size that is not allowed is logged on each draw.
    const QSizeF wanted = _DEZedValidToolbarButtonImageSize(view ? QSizeF(view->size()) : frame.size());
    const bool changed = !image().isNull() && own != wanted;
    if (changed)
        setImageSize(wanted);
    AppKit::ToolbarButtonCell::drawInteriorWithFrame(painter, frame, view);
    // Drawn before the size is put back, so the outline shows the image rectangle that was really
    // used.
    if (DEZedToolbar::_isItemLayoutDebugEnabled()) {
        painter.save();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(Qt::red);
        painter.drawRect(_imageRectWithRect(frame).adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
    }
    if (changed)
        setImageSize(own);
}
