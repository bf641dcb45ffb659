/*
 * Shows a tree model as side-by-side columns whose rows are drawn by short-lived cell objects
 * instead of Qt's stock delegate. The browser makes a matrix for each column, and the matrix's row
 * painter asks the browser for a cell, has it loaded from the model index, then lets it measure or
 * draw the row. A matrix keeps no column number of its own: it looks itself up in the browser's
 * list of visible columns, so the number follows the current layout. Mouse presses go the other
 * way, from Qt through a click count and an AppKit event to mouseDown, which passes the original
 * event back to Qt.
 */
#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedBrowser.h>
#include <Tessakit/DEZedColor.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace
{

// Space kept free left of the title, 24 pixels in all; titleRectForBounds takes it off whether or
// not anything is drawn there.
constexpr double kIconRoom = 4 + 16 + 4;

// Paints every row of a column through a cell of the browser's cell class.
class BrowserRowPainter : public QStyledItemDelegate
{
public:
    explicit BrowserRowPainter(DEZedBrowserMatrix& matrix)
        : QStyledItemDelegate(&matrix)
        , m_matrix(matrix)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell is asked for anew on each paint, so a row's look must come from the model, the
        // selection and the cell class, not from changes made to an earlier cell.
        const auto cell = m_matrix.browser().makeCell();
        if (!cell)
            return QStyledItemDelegate::paint(painter, option, index);
        cell->setRowAndColumn(index.row(), m_matrix.column());
        m_matrix.browser().loadCell(*cell, index);
        // Selection sets both state and highlight; _drawCellBackground fills the row when either
        // is set.
        const bool selected = option.state & QStyle::State_Selected;
        cell->setState(selected ? 1 : 0);
        cell->setHighlighted(selected);
        // Cell code may change pen, font or clipping; the save and restore keep that from leaking
        // into the next row.
        painter->save();
        cell->drawWithFrame(*painter, option.rect, m_matrix.viewport());
        painter->restore();
    }

    // Loads the cell just as paint does, so that a cell class whose size depends on its content
    // measures what will be drawn.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto cell = m_matrix.browser().makeCell();
        if (!cell)
            return QStyledItemDelegate::sizeHint(option, index);
        cell->setRowAndColumn(index.row(), m_matrix.column());
        m_matrix.browser().loadCell(*cell, index);
        return cell->cellSizeForBounds(QRectF(0, 0, m_matrix.viewport()->width(), 0)).toSize();
    }

private:
    DEZedBrowserMatrix& m_matrix;
};

} // namespace

// ---- DEZedBrowserCell

DEZedBrowserCell::DEZedBrowserCell()
{
    setFont(DEZedFont::listFont());
    setTextColor(DEZedColor::controlTextColor());
}

// The title's part of a row. With bounds from 0 to 200, a leaf's title runs from 24 to 200, and a
// branch's ends kArrowWidth earlier to leave a strip for the arrow.
QRectF DEZedBrowserCell::titleRectForBounds(const QRectF& bounds) const
{
    QRectF rect = bounds.adjusted(kIconRoom, 0, 0, 0);
    if (!m_leaf)
        rect.setRight(rect.right() - kArrowWidth);
    return rect;
}

// Takes the full width offered; the height is the font's plus 2, so a font 14 high gives a row of
// 16.
QSizeF DEZedBrowserCell::cellSizeForBounds(const QRectF& bounds) const
{
    return QSizeF(bounds.width(), QFontMetricsF(font()).height() + 2);
}

QColor DEZedBrowserCell::highlightColorInView(QWidget*) const
{
    return DEZedColor::controlHighlightColor();
}

void DEZedBrowserCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    drawInteriorWithFrame(painter, frame, view);
}

// The highlight covers the whole row, while the interior gets only the title rectangle; the arrow
// is therefore placed to the right of the frame it is given.
void DEZedBrowserCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    _drawCellBackground(*this, painter, frame, view);
    _drawInteriorOfCell(*this, painter, titleRectForBounds(frame), view);
}

// _drawInteriorOfCell reads both entries back by these key names, the colour for the title and the
// arrow alike, so the keys must stay in step with it.
QVariantMap DEZedBrowserCell::proTextAttributes() const
{
    return { { QStringLiteral("font"), font() },
        { QStringLiteral("color"),
            isEnabled() ? DEZedColor::controlTextColor() : DEZedColor::disabledControlTextColor() } };
}

// Changes the given editor in place and returns the same pointer; starting from its own palette
// keeps the colour roles not set here.
QLineEdit* DEZedBrowserCell::setUpProFieldEditorAttributes(QLineEdit* editor) const
{
    if (!editor)
        return nullptr;
    editor->setFont(font());
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Text, DEZedColor::controlTextColor());
    palette.setColor(QPalette::Base, DEZedColor::controlBackgroundColor());
    editor->setPalette(palette);
    return editor;
}

// A cell not yet loaded by a browser has none to ask and follows the current look.
bool DEZedBrowserCell::usesLargeMetrics() const
{
    return m_browser ? m_browser->usesLargeMetrics() : Tessakit::lookCongruencyForObject(nullptr) == 1;
}

void DEZedBrowserCell::_drawInteriorOfCell(DEZedBrowserCell& cell, QPainter& painter, const QRectF& frame,
    QWidget*, QPointF textAdjustment, bool drawBackground)
{
    painter.save();
    if (drawBackground && cell.drawsBackground())
        painter.fillRect(frame, cell.backgroundColor());
    const QVariantMap attributes = cell.proTextAttributes();
    painter.setFont(attributes.value(QStringLiteral("font")).value<QFont>());
    painter.setPen(attributes.value(QStringLiteral("color")).value<QColor>());
    const QRectF textRect = frame.translated(textAdjustment);
    // Elision uses the width of the title rectangle, so a long name is shortened before it reaches
    // the arrow's strip.
    const Qt::TextElideMode elide = cell.lineBreakMode() == 5 ? Qt::ElideMiddle : Qt::ElideRight;
    const QString text
        = QFontMetricsF(painter.font()).elidedText(cell.stringValue(), elide, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (!cell.isLeaf()) {
        // The branch arrow: a small triangle right of the title.
        const double midY = frame.center().y();
        // Here frame.right() is the title's right edge, already moved in by kArrowWidth, so the 4
        // wide, 8 high triangle falls within the strip left free for it.
        const double x = frame.right() + kArrowWidth / 2 - 2;
        QPainterPath arrow;
        arrow.moveTo(x - 2, midY - 4);
        arrow.lineTo(x + 2, midY);
        arrow.lineTo(x - 2, midY + 4);
        arrow.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(arrow, attributes.value(QStringLiteral("color")).value<QColor>());
    }
    painter.restore();
}

void DEZedBrowserCell::_drawInteriorOfCell(
    DEZedBrowserCell& cell, QPainter& painter, const QRectF& frame, QWidget* view)
{
    _drawInteriorOfCell(cell, painter, frame, view, QPointF(0, 0), true);
}

void DEZedBrowserCell::_drawCellBackground(
    DEZedBrowserCell& cell, QPainter& painter, const QRectF& frame, QWidget* view)
{
    if (cell.isHighlighted() || cell.state() != 0)
        painter.fillRect(frame, cell.highlightColorInView(view));
}

// ---- DEZedBrowserMatrix

DEZedBrowserMatrix::DEZedBrowserMatrix(DEZedBrowser& browser)
    : m_browser(browser)
{
    // A view does not own its delegate; the painter is the matrix's child and is deleted with it.
    setItemDelegate(new BrowserRowPainter(*this));
    // Qt measures one row and uses its size for all, which keeps long columns quick but requires
    // every row of a column to be equally high.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
}

// The position among the visible columns from the left, or -1 while this matrix is hidden. It is
// worked out on each call and can change as columns come and go.
int DEZedBrowserMatrix::column() const
{
    return static_cast<int>(m_browser.matrices().indexOf(const_cast<DEZedBrowserMatrix*>(this)));
}

// The point is in viewport coordinates. On a miss the outputs are left untouched, and either
// output may be null.
bool DEZedBrowserMatrix::_mouseHit(const QPointF& point, int* row, int* column) const
{
    const QModelIndex index = indexAt(point.toPoint());
    if (!index.isValid())
        return false;
    if (row)
        *row = index.row();
    if (column)
        *column = this->column();
    return true;
}

// The row is looked up in this matrix whatever column is passed; the column is only recorded in
// the cell. Answers null for a row out of range.
std::shared_ptr<DEZedBrowserCell> DEZedBrowserMatrix::cellAtRow(int row, int column) const
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return nullptr;
    auto cell = m_browser.makeCell();
    if (!cell)
        return nullptr;
    cell->setRowAndColumn(row, column);
    m_browser.loadCell(*cell, model()->index(row, 0, rootIndex()));
    return cell;
}

bool DEZedBrowserMatrix::_getBrowser(DEZedBrowser** browser, int* column) const
{
    const int found = this->column();
    if (found < 0)
        return false;
    if (browser)
        *browser = &m_browser;
    if (column)
        *column = found;
    return true;
}

// Qt's own press handling, selection included, runs only through here, on the event
// mousePressEvent is holding. Outside a press nothing is held and the call does nothing.
void DEZedBrowserMatrix::mouseDown(const AppKit::Event&)
{
    if (m_pendingPress)
        QListView::mousePressEvent(m_pendingPress);
}

QMenu* DEZedBrowserMatrix::menuForEvent(const AppKit::Event&)
{
    return nullptr;
}

// Each press is compared with the one before it, not with the first of the series. With a 400 ms
// interval, presses on one spot at 0, 300 and 600 ms count 1, 2, 3, and one at 1500 ms starts
// again at 1. A negative m_lastPressMs means there was no earlier press.
int DEZedBrowserMatrix::countClick(const QMouseEvent& event)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QPointF point = event.position();
    const bool near = (point - m_lastPressPoint).manhattanLength() <= QApplication::startDragDistance();
    if (m_lastPressMs >= 0 && now - m_lastPressMs <= QApplication::doubleClickInterval() && near)
        ++m_clickCount;
    else
        m_clickCount = 1;
    m_lastPressMs = now;
    m_lastPressPoint = point;
    return m_clickCount;
}

void DEZedBrowserMatrix::mousePressEvent(QMouseEvent* event)
{
    const int clicks = countClick(*event);
    // Qt owns the event and it lives only for this call, so the pointer is cleared on both ways
    // out, the exception path included.
    m_pendingPress = event;
    AppKit::Event appEvent = AppKit::eventWithMouseEvent(*event, clicks);
    appEvent.clickCount = clicks;
    // Set before mouseDown, so that code asking for the current event during the press finds this
    // one.
    AppKit::setCurrentEvent(appEvent);
    try {
        mouseDown(appEvent);
    } catch (...) {
        m_pendingPress = nullptr;
        throw;
    }
    m_pendingPress = nullptr;
}

// QListView's own double-click handling does not run, so its doubleClicked signal is not sent; a
// double click shows as a click count of 2 in mouseDown.
void DEZedBrowserMatrix::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt's second press of a pair; counted like any other.
    mousePressEvent(event);
}

void DEZedBrowserMatrix::contextMenuEvent(QContextMenuEvent* event)
{
    AppKit::Event appEvent;
    appEvent.type = AppKit::EventType::RightMouseDown;
    appEvent.clickCount = 1;
    appEvent.locationInWindow = event->pos();
    appEvent.locationOnScreen = event->globalPos();
    // popup returns at once, so the menu must outlive this call; it is not deleted here.
    if (QMenu* menu = menuForEvent(appEvent))
        menu->popup(event->globalPos());
}

// ---- DEZedBrowser

DEZedBrowser::DEZedBrowser(QWidget* parent)
    : QColumnView(parent)
    , m_cellClass([] { return std::make_shared<DEZedBrowserCell>(); })
    , m_matrixClass([](DEZedBrowser& browser) { return new DEZedBrowserMatrix(browser); })
{
    setPalette([this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, DEZedColor::controlBackgroundColor());
        palette.setColor(QPalette::Text, DEZedColor::controlTextColor());
        return palette;
    }());
    _setScrollerSize(RegularControlSize);
}

// Rows ask for their cells as they paint, so a repaint is enough to bring in the new class.
void DEZedBrowser::setCellClass(CellClass cellClass)
{
    m_cellClass = std::move(cellClass);
    for (DEZedBrowserMatrix* matrix : matrices())
        matrix->viewport()->update();
}

// Existing columns keep the class they were made with; setting the same root again makes the
// column view close them and build new ones through createColumn.
void DEZedBrowser::setMatrixClass(MatrixClass matrixClass)
{
    m_matrixClass = std::move(matrixClass);
    if (model())
        setRootIndex(rootIndex());
}

QScrollBar* DEZedBrowser::_horizontalScroller() const
{
    return horizontalScrollBar();
}

int DEZedBrowser::scrollerThicknessForControlSize(int controlSize)
{
    switch (controlSize) {
    case SmallControlSize:
        return 11;
    case MiniControlSize:
        return 9;
    default:
        return 15;
    }
}

void DEZedBrowser::_setScrollerSize(int controlSize)
{
    // Remembered because columns made later read it in createColumn; the loop below reaches only
    // those visible now.
    m_scrollerSize = controlSize;
    horizontalScrollBar()->setFixedHeight(scrollerThicknessForControlSize(controlSize));
    for (DEZedBrowserMatrix* matrix : matrices())
        matrix->verticalScrollBar()->setFixedWidth(scrollerThicknessForControlSize(controlSize));
}

// A negative m_largeMetrics means no explicit choice, and the look decides; otherwise 1 means
// large and any other value does not.
bool DEZedBrowser::usesLargeMetrics() const
{
    if (m_largeMetrics >= 0)
        return m_largeMetrics == 1;
    return Tessakit::lookCongruencyForObject(nullptr) == 1;
}

void DEZedBrowser::loadCell(DEZedBrowserCell& cell, const QModelIndex& index) const
{
    cell.setBrowser(const_cast<DEZedBrowser*>(this));
    cell.setStringValue(index.data(Qt::DisplayRole).toString());
    // Asks hasChildren rather than counting rows, so a model that fills in lazily can show a
    // branch before its children are loaded. An invalid index gives an empty title and a leaf.
    cell.setLeaf(!(index.model() && index.model()->hasChildren(index)));
}

std::shared_ptr<DEZedBrowserCell> DEZedBrowser::makeCell() const
{
    return m_cellClass ? m_cellClass() : nullptr;
}

// Both numbers are checked against the columns and rows present before the row is narrowed to int;
// anything outside gives an invalid index.
QModelIndex DEZedBrowser::indexForRow(qint64 row, qint64 column) const
{
    const QList<DEZedBrowserMatrix*> columns = matrices();
    if (column < 0 || column >= columns.size() || !model())
        return {};
    const DEZedBrowserMatrix* matrix = columns[column];
    if (row < 0 || row >= model()->rowCount(matrix->rootIndex()))
        return {};
    return model()->index(int(row), 0, matrix->rootIndex());
}

QList<DEZedBrowserMatrix*> DEZedBrowser::matrices() const
{
    QList<DEZedBrowserMatrix*> found;
    // Columns are the scroll area's content children, in the order they were made.
    if (QWidget* content = viewport())
        for (QObject* child : content->children())
            if (auto* matrix = dynamic_cast<DEZedBrowserMatrix*>(child); matrix && !matrix->isHidden())
                found << matrix;
    // Child order need not match the screen, and column numbers count from the left: columns at x
    // 400, 0 and 200 come out as 0, 200, 400.
    std::sort(found.begin(), found.end(),
        [](const DEZedBrowserMatrix* a, const DEZedBrowserMatrix* b) { return a->x() < b->x(); });
    return found;
}

QAbstractItemView* DEZedBrowser::createColumn(const QModelIndex& rootIndex)
{
    // A matrix maker, when set, must answer a matrix: the result is used at once.
    DEZedBrowserMatrix* matrix = m_matrixClass ? m_matrixClass(*this) : new DEZedBrowserMatrix(*this);
    matrix->setFrameShape(QFrame::NoFrame);
    matrix->setEditTriggers(QAbstractItemView::NoEditTriggers);
    matrix->setSelectionMode(selectionMode());
    matrix->setSelectionBehavior(QAbstractItemView::SelectRows);
    matrix->setVerticalScrollMode(verticalScrollMode());
    matrix->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    matrix->setMouseTracking(false);
    // The model goes in before the root, since a view refuses a root index that belongs to a model
    // other than its own.
    matrix->setModel(model());
    matrix->setRootIndex(rootIndex);
    matrix->verticalScrollBar()->setFixedWidth(scrollerThicknessForControlSize(m_scrollerSize));
    // Replaces the delegate set in the matrix's constructor, so the row painter has to be
    // installed again after this call.
    initializeColumn(matrix);
    // The column view hands every column its own delegate; rows are drawn by the cells.
    matrix->setItemDelegate(new BrowserRowPainter(*matrix));
    return matrix;
}

QFont DEZedFont::listFont()
{
    return systemFontOfSize(11);
}

// Only style 0 is resolved here, by the control background's lightness on a scale of 0 to 255: 127
// gives 1, 128 gives 0. Other styles pass through unchanged.
int proInteriorBackgroundStyleFromSuperInteriorBackgroundStyle(int style)
{
    if (style != 0)
        return style;
    return DEZedColor::controlBackgroundColor().lightness() < 128 ? 1 : 0;
}
