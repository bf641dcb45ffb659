// The picture strip: layout, selection, drawing, and dragging within and out of the strip.

#include "QZImageListView.h"

#include <AppKit/DisappearingItem.h>
#include <AppKit/Sound.h>
#include <Tessakit/DEZedColor.h>

#include <QApplication>
#include <QDrag>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

// Lays out a delegate's pictures in a horizontal row, keeps at most one selected, and lets the
// user drag it to another place or out of the strip to remove it. reloadData builds m_itemsCache,
// and hit testing, painting and scrolling work from that cache, so its indices must match the
// delegate's. A press selects, and enough movement starts a drag that blocks in QDrag::exec while
// the drag events update m_currentDragTarget. draggedImageEndedAt then asks the delegate to move
// or delete, and an accepted change is followed by a reload before the new selection.
const char* const QZImageListView::kDragType = "com.vardane.workdeck.PrivateDragType.ImageListView";

namespace
{

// Applied on both sides of a picture, so a cell is 16 wider than its picture.
constexpr double kCellPadding = 8;
constexpr double kPictureTop = 10;
constexpr double kMarkerWidth = 4;

// The picture with a black shadow of blur 10, cast down and to the right by 5.
QImage shadowed(const QPixmap& picture)
{
    // The shadow reaches at most 15 beyond the picture, offset 5 plus blur 10, so 16 keeps it from
    // being clipped. paintEvent subtracts the same 16 when placing the result, so the two must
    // change together.
    const int margin = 16;
    QImage out(picture.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(picture);
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(10);
    shadow->setOffset(5, 5);
    shadow->setColor(Qt::black);
    item->setGraphicsEffect(shadow);
    // The scene takes ownership of the item, and the item already owns its effect, so neither is
    // deleted by hand.
    scene.addItem(item);
    QPainter painter(&out);
    // The source rectangle starts at -margin, which puts the picture's top left corner at (16, 16)
    // in the output.
    scene.render(&painter, QRectF(0, 0, out.width(), out.height()),
        QRectF(-margin, -margin, out.width(), out.height()));
    return out;
}

} // namespace

QZImageListCacheElement::QZImageListCacheElement(
    const QPixmap& image, const QPointF& origin, const QRectF& background)
    : m_image(image)
    , m_bounds(origin, QSizeF(image.size()))
    , m_backgroundBounds(background)
{
}

QZImageListView::QZImageListView(QWidget* parent)
    : QWidget(parent)
{
    // Strong focus lets both a click and the Tab key give the strip the focus that keyPressEvent
    // needs.
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
}

// Rebuilds the cache from left to right. Pictures of 100x60 and 50x40 give cells spanning x 0 to
// 116 and 116 to 182, pictures starting at x 8 and 124, and a cell height of 60 + 20 = 80.
void QZImageListView::reloadData()
{
    m_itemsCache.clear();
    const unsigned count = m_delegate ? m_delegate->imageListItemCount() : 0;
    double x = 0, tallest = 0;
    for (unsigned i = 0; i < count; ++i) {
        const QPixmap picture = m_delegate->imageListImageAtIndex(i);
        // A null picture still gets an empty cell 16 wide, so later cells keep the delegate's
        // indices.
        const QSizeF size = picture.isNull() ? QSizeF(0, 0) : QSizeF(picture.size());
        m_itemsCache.emplace_back(picture, QPointF(x + kCellPadding, kPictureTop),
            QRectF(x, 0, size.width() + 2 * kCellPadding, 0));
        x += size.width() + 2 * kCellPadding;
        tallest = std::max(tallest, size.height());
    }
    const double cellHeight = tallest + 2 * kPictureTop;
    // The common height is known only once every picture has been measured, hence the second pass.
    for (auto& item : m_itemsCache)
        item.setBackgroundBoundsHeight(cellHeight);
    const int parentWidth = parentWidget() ? parentWidget()->width() : 0;
    resize(std::max(int(std::ceil(x)), parentWidth), int(std::ceil(cellHeight)));
    setMinimumHeight(int(std::ceil(cellHeight)));
    // A selection past the end moves to the last cell, or to -1 when the list is empty. The
    // delegate is not told of this change.
    if (m_selectedItem >= int(m_itemsCache.size()))
        m_selectedItem = int(m_itemsCache.size()) - 1;
    update();
}

QSize QZImageListView::sizeHint() const
{
    return size();
}

// Any index outside the cache clears the selection to -1. The delegate is notified even if the
// selection stays the same.
void QZImageListView::selectImage(int index)
{
    m_selectedItem = index >= 0 && index < int(m_itemsCache.size()) ? index : -1;
    scrollSelectionIntoView();
    update();
    if (m_delegate)
        m_delegate->imageListSelectionChanged();
}

void QZImageListView::scrollSelectionIntoView()
{
    if (m_selectedItem < 0)
        return;
    // The scroll area need not be the direct parent, since its viewport usually sits between, so
    // the walk goes up to the nearest one.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            const QRectF cell = m_itemsCache[std::size_t(m_selectedItem)].backgroundBounds();
            // Centring on the cell with half its width as margin asks for the full width to be
            // visible, not just the middle.
            area->ensureVisible(int(cell.center().x()), int(cell.center().y()), int(cell.width() / 2), 0);
            return;
        }
}

int QZImageListView::surfaceHitTest(const QPointF& point) const
{
    // Neighbouring cells share an edge and contains() includes edges, so a point exactly on the
    // boundary belongs to the left cell.
    for (std::size_t i = 0; i < m_itemsCache.size(); ++i)
        if (m_itemsCache[i].backgroundBounds().contains(point))
            return int(i);
    return -1;
}

// Compares with the middle of the cell: for a cell from 116 to 182, x below 149 counts as before.
// The cell must be a valid index.
bool QZImageListView::dragHitIsBefore(const QPointF& point, int cell) const
{
    const QRectF bounds = m_itemsCache[std::size_t(cell)].backgroundBounds();
    return point.x() < bounds.left() + bounds.width() / 2;
}

void QZImageListView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_selectedItem >= 0)
        painter.fillRect(m_itemsCache[std::size_t(m_selectedItem)].backgroundBounds(),
            DEZedColor::selectedTextBackgroundHUDColor());
    for (const auto& item : m_itemsCache)
        if (!item.image().isNull())
            painter.drawImage(item.bounds().topLeft() - QPointF(16, 16), shadowed(item.image()));
    if (m_performingDrag && m_dragIsInsideListView && m_currentDragTarget >= 0
        && m_currentDragTarget != m_selectedItem && m_currentDragTarget < int(m_itemsCache.size())) {
        const QRectF cell = m_itemsCache[std::size_t(m_currentDragTarget)].backgroundBounds();
        // The target is the index the picture will have after the move. Going right it lands
        // behind the target cell, so the marker sits on the right edge; going left it sits on the
        // left edge.
        const double edge = m_currentDragTarget > m_selectedItem ? cell.right() : cell.left();
        painter.fillRect(QRectF(edge - kMarkerWidth / 2, cell.top(), kMarkerWidth, cell.height()),
            DEZedColor::separatorColor());
    }
}

void QZImageListView::keyPressEvent(QKeyEvent* event)
{
    if (m_itemsCache.empty() || (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // At either end the arrow does nothing but is still accepted. With no selection, Right picks
    // the first picture and Left has no effect.
    const int next = m_selectedItem + (event->key() == Qt::Key_Left ? -1 : 1);
    if (m_selectedItem >= 0 && next >= 0 && next < int(m_itemsCache.size()))
        selectImage(next);
    else if (m_selectedItem < 0 && event->key() == Qt::Key_Right)
        selectImage(0);
    event->accept();
}

void QZImageListView::mousePressEvent(QMouseEvent* event)
{
    m_pressPoint = event->position();
    // Other buttons select too, but only the left one arms a drag.
    m_pressed = event->button() == Qt::LeftButton;
    const int hit = surfaceHitTest(event->position());
    if (hit != m_selectedItem || hit < 0)
        selectImage(hit);
}

void QZImageListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers a double click in place of the second press, so the press handling has to run
    // here as well.
    mousePressEvent(event);
    if (m_selectedItem >= 0 && m_delegate)
        m_delegate->imageListDoubleClicked();
}

void QZImageListView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) || m_selectedItem < 0
        || (event->position() - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    // Disarmed before the drag starts, so one press can start only one drag.
    m_pressed = false;
    if (!beginDrag())
        return;
    const QRectF picture = m_itemsCache[std::size_t(m_selectedItem)].bounds();
    // exec() runs its own event loop, in which the view may be destroyed; the guarded pointer
    // shows whether it still exists.
    QPointer<QZImageListView> self(this);
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kDragType), QByteArray());
    drag->setMimeData(data);
    drag->setPixmap(computeDragImage());
    // Keeps the grabbed spot under the cursor: a press at (30, 25) on a picture at (8, 10) gives
    // (22, 15).
    drag->setHotSpot((m_pressPoint - picture.topLeft()).toPoint());
    const Qt::DropAction operation = drag->exec(Qt::MoveAction);
    if (self)
        self->draggedImageEndedAt(QCursor::pos(), operation);
}

bool QZImageListView::beginDrag()
{
    if (m_selectedItem < 0)
        return false;
    m_performingDrag = true;
    m_dragIsInsideListView = true;
    // A target equal to the selection means no move.
    m_currentDragTarget = m_selectedItem;
    return true;
}

QPixmap QZImageListView::computeDragImage() const
{
    const QPixmap& picture = m_itemsCache[std::size_t(m_selectedItem)].image();
    QPixmap faded(picture.size());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.5);
    painter.drawPixmap(0, 0, picture);
    return faded;
}

Qt::DropAction QZImageListView::draggingEntered(const QPointF& point)
{
    m_dragIsInsideListView = true;
    return draggingUpdated(point);
}

// Turns the cursor position into the final index of the dragged picture. With 3 selected, the left
// half of cell 1 gives 1 and its right half gives 2; with 0 selected, the left half of cell 2
// gives 1 and its right half gives 2. Outside every cell the target falls back to the selection.
Qt::DropAction QZImageListView::draggingUpdated(const QPointF& point)
{
    int target = surfaceHitTest(point);
    if (target < 0)
        target = m_selectedItem;
    else if (target < m_selectedItem && !dragHitIsBefore(point, target))
        ++target;
    else if (target > m_selectedItem && dragHitIsBefore(point, target))
        --target;
    if (target != m_currentDragTarget) {
        m_currentDragTarget = target;
        update();
    }
    return Qt::MoveAction;
}

void QZImageListView::draggingExited()
{
    m_dragIsInsideListView = false;
    m_currentDragTarget = m_selectedItem;
    update();
}

bool QZImageListView::prepareForDragOperation()
{
    return true;
}

void QZImageListView::draggedImageEndedAt(const QPoint& globalPoint, Qt::DropAction operation)
{
    // Saved first, because the drag state is reset before the delegate is called.
    const int target = m_currentDragTarget;
    m_currentDragTarget = -1;
    m_performingDrag = false;
    m_dragIsInsideListView = false;
    if (operation == Qt::MoveAction) {
        if (target >= 0 && target != m_selectedItem) {
            if (m_delegate && m_delegate->imageListMoveSurface(unsigned(m_selectedItem), unsigned(target))) {
                // The cache must be rebuilt first, since selectImage checks the index against it.
                reloadData();
                selectImage(target);
            } else {
                AppKit::beep();
            }
        }
        update();
        return;
    }
    // The index is captured so that a later selection change cannot alter which picture the
    // callback removes.
    const int index = m_selectedItem;
    QPointer<QZImageListView> self(this);
    AppKit::showDisappearingItemAnimation(globalPoint, [self, index] {
        if (self)
            self->dragDeletePoofDidEnd(index);
    });
}

void QZImageListView::dragDeletePoofDidEnd(int index)
{
    if (index >= 0 && m_delegate && m_delegate->imageListDeleteSurface(unsigned(index))) {
        reloadData();
        selectImage(index);
    } else {
        AppKit::beep();
    }
    update();
}

void QZImageListView::dragEnterEvent(QDragEnterEvent* event)
{
    // The type alone would also match a drag from another strip, so this view must have started
    // the drag itself.
    if (!m_performingDrag || !event->mimeData()->hasFormat(QString::fromLatin1(kDragType)))
        return;
    event->setDropAction(draggingEntered(event->position()));
    event->accept();
}

void QZImageListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_performingDrag)
        return;
    event->setDropAction(draggingUpdated(event->position()));
    event->accept();
}

void QZImageListView::dragLeaveEvent(QDragLeaveEvent*)
{
    if (m_performingDrag)
        draggingExited();
}

void QZImageListView::dropEvent(QDropEvent* event)
{
    if (!m_performingDrag || !prepareForDragOperation() || !performDragOperation())
        return;
    // This action becomes the result of exec() in mouseMoveEvent, which leads draggedImageEndedAt
    // into its move branch.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
