/*
 * A button that shows one picked item and, on the second press of a double click, pops up a grid
 * of tiles to pick another. The button hands presses and dropped images to its cell, which owns
 * the items, the grid and the borderless window. trackMouse runs the whole pick in nested event
 * loops: it rebuilds a stale grid, shows the window, follows the pointer through
 * trackMenuSelection, then starts two timers, one flashing the picked tile and one fading the
 * window. The fade waits for the flash, and no new pick starts until it ends.
 */
#include "PopUpMatrixButton.h"

#include "NumericUtilities.h"

#include <AppKit/Event.h>
#include <AppKit/GraphicsContext.h>
#include <AppKit/Image.h>
#include <AppKit/Pasteboard.h>
#include <CoreServices/FileRefs.h>

#include <QAction>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{

constexpr QSizeF kDefaultItemSize(37, 37);
constexpr double kTileGrowth = 6; // the grid adds it to each side of the item size
constexpr double kImageInset = 3;
constexpr double kHoldDelay = 0.5; // seconds held before the button counts as held
constexpr double kHoldPeriod = 0.1;
constexpr double kClickModePeriod = 0.05;
constexpr double kDragSlop = 3; // points moved before a press counts as a drag
constexpr double kFlashInterval = 0.07;
constexpr double kFadeInterval = 0.05;
constexpr double kFadeStep = 0.4;
constexpr double kEdgeMargin = 4; // points left between the window and the visible frame's sides
constexpr double kBottomMargin = 10;
constexpr double kForever = 86400;

const char* const kImageProperty = "popUpMatrixImage";

QImage imageOfItem(const QAction* item)
{
    return item ? item->property(kImageProperty).value<QImage>() : QImage();
}

// Keeps "not an image" apart from "an empty image": the first gives nullopt, which
// insertItemWithImage turns into a separator, while a null QImage still makes an item.
std::optional<QImage> imageFromVariant(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QImage>())
        return value.value<QImage>();
    if (value.metaType() == QMetaType::fromType<AppKit::Image>())
        return value.value<AppKit::Image>().picture();
    return std::nullopt;
}

// Rectangles between Qt's global coordinates (y downward from the top of the primary screen) and
// the upward screen coordinates the placement rules are written in (y upward from its bottom).
double primaryScreenBottom()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().y() + primary->geometry().height() : 0.0;
}
QRectF upward(const QRectF& r)
{
    // The result's top() is its lower edge on the screen. With a primary screen from 0 to 1080, y
    // = 100 and height 50 give 1080 - 100 - 50 = 930, and a second call gives 100 again, so the
    // same function converts both ways.
    return QRectF(r.x(), primaryScreenBottom() - r.y() - r.height(), r.width(), r.height());
}

// The screen that meets frame (upward coordinates) over the largest area, else the one whose
// centre is nearest to its centre.
const QScreen* screenForFrame(const QRectF& frame)
{
    const QScreen* best = nullptr;
    double bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRectF common = upward(QRectF(screen->geometry())) & frame;
        const double area = common.isEmpty() ? 0 : common.width() * common.height();
        // Only an overlap above zero counts, and equal overlaps keep the earlier screen.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (best)
        return best;
    // Reached when the frame lies off every screen. The distance is the sum of the two rounded
    // axis offsets, not the straight line; null comes back only when there are no screens.
    double nearest = std::numeric_limits<double>::max();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QPointF d = upward(QRectF(screen->geometry())).center() - frame.center();
        const double distance = std::abs(std::round(d.x())) + std::abs(std::round(d.y()));
        if (distance < nearest) {
            nearest = distance;
            best = screen;
        }
    }
    return best;
}

} // namespace

// ---- PopUpMatrixItemCell

void PopUpMatrixItemCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    drawBorderAndBackgroundWithFrame(painter, frame, view);
    drawImageWithFrame(painter, frame, view);
}

void PopUpMatrixItemCell::drawBorderAndBackgroundWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    painter.fillRect(frame,
        isHighlighted() ? PopUpMatrixButtonCell::highlightedTileColor()
                        : PopUpMatrixButtonCell::windowBackgroundColor());
}

void PopUpMatrixItemCell::drawImageWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    const QImage image = imageOfItem(m_menuItem);
    if (image.isNull())
        return;
    // The inset undoes the growth added by setCellSize: a 37 point item gets a 43 point tile, and
    // 3 points off each side leave 37 for the image.
    const QRectF inside = frame.adjusted(kImageInset, kImageInset, -kImageInset, -kImageInset);
    const QRectF target = CenterRectInRect(
        ConstrainRectInsideRect(QRectF(QPointF(0, 0), QSizeF(image.size())), inside), inside);
    painter.save();
    // SourceAtop paints only where the tile already has colour, so the background must be drawn
    // first.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.setOpacity(1.0);
    painter.drawImage(target, image);
    painter.restore();
}

// ---- PopUpMatrixItem

PopUpMatrixItem::PopUpMatrixItem(QWidget* parent)
    : View(parent)
    , Matrix(
          Mode::Radio, [] { return std::make_shared<PopUpMatrixItemCell>(); }, 0, 0)
{
    setGeometry(0, 0, 100, 100);
}

void PopUpMatrixItem::setCellSize(QSizeF size)
{
    Matrix::setCellSize(QSizeF(size.width() + kTileGrowth, size.height() + kTileGrowth));
}

void PopUpMatrixItem::sizeToCells()
{
    const QSizeF size = sizeForCells();
    // Rounded up, since whole widget pixels could otherwise cut off a fractional last tile.
    resize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void PopUpMatrixItem::drawRect(const QRectF&, AppKit::GraphicsContext& context)
{
    QPainter& painter = context.painter();
    painter.fillRect(bounds(), PopUpMatrixButtonCell::windowBackgroundColor());
    for (int r = 0; r < numberOfRows(); ++r) {
        for (int c = 0; c < numberOfColumns(); ++c) {
            if (const auto cell = cellAtRowColumn(r, c))
                cell->drawWithFrame(painter, cellFrameAtRowColumn(r, c), this);
        }
    }
    // Grid lines on the half points between the tiles.
    const double cw = cellSize().width(), ch = cellSize().height();
    // For 43 point tiles the lines fall at 43.5 and 87.5, one tile and one point of gap apart. In
    // a width of 131 the next one, 131.5, is past the edge, so no line closes the grid.
    const double width = std::floor(bounds().width()), height = std::floor(bounds().height());
    painter.save();
    painter.setPen(QPen(PopUpMatrixButtonCell::gridLineColor(), 1.0));
    for (double x = cw + 0.5; x < width; x += cw + 1)
        painter.drawLine(QPointF(x, 0), QPointF(x, height));
    for (double y = ch + 0.5; y < height; y += ch + 1)
        painter.drawLine(QPointF(0, y), QPointF(width, y));
    painter.restore();
}

// ---- PopUpMatrixButtonCell

QColor PopUpMatrixButtonCell::windowBackgroundColor()
{
    return QColor(194, 200, 212);
}

QColor PopUpMatrixButtonCell::highlightedTileColor()
{
    return QColor(141, 147, 159);
}

QColor PopUpMatrixButtonCell::gridLineColor()
{
    return QColor(0, 4, 13, int(std::lround(0.15 * 255)));
}

PopUpMatrixButtonCell::PopUpMatrixButtonCell()
    : m_itemOwner(std::make_unique<QObject>())
    , m_menuMatrix(std::make_unique<PopUpMatrixItem>())
{
    m_menuMatrix->setCellSize(kDefaultItemSize);
}

PopUpMatrixButtonCell::~PopUpMatrixButtonCell()
{
    // The timers' actions capture this; one still running would call into a destroyed cell.
    if (m_flashTimer)
        m_flashTimer->invalidate();
    if (m_fadeTimer)
        m_fadeTimer->invalidate();
    // The window would delete the grid it holds: take it out first.
    m_menuMatrix->setParent(nullptr);
}

QAction* PopUpMatrixButtonCell::makeItem(const QString& title)
{
    // The item belongs to m_itemOwner, so the raw pointers in m_menuItems last as long as the cell
    // does.
    auto* item = new QAction(title, m_itemOwner.get());
    QObject::connect(item, &QAction::triggered, item, [this] { popUpItemAction(); });
    return item;
}

void PopUpMatrixButtonCell::insertItem(QAction* item, int index)
{
    // Out-of-range positions are pulled in: with three items, -1 becomes 0 and 9 becomes 3.
    const std::size_t at = std::min<std::size_t>(std::size_t(std::max(index, 0)), m_menuItems.size());
    m_menuItems.insert(m_menuItems.begin() + std::ptrdiff_t(at), item);
    // An item put first, which includes the first one in an empty menu, becomes the selected one.
    if (at == 0)
        selectItemAtIndex(0);
    // The grid is not rebuilt here; the next trackMouse does it once for however many items were
    // added.
    m_needsUpdating = true;
}

void PopUpMatrixButtonCell::addItemWithTitle(const QString& title)
{
    insertItemWithTitle(title, numberOfItems());
}

void PopUpMatrixButtonCell::addItemsWithTitles(const QStringList& titles)
{
    for (const QString& title : titles)
        addItemWithTitle(title);
}

void PopUpMatrixButtonCell::insertItemWithTitle(const QString& title, int index)
{
    insertItem(makeItem(title), index);
}

void PopUpMatrixButtonCell::addItemWithImage(const QVariant& image)
{
    insertItemWithImage(image, numberOfItems());
}

void PopUpMatrixButtonCell::addItemsWithImages(const QVariantList& images)
{
    for (const QVariant& image : images)
        addItemWithImage(image);
}

void PopUpMatrixButtonCell::insertItemWithImage(const QVariant& image, int index)
{
    const std::optional<QImage> picture = imageFromVariant(image);
    if (!picture) {
        addSeparatorItem();
        return;
    }
    QAction* item = makeItem(QString());
    item->setProperty(kImageProperty, *picture);
    insertItem(item, index);
}

void PopUpMatrixButtonCell::addSeparatorItem()
{
    auto* item = new QAction(m_itemOwner.get());
    item->setSeparator(true);
    m_menuItems.push_back(item);
}

void PopUpMatrixButtonCell::selectItemAtIndex(int index)
{
    if (m_menuItems.empty())
        return;
    // The cast turns a negative index into a huge one, so a single test covers both ends: with
    // three items, -1 and 7 both select item 2.
    unsigned chosen = static_cast<unsigned>(index);
    if (chosen >= m_menuItems.size())
        chosen = unsigned(m_menuItems.size() - 1);
    m_selectedItem = chosen;
    // The button draws these copies, not the item, so a change to the item shows only after it is
    // selected again.
    m_title = m_menuItems[chosen]->text();
    m_image = imageOfItem(m_menuItems[chosen]);
    if (m_controlView)
        m_controlView->update();
}

void PopUpMatrixButtonCell::setNumberOfItemsPerRow(int count)
{
    // Never 0, because popUpMenuFromView divides by it.
    m_numItemsPerRow = count <= 0 ? 1u : unsigned(count);
}

QSizeF PopUpMatrixButtonCell::itemSize() const
{
    return m_menuMatrix->cellSize();
}

void PopUpMatrixButtonCell::setItemSize(QSizeF size)
{
    m_menuMatrix->setCellSize(size);
}

void PopUpMatrixButtonCell::setBadgeImage(const QImage& image)
{
    // A deep copy, so the badge does not depend on pixel memory the caller may own.
    m_badgeImage = image.copy();
    if (m_controlView)
        m_controlView->update();
}

void PopUpMatrixButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // Remembered so that later changes of selection or badge can ask for a redraw, and as the
    // sender of the action.
    m_controlView = view;
    drawInteriorWithFrame(painter, frame, view);
}

void PopUpMatrixButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    painter.save();
    if (m_image.isNull()) {
        painter.setPen(Qt::black);
        painter.setFont(font());
        painter.drawText(frame, Qt::AlignCenter, m_title);
    } else {
        const QRectF source(QPointF(0, 0), QSizeF(m_image.size()));
        const QRectF target = CenterRectInRect(ConstrainRectInsideRect(source, frame), frame);
        QImage shown = m_image;
        if (isHighlighted()) {
            // A darkened copy while pressed.
            QImage dark(m_image.size(), QImage::Format_ARGB32_Premultiplied);
            // Three layers, traced for an opaque white pixel: the copy at 0.8 gives alpha 0.8,
            // black at 0.9 takes its brightness down to about 0.08 without touching alpha, and the
            // original at 0.5 on top ends at about 0.54 (premultiplied) with alpha 0.9.
            // Transparent pixels stay transparent throughout.
            dark.fill(Qt::transparent);
            QPainter p(&dark);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setOpacity(0.8);
            p.drawImage(0, 0, m_image);
            p.setOpacity(1.0);
            p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            p.fillRect(dark.rect(), QColor(0, 0, 0, int(std::lround(0.9 * 255))));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setOpacity(0.5);
            p.drawImage(0, 0, m_image);
            p.end();
            shown = dark;
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        painter.drawImage(target, shown);
    }
    if (!m_badgeImage.isNull()) {
        // Its lower-left corner at (right edge − width, bottom edge − 3).
        const QSizeF badge(m_badgeImage.size());
        // Drawn at its own size: in a frame ending at (40, 40) a 10 x 8 badge covers (30, 29) to
        // (40, 37).
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(
            QRectF(QPointF(frame.right() - badge.width(), frame.bottom() - 3 - badge.height()), badge),
            m_badgeImage);
    }
    painter.restore();
}

void PopUpMatrixButtonCell::updateMenuMatrix()
{
    PopUpMatrixItem& grid = *m_menuMatrix;
    while (grid.numberOfColumns() > 0)
        grid.removeColumn(grid.numberOfColumns() - 1);
    while (grid.numberOfRows() > 0)
        grid.removeRow(grid.numberOfRows() - 1);
    const int columns = int(std::min<std::size_t>(m_menuItems.size(), m_numItemsPerRow));
    for (int c = 0; c < columns; ++c)
        grid.addColumn();
    // A full row, or a separator, starts a new row; a separator takes its first tile.
    int row = 0, column = 0;
    for (QAction* item : m_menuItems) {
        // With three columns and the items A, B, a separator and C, the separator starts a new row
        // after A and B, and C takes the tile beside it.
        if (column >= columns || item->isSeparator()) {
            grid.addRow();
            row = grid.numberOfRows() - 1;
            column = 0;
        }
        if (auto cell = std::dynamic_pointer_cast<PopUpMatrixItemCell>(grid.cellAtRowColumn(row, column)))
            cell->setMenuItem(item);
        ++column;
    }
    grid.sizeToCells();
    m_needsUpdating = false;
}

int PopUpMatrixButtonCell::trackMenuSelection(QPointF globalPoint)
{
    PopUpMatrixItem& grid = *m_menuMatrix;
    int row = -1, column = -1;
    // Until the window is up no point hits a tile, so the answer is -1.
    const bool inWindow
        = m_menuWind && m_menuWind->isVisible() && QRectF(m_menuWind->frameGeometry()).contains(globalPoint);
    if (inWindow && grid.getRowColumnForPoint(grid.mapFromGlobal(globalPoint), &row, &column)) {
        const auto cell = std::dynamic_pointer_cast<PopUpMatrixItemCell>(grid.cellAtRowColumn(row, column));
        QAction* item = cell ? cell->menuItem() : nullptr;
        const auto found = std::find(m_menuItems.begin(), m_menuItems.end(), item);
        if (item && !item->isSeparator() && found != m_menuItems.end()) {
            // Redrawn only when the pointer changes tile; click mode calls this about twenty times
            // a second.
            if (row != m_lastSelectedRow || column != m_lastSelectedCol) {
                if (const auto last = grid.cellAtRowColumn(m_lastSelectedRow, m_lastSelectedCol))
                    last->setHighlighted(false);
                grid.selectCellAtRowColumn(row, column);
                grid.update();
                m_lastSelectedRow = row;
                m_lastSelectedCol = column;
            }
            return int(found - m_menuItems.begin());
        }
    }
    // Off the grid, on a separator or on a tile without an item nothing stays lit, and forgetting
    // the last position makes a return to the same tile light it again.
    if (const auto last = grid.cellAtRowColumn(m_lastSelectedRow, m_lastSelectedCol))
        last->setHighlighted(false);
    grid.deselectAllCells();
    m_lastSelectedRow = m_lastSelectedCol = -1;
    grid.update();
    return -1;
}

void PopUpMatrixButtonCell::popUpMenuFromView(QWidget* view)
{
    m_controlView = view;
    const int row = int(m_selectedItem / m_numItemsPerRow);
    const int column = int(m_selectedItem % m_numItemsPerRow);
    // Built on first use and then kept; the fade only hides it.
    if (!m_menuWind) {
        // Borderless, above the other windows, taking no focus from the program's window.
        m_menuWind = std::make_unique<QWidget>(nullptr,
            Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        m_menuWind->setAttribute(Qt::WA_ShowWithoutActivating);
        QPalette palette = m_menuWind->palette();
        palette.setColor(QPalette::Window, windowBackgroundColor());
        m_menuWind->setPalette(palette);
        m_menuWind->setAutoFillBackground(true);
        m_menuMatrix->setParent(m_menuWind.get());
        m_menuMatrix->move(0, 0);
        setWindowAlpha(1.0);
    }
    m_menuMatrix->selectCellAtRowColumn(row, column);

    // Just under the button: the top-left corner at the bounds' origin moved down by their height.
    const QPointF anchor = view ? QPointF(view->mapToGlobal(QPoint(0, 0))) : QPointF();
    const double viewHeight = view ? view->height() : 0.0;
    const double bottomOfPrimary = primaryScreenBottom();
    double x = anchor.x();
    // The window's upper edge in upward coordinates. With the primary bottom at 1080 and a 40
    // point high view at global y = 200 it is 840, and the conversion back gives 1080 - 840 = 240,
    // just under the view.
    double top = bottomOfPrimary - anchor.y() - viewHeight;
    const QSizeF size = m_menuMatrix->size();
    const double w = size.width(), h = size.height();
    if (const QScreen* screen = screenForFrame(QRectF(x, top - h, w, h))) {
        // The window is pushed back into the usable area one axis at a time. A 131 point wide grid
        // at x = 1400 on a screen ending at 1440 moves to 1305; an 87 point high grid with its
        // upper edge at 50, over a screen bottom of 0, moves up to 97 and so ends 10 above it.
        const QRectF visible = upward(QRectF(screen->availableGeometry()));
        if (visible.left() - kEdgeMargin > x)
            x = visible.left() + kEdgeMargin;
        else if (x + w + kEdgeMargin > visible.right())
            x = visible.right() - w - kEdgeMargin;
        if (visible.top() - kEdgeMargin > top - h - kEdgeMargin) // the upward frame's bottom is its top()
            top = visible.top() + h + kBottomMargin;
        else if (top + kEdgeMargin > visible.bottom())
            top = visible.bottom() - kBottomMargin;
    }
    m_menuWind->setGeometry(int(std::lround(x)), int(std::lround(bottomOfPrimary - top)), int(w), int(h));
    m_menuWind->show();
    m_menuWind->raise();
    m_isWindowVisible = true;
}

void PopUpMatrixButtonCell::setWindowAlpha(double alpha)
{
    // Kept unclamped: fadeTick ends on a value below zero, which the window's own opacity cannot
    // hold.
    m_windowAlpha = alpha;
    if (m_menuWind)
        m_menuWind->setWindowOpacity(std::clamp(alpha, 0.0, 1.0));
}

void PopUpMatrixButtonCell::flashSelectedPopUpItem()
{
    if (m_isFlashing)
        return;
    m_flashCount = 0;
    m_isFlashing = true;
    m_flashTimer = Foundation::Timer::scheduledTimerWithTimeInterval(
        kFlashInterval, [this](Foundation::Timer&) { flashTick(); }, {}, true);
}

void PopUpMatrixButtonCell::flashTick()
{
    // Three ticks toggle the highlight and the fourth ends the flash, about 0.28 seconds after it
    // began.
    if (m_flashCount <= 2) {
        if (const auto cell = m_menuMatrix->selectedCell())
            cell->setHighlighted(!cell->isHighlighted());
        m_menuMatrix->update();
        ++m_flashCount;
        return;
    }
    m_flashTimer->invalidate(); // kept until the next flash: this runs inside its action
    m_isFlashing = false;
}

void PopUpMatrixButtonCell::fadePopUpWindow()
{
    if (m_isFading)
        return;
    // While this is set trackMouse refuses presses, so it cannot reopen the window halfway through
    // the fade.
    m_isFading = true;
    m_fadeTimer = Foundation::Timer::timerWithTimeInterval(
        kFadeInterval, [this](Foundation::Timer&) { fadeTick(); }, {}, true);
    Foundation::RunLoop::currentRunLoop().addTimer(m_fadeTimer, Foundation::DefaultRunLoopMode);
    // Added to the common modes as well, so that the fade goes on while the run loop is in another
    // mode registered as common.
    Foundation::RunLoop::currentRunLoop().addTimer(m_fadeTimer, Foundation::RunLoopCommonModes);
}

void PopUpMatrixButtonCell::fadeTick()
{
    // Skipped ticks hold the window at full strength until the flash is over.
    if (m_isFlashing)
        return;
    // Alpha goes 1.0, 0.6, 0.2, -0.2, and the fourth tick hides the window. It is set back to 1.0
    // at once because the same window serves the next pick.
    if (m_windowAlpha < 0) {
        if (m_menuWind)
            m_menuWind->hide();
        setWindowAlpha(1.0);
        m_fadeTimer->invalidate();
        m_isFading = false;
        m_isWindowVisible = false;
        return;
    }
    setWindowAlpha(m_windowAlpha - kFadeStep);
}

void PopUpMatrixButtonCell::popUpItemAction()
{
    if (target() && !action().isEmpty())
        target()->performAction(action(), m_controlView.data());
}

bool PopUpMatrixButtonCell::trackMouse(const AppKit::Event& event, const QRectF&, QWidget* view, bool)
{
    using namespace AppKit;
    // A menu needs something to choose between: with one item or none the press is not tracked.
    if (!isEnabled() || m_isFading || m_menuItems.size() < 2)
        return false;
    m_controlView = view;
    if (m_needsUpdating)
        updateMenuMatrix();
    m_menuMatrix->deselectAllCells();
    m_lastSelectedRow = m_lastSelectedCol = -1;
    trackMenuSelection(event.locationOnScreen);
    popUpMenuFromView(view);

    // Held for a while, or dragged away: hold mode; released at once: click mode.
    startPeriodicEventsAfterDelay(kHoldDelay, kHoldPeriod);
    bool holding = false;
    for (;;) {
        const auto next
            = nextEventMatchingMask(LeftMouseUpMask | LeftMouseDraggedMask | PeriodicMask, kForever);
        if (!next)
            continue;
        // The first periodic event comes after 0.5 seconds, so its arrival before a release means
        // the button is being held.
        if (next->type == EventType::Periodic) {
            holding = true;
            break;
        }
        if (next->type == EventType::LeftMouseUp)
            break;
        const QPointF moved = next->locationOnScreen - event.locationOnScreen;
        // Each axis is tested alone: a move of (3, 3) is still a click, (4, 0) a drag.
        if (std::abs(moved.x()) > kDragSlop || std::abs(moved.y()) > kDragSlop) {
            holding = true;
            break;
        }
    }
    // Hold mode reads no periodic events and click mode needs a faster series, so this one ends
    // first.
    stopPeriodicEvents();

    int chosen = -1;
    if (holding) {
        // The release picks whatever the last drag event pointed at, or nothing if that was off
        // the grid.
        for (;;) {
            const auto next = nextEventMatchingMask(LeftMouseUpMask | LeftMouseDraggedMask, kForever);
            if (!next)
                continue;
            if (next->type == EventType::LeftMouseUp)
                break;
            chosen = trackMenuSelection(next->locationOnScreen);
        }
    } else {
        // The window stays up until a click, a key, or another program taking the input.
        startPeriodicEventsAfterDelay(0, kClickModePeriod);
        // With the button up there are no drag events, so the periodic ones carry the pointer's
        // position. The wait is limited to the same 0.05 seconds, which brings the loop back to
        // the active check even when nothing arrives.
        for (;;) {
            if (!applicationIsActive()) {
                chosen = -1;
                break;
            }
            const auto next = nextEventMatchingMask(
                LeftMouseUpMask | LeftMouseDraggedMask | KeyDownMask | PeriodicMask, kClickModePeriod);
            if (!next)
                continue;
            if (next->type == EventType::Periodic) {
                chosen = trackMenuSelection(next->locationOnScreen);
            } else if (next->type == EventType::KeyDown) {
                chosen = -1;
                break;
            } else if (next->type == EventType::LeftMouseUp) {
                // A click elsewhere still reaches what was clicked.
                if (windowOfLastMatchedEvent() != m_menuWind.get())
                    postEvent(*next, false);
                // The pick is the tile found at the last periodic event; the release itself is not
                // looked up.
                break;
            }
        }
        stopPeriodicEvents();
    }

    if (chosen == -1) {
        fadePopUpWindow();
    } else {
        // Both calls only start timers, and the flash must come first so that the fade's ticks
        // find m_isFlashing set. Selection and action follow at once, while the window is still on
        // the screen.
        flashSelectedPopUpItem();
        fadePopUpWindow();
        selectItemAtIndex(chosen);
        // Called directly rather than by triggering the item, whose connection would send the
        // action too.
        popUpItemAction();
    }
    // True means the press was tracked, even when nothing was picked.
    return true;
}

// ---- PopUpMatrixButton

PopUpMatrixButton::PopUpMatrixButton(QWidget* parent)
    : View(parent)
    , m_cell(std::make_shared<PopUpMatrixButtonCell>())
{
    setAcceptsDroppedImages(true);
}

void PopUpMatrixButton::setBadgeImage(const QImage& image)
{
    m_cell->setBadgeImage(image);
    update();
}

void PopUpMatrixButton::setAcceptsDroppedImages(bool accepts)
{
    if (accepts == m_acceptsDroppedImages)
        return;
    m_acceptsDroppedImages = accepts;
    registerForDraggedTypes(accepts ? QStringList { AppKit::FilenamesPboardType } : QStringList());
    setAcceptDrops(accepts);
}

bool PopUpMatrixButton::isImageFile(const QString& path)
{
    // Asked for once; the formats depend on the Qt image plugins present.
    static const QStringList types = [] {
        QStringList list;
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            list << QString::fromLatin1(format).toLower();
        return list;
    }();
    // An extension settles the matter alone, without opening the file; the file type is looked at
    // only when there is none.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!extension.isEmpty())
        return types.contains(extension);
    // The Finder type, such as 'PNGf' or 'JPEG', by the format it names.
    const OSType type = FSHFSTypeOfFile(QFile::encodeName(path).constData());
    if (type == 0)
        return false;
    // The four bytes are read from the highest down: 0x504E4766 is 'PNGf', which becomes "pngf"
    // and then "png". 'BMP ' loses its padding space instead.
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar::fromLatin1(static_cast<char>((type >> shift) & 0xFF));
    text = text.trimmed().toLower();
    if (text.endsWith(u'f') && text.size() == 4)
        text.chop(1); // 'PNGf', 'GIFf'
    return types.contains(text);
}

void PopUpMatrixButton::drawRect(const QRectF&, AppKit::GraphicsContext& context)
{
    QPainter& painter = context.painter();
    if (m_transparent)
        m_cell->drawInteriorWithFrame(painter, bounds(), this);
    else
        m_cell->drawWithFrame(painter, bounds(), this);
    if (m_draggingState == DragImage) {
        painter.save();
        painter.setPen(QPen(palette().color(QPalette::Highlight), 4));
        painter.setBrush(Qt::NoBrush);
        // The 4 point pen is centred on this line, so the highlight covers 2 to 6 points in from
        // the edge.
        painter.drawRect(bounds().adjusted(4, 4, -4, -4));
        painter.restore();
    }
}

// Returns only when the pick is over, since trackMouse runs its own event loops.
void PopUpMatrixButton::mouseDown(const AppKit::Event& event)
{
    if (event.clickCount == 2)
        m_cell->trackMouse(event, bounds(), this, true);
}

void PopUpMatrixButton::mousePressEvent(QMouseEvent* event)
{
    event->ignore(); // a single press is the parent's
}

void PopUpMatrixButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->ignore();
}

namespace
{
// The one local file a drag carries; empty unless it carries exactly one.
QString draggedPath(const QMimeData* data)
{
    // Two files or a web address give an empty path, which dragMoveEvent takes as not an image.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile())
        return {};
    return data->urls().front().toLocalFile();
}
} // namespace

void PopUpMatrixButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_acceptsDroppedImages) {
        event->ignore();
        return;
    }
    // Taken so that the moves come; the drop is judged on the first move.
    m_draggingState = DragEntered;
    // No action is promised until dragMoveEvent has seen the file.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void PopUpMatrixButton::dragMoveEvent(QDragMoveEvent* event)
{
    // The file is judged once per visit, and later moves reuse the answer. Leaving or dropping
    // sets NoDrag, and the next entry starts again.
    if (m_draggingState == DragEntered) {
        const QString path = draggedPath(event->mimeData());
        m_draggingState = !path.isEmpty() && isImageFile(path) ? DragImage : DragNotAnImage;
        update();
    }
    if (m_draggingState == DragImage) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PopUpMatrixButton::dragLeaveEvent(QDragLeaveEvent*)
{
    m_draggingState = NoDrag;
    update();
}

void PopUpMatrixButton::dropEvent(QDropEvent* event)
{
    const QString path = draggedPath(event->mimeData());
    const QImage image = path.isEmpty() ? QImage() : QImage(path);
    // A file can pass isImageFile by its name and still not decode; then nothing is added and no
    // action is sent.
    if (!image.isNull()) {
        m_cell->addItemWithImage(image);
        // addItemWithImage appends, so the last index is the new item.
        m_cell->selectItemAtIndex(m_cell->numberOfItems() - 1);
        if (m_cell->target() && !m_cell->action().isEmpty())
            m_cell->target()->performAction(m_cell->action(), this);
    }
    m_draggingState = NoDrag;
    update();
    // The drop is reported as not performed, even when the item was added.
    event->ignore();
}
