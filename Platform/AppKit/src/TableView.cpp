/*
 * Shows a data source's rows in a Qt table and a Qt tree, drawing cells through their column's
 * data cell. Neither model stores values: Qt's questions go to the data source, and only the
 * tree's model remembers where it handed out an item. Painting runs from CellPainter to the
 * delegate's willDisplayCell and then to the cell. Key and mouse events wait in m_pendingEvent
 * while keyDown or mouseDown runs, which passes them on to Qt. The table's points and frames are
 * in content coordinates, except for drops, which use the viewport's.
 */
#include <AppKit/TableView.h>

#include <Foundation/Exception.h>

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace AppKit
{

// A new column can draw at once with a text cell of its own. If dataCell is later set to null,
// Qt's plain delegate paints the column.
TableColumn::TableColumn(QString identifier)
    : dataCell(std::make_shared<TextFieldCell>())
    , m_identifier(std::move(identifier))
{
}

namespace
{

using Columns = std::vector<std::shared_ptr<TableColumn>>;

TableColumn* columnOf(const Columns& columns, int i)
{
    return i >= 0 && i < static_cast<int>(columns.size()) ? columns[i].get() : nullptr;
}

QVariant titleOfColumn(const Columns& columns, int section, Qt::Orientation orientation, int role)
{
    const TableColumn* column = columnOf(columns, section);
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && column)
        return column->title;
    return {};
}

Qt::ItemFlags editableFlag(const Columns& columns, int i)
{
    const TableColumn* column = columnOf(columns, i);
    return column && column->dataCell && column->dataCell->isEditable() ? Qt::ItemIsEditable
                                                                        : Qt::NoItemFlags;
}

} // namespace

// ---- the table's model: every question goes to the data source -----------------------------

class TableView::Model : public QAbstractTableModel
{
public:
    explicit Model(TableView* table)
        : QAbstractTableModel(table)
        , m_table(table)
    {
    }

    // A valid parent is a cell, and cells have no children in a flat table. A negative count from
    // the data source becomes 0.
    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.isValid() || !m_table->m_dataSource)
            return 0;
        return std::max(0, m_table->m_dataSource->numberOfRowsInTableView(m_table));
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_table->m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!m_table->m_dataSource || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return m_table->m_dataSource->objectValueForTableColumn(m_table, column(index.column()), index.row());
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !m_table->m_dataSource)
            return false;
        m_table->m_dataSource->setObjectValue(m_table, value, column(index.column()), index.row());
        // Sent after the data source has been given the value, because views respond by calling
        // data again. The result is true whatever the data source did with the value.
        emit dataChanged(index, index);
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        return titleOfColumn(m_table->m_columns, section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
            | editableFlag(m_table->m_columns, index.column());
    }
    QStringList mimeTypes() const override { return { QStringLiteral("application/octet-stream") }; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        if (!m_table->m_dataSource)
            return nullptr;
        // Qt passes one index per selected cell. The set folds them into ascending rows: rows 5
        // and 2 across three columns arrive as six indexes and leave as {2, 5}.
        std::set<int> rows;
        for (const QModelIndex& i : indexes)
            rows.insert(i.row());
        auto* data = new QMimeData;
        // writeRows can refuse the drag. The caller owns only what is returned, so the unused
        // object is deleted here, and the null result keeps Qt from starting a drag.
        if (!m_table->m_dataSource->writeRows(m_table, std::vector<int>(rows.begin(), rows.end()), data)) {
            delete data;
            return nullptr;
        }
        return data;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    TableColumn* column(int i) const { return columnOf(m_table->m_columns, i); }

private:
    TableView* m_table;
};

namespace
{

// Where a cell draws, in viewport coordinates: a table's cell frame, which its subclasses may
// move; an outline's whole item.
QRectF drawnCellFrame(const TableView* table, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QRect frame = table->frameOfCellAtColumn(index.column(), index.row());
    // A row the data source no longer counts still draws where the view put it.
    return frame.isEmpty() ? QRectF(option.rect) : QRectF(frame.translated(-table->contentOffset()));
}
QRectF drawnCellFrame(const OutlineView*, const QStyleOptionViewItem& option, const QModelIndex&)
{
    return QRectF(option.rect);
}

// Draws each item through its column's data cell, after the delegate has prepared it.
template <class View, class ColumnAt, class Prepare> class CellPainter : public QStyledItemDelegate
{
public:
    CellPainter(View* view, ColumnAt columnAt, Prepare prepare)
        : QStyledItemDelegate(view)
        , m_view(view)
        , m_columnAt(columnAt)
        , m_prepare(prepare)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TableColumn* column = m_columnAt(index.column());
        if (!column || !column->dataCell) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        Cell& cell = *column->dataCell;
        // One cell object serves all rows of its column, so value and highlight are set again for
        // each paint; otherwise the previously painted row's state would show.
        cell.setObjectValue(index.data(Qt::DisplayRole));
        cell.setHighlighted(option.state & QStyle::State_Selected);
        if (cell.isHighlighted())
            painter->fillRect(option.rect, option.palette.highlight());
        // Runs after value and highlight are set, so that the delegate's changes to the cell have
        // the last word. The highlight background is already painted by then.
        m_prepare(cell, column, index);
        cell.drawWithFrame(*painter, drawnCellFrame(m_view, option, index), m_view->viewport());
    }

private:
    View* m_view;
    ColumnAt m_columnAt;
    Prepare m_prepare;
};

} // namespace

// ---- TableView ------------------------------------------------------------------------------

TableView::TableView(QWidget* parent)
    : QTableView(parent)
    , m_model(new Model(this))
{
    // setModel creates the selection model, so it has to come before the connection to
    // selectionModel() below. A later setModel would leave that connection on the old one.
    setModel(m_model);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    verticalHeader()->hide();
    auto columnAt = [this](int i) { return m_model->column(i); };
    auto prepare = [this](Cell& cell, TableColumn* column, const QModelIndex& index) {
        if (m_delegate)
            m_delegate->willDisplayCell(this, cell, column, index.row());
    };
    setItemDelegate(
        new CellPainter<TableView, decltype(columnAt), decltype(prepare)>(this, columnAt, prepare));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // A slot is an event's edge: what the delegate throws is reported here.
        if (m_delegate)
            Foundation::performAtEventEdge(
                "table selection", [this] { m_delegate->selectionDidChange(this); });
    });
    // A column the user drags wider keeps that width.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        // During a reset the header reports its default sizes, which must not overwrite the stored
        // widths. Outside a reset, setColumnWidth in applyColumnWidths also ends up here.
        if (!m_resettingModel && logical >= 0 && logical < static_cast<int>(m_columns.size()))
            m_columns[static_cast<size_t>(logical)]->width = size;
    });
}

TableView::~TableView()
{
    // The model asks this table; it goes before the table's members do.
    setModel(nullptr);
    delete m_model;
}

void TableView::setDataSource(TableDataSource* dataSource)
{
    // The pointer is stored, not owned: the data source has to stay alive until it is replaced
    // here. Null gives an empty table.
    m_dataSource = dataSource;
    reloadData();
}

void TableView::addTableColumn(std::shared_ptr<TableColumn> column)
{
    m_columns.push_back(std::move(column));
    reloadData();
}

void TableView::setFillColumn(int column)
{
    m_fillColumn = column;
    applyColumnWidths();
}

void TableView::applyColumnWidths()
{
    // The fill column gets what the others leave. With others of 120 and 80, a viewport 500 wide
    // gives it 300; one 210 wide would leave 10, so it gets 40 and the columns together are wider
    // than the viewport.
    const int count = static_cast<int>(m_columns.size());
    if (m_fillColumn >= 0 && m_fillColumn < count) {
        double others = 0;
        for (int i = 0; i < count; ++i)
            if (i != m_fillColumn)
                others += m_columns[static_cast<size_t>(i)]->width;
        // Never narrower than a few characters, whatever the table's width.
        m_columns[static_cast<size_t>(m_fillColumn)]->width = std::max(40.0, viewport()->width() - others);
    }
    for (int i = 0; i < count; ++i)
        setColumnWidth(i, static_cast<int>(m_columns[static_cast<size_t>(i)]->width));
}

void TableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    if (m_fillColumn >= 0)
        applyColumnWidths();
}

TableColumn* TableView::tableColumnWithIdentifier(const QString& identifier) const
{
    for (const auto& c : m_columns)
        if (c->identifier() == identifier)
            return c.get();
    return nullptr;
}

void TableView::reloadData()
{
    // A reset gives every section the header's default size: the columns' own widths go back.
    m_resettingModel = true;
    // A reset also drops the selection and the current row without a selectionChanged signal, so
    // selectionDidChange is not called. A caller that wants to keep the selection has to read it
    // before and set it again after.
    m_model->reset();
    m_resettingModel = false;
    applyColumnWidths();
}

int TableView::numberOfRows() const
{
    // The data source is asked on each call, so the answer can differ from what Qt last laid out
    // if rows changed without reloadData.
    return m_model->rowCount({});
}

int TableView::selectedRow() const
{
    // The current row counts only while it is selected, since Qt can make a row current without
    // selecting it.
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
        return current.row();
    // Else the last row of the last whole-row range.
    int row = -1;
    // Ranges come in the order of the selection, not of the rows, so the result need not be the
    // lowest row on screen. It stays -1 when no range spans all columns.
    const int lastColumn = m_model->columnCount({}) - 1;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        if (range.left() == 0 && range.right() == lastColumn)
            row = range.bottom();
    return row;
}

void TableView::selectRow(int row, bool extend)
{
    if (row < 0 || row >= numberOfRows())
        return;
    // Asked here because calling the selection model directly bypasses selectionCommand, where the
    // user's own selections are checked.
    if (m_delegate && !m_delegate->shouldSelectRow(this, row))
        return;
    const auto flags = (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect)
        | QItemSelectionModel::Rows | QItemSelectionModel::Current;
    selectionModel()->setCurrentIndex(m_model->index(row, 0), flags);
}

Foundation::IndexSet TableView::selectedRowIndexes() const
{
    // From the selection's ranges: asking row by row takes time in the square of the rows.
    Foundation::IndexSet rows;
    const int lastColumn = m_model->columnCount({}) - 1;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        if (range.left() == 0 && range.right() == lastColumn)
            for (int row = range.top(); row <= range.bottom(); ++row)
                rows.addIndex(static_cast<std::uint32_t>(row));
    return rows;
}

int TableView::numberOfSelectedRows() const
{
    return static_cast<int>(selectedRowIndexes().count());
}

void TableView::selectRowIndexes(const Foundation::IndexSet& rows, bool extend)
{
    const auto count = static_cast<std::uint32_t>(numberOfRows());
    // One range per run of adjacent rows.
    QItemSelection selection;
    int last = -1;
    int first = -1;
    // A range holds only column 0; the Rows flag below widens it to whole rows.
    const auto addRun = [&] {
        if (first >= 0)
            selection.select(m_model->index(first, 0), m_model->index(last, 0));
    };
    for (const std::uint32_t row : rows) {
        // Stopping here relies on the set being walked in ascending order, so that the rows after
        // this one are past the end too.
        if (row >= count)
            break;
        // For rows 2, 3, 4 and 7, row 7 is not last + 1 = 5, so the run 2 to 4 is added and a new
        // one starts at 7. The addRun after the loop adds that last run.
        if (first < 0 || static_cast<int>(row) != last + 1) {
            addRun();
            first = static_cast<int>(row);
        }
        last = static_cast<int>(row);
    }
    addRun();
    const auto flags = (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect)
        | QItemSelectionModel::Rows;
    // The last row becomes current without touching the selection, so that selectedRow answers it.
    // The select call runs even when no row was in range: without extend it then clears the
    // selection.
    if (last >= 0)
        selectionModel()->setCurrentIndex(m_model->index(last, 0), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, flags);
}

void TableView::deselectAll()
{
    selectionModel()->clearSelection();
}

void TableView::scrollRowToVisible(int row)
{
    if (row >= 0 && row < numberOfRows())
        scrollTo(m_model->index(row, 0));
}

QRect TableView::frameOfCellAtColumn(int column, int row) const
{
    if (row < 0 || row >= numberOfRows() || column < 0 || column >= static_cast<int>(m_columns.size()))
        return {};
    // The spacing is shared by neighbouring cells: each gives up half of it on every side.
    const int dx = int(m_intercellSpacing.width()) / 2;
    const int dy = int(m_intercellSpacing.height()) / 2;
    // visualRect answers in viewport coordinates; adding the scroll offsets gives content
    // coordinates. With a spacing width of 3, dx is 1: the left edge moves in by 1 and the right
    // by 2, so an odd spacing is still taken off in full.
    return visualRect(m_model->index(row, column))
        .translated(horizontalOffset(), verticalOffset())
        .adjusted(dx, dy, -(int(m_intercellSpacing.width()) - dx), -(int(m_intercellSpacing.height()) - dy));
}

int TableView::rowAtPoint(const QPoint& point) const
{
    // The point is in content coordinates, but Qt's rowAt wants the viewport's. With an offset of
    // 200, y 230 becomes 30. The answer is -1 where there is no row.
    return rowAt(point.y() - verticalOffset());
}

int TableView::columnAtPoint(const QPoint& point) const
{
    return columnAt(point.x() - horizontalOffset());
}

std::pair<int, TableViewDropOperation> TableView::dropPositionAtPoint(const QPoint& point) const
{
    const int row = rowAt(point.y());
    // Below the last row a drop goes to the end, so the returned row can equal numberOfRows(). The
    // bottom quarter of the last row gives the same answer.
    if (row < 0)
        return { numberOfRows(), TableViewDropAbove };
    const QRect rect = visualRect(m_model->index(row, 0));
    // A row 20 high with its top at 40 has its bottom at 59 and a quarter of 5: y 40 to 44 means
    // above it, 45 to 54 on it, and 55 to 59 above the next row.
    const int quarter = rect.height() / 4;
    if (point.y() < rect.top() + quarter)
        return { row, TableViewDropAbove };
    if (point.y() > rect.bottom() - quarter)
        return { row + 1, TableViewDropAbove };
    return { row, TableViewDropOn };
}

void TableView::scrollRectToVisible(const QRect& rect)
{
    // Remembered even when no row lies there. The rectangle's top left corner alone decides the
    // scrolling, whatever its height.
    m_lastScrolled = rect;
    const int row = rowAtPoint(rect.topLeft());
    if (row >= 0)
        scrollTo(m_model->index(row, 0));
}

void TableView::keyDown(const Event&)
{
    // Qt needs its own event, not the converted argument, and keyPressEvent has left it in
    // m_pendingEvent. Called outside a Qt event, this does nothing. The type check keeps the cast
    // valid.
    if (m_pendingEvent && m_pendingEvent->type() == QEvent::KeyPress) {
        QTableView::keyPressEvent(static_cast<QKeyEvent*>(m_pendingEvent));
        dropCurrentPastTheEnd();
    }
}

void TableView::mouseDown(const Event&)
{
    if (m_pendingEvent && m_pendingEvent->type() != QEvent::KeyPress) {
        QTableView::mousePressEvent(static_cast<QMouseEvent*>(m_pendingEvent));
        dropCurrentPastTheEnd();
    }
}

void TableView::dropCurrentPastTheEnd()
{
    // A delegate that refused a row may have removed it while Qt moved the current row there.
    if (selectionModel()->currentIndex().row() >= numberOfRows())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

QMenu* TableView::menuForEvent(const Event& event)
{
    // locationInWindow holds a viewport position, as contextMenuEvent sets it; the offsets turn it
    // into the content coordinates that rowAtPoint and columnAtPoint expect.
    const QPoint point = event.locationInWindow.toPoint() + QPoint(horizontalOffset(), verticalOffset());
    const int row = rowAtPoint(point);
    const int column = columnAtPoint(point);
    if (row == -1 || column == -1 || !m_delegate)
        return nullptr;
    return m_delegate->menuForTableColumn(this, m_columns[column].get(), row);
}

void TableView::keyPressEvent(QKeyEvent* event)
{
    // Qt owns the event and it is valid only during this call, so m_pendingEvent is cleared as
    // soon as keyDown returns.
    m_pendingEvent = event;
    keyDown(eventWithKeyEvent(*event));
    m_pendingEvent = nullptr;
}

bool TableView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = m_delegate
            ? m_delegate->toolTipAtPoint(this, help->pos() + QPoint(horizontalOffset(), verticalOffset()))
            : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Reported as handled even without a tip, so that Qt does not look for one of its own.
        return true;
    }
    return QTableView::viewportEvent(event);
}

QItemSelectionModel::SelectionFlags TableView::selectionCommand(
    const QModelIndex& index, const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags flags = QTableView::selectionCommand(index, event);
    const bool byUser
        = event && (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress);
    // The delegate is asked only when a key or button press would select a row that is not
    // selected yet. A refusal becomes NoUpdate, which leaves the selection as it was.
    if (byUser && m_delegate && index.isValid() && (flags & QItemSelectionModel::Select)
        && !selectionModel()->isRowSelected(index.row(), {})
        && !m_delegate->shouldSelectRow(const_cast<TableView*>(this), index.row()))
        return QItemSelectionModel::NoUpdate;
    return flags;
}

void TableView::mousePressEvent(QMouseEvent* event)
{
    m_pendingEvent = event;
    mouseDown(eventWithMouseEvent(*event, 1));
    m_pendingEvent = nullptr;
}

void TableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_pendingEvent = event;
    Event e = eventWithMouseEvent(*event, 2);
    // The second click takes the same path as a first one: it is presented as a press, and
    // mouseDown passes it to QTableView's press handler.
    e.type = EventType::LeftMouseDown;
    mouseDown(e);
    m_pendingEvent = nullptr;
}

void TableView::contextMenuEvent(QContextMenuEvent* event)
{
    Event e;
    e.type = EventType::RightMouseDown;
    e.clickCount = 1;
    e.locationInWindow = event->pos();
    if (QMenu* menu = menuForEvent(e)) {
        // exec returns once the menu has closed, and the menu is then deleted, so
        // menuForTableColumn has to supply a new one each time.
        menu->exec(event->globalPos());
        menu->deleteLater();
    }
}

void TableView::dragMoveEvent(QDragMoveEvent* event)
{
    const auto [row, position] = dropPositionAtPoint(event->position().toPoint());
    const DragOperation op = m_dataSource ? m_dataSource->validateDrop(this, event->mimeData(), row, position)
                                          : DragOperationNone;
    if (op == DragOperationNone) {
        event->ignore();
        return;
    }
    event->setDropAction(op == DragOperationMove ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void TableView::dropEvent(QDropEvent* event)
{
    const auto [row, position] = dropPositionAtPoint(event->position().toPoint());
    // Stays false unless acceptDrop returns true, so a drop cut short by an exception is ignored.
    bool accepted = false;
    Foundation::performAtEventEdge("drop", [&, row = row, position = position] {
        accepted = m_dataSource && m_dataSource->acceptDrop(this, event->mimeData(), row, position);
    });
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

// ---- the outline's model ----------------------------------------------------------------------

class OutlineView::Model : public QAbstractItemModel
{
public:
    explicit Model(OutlineView* outline)
        : QAbstractItemModel(outline)
        , m_outline(outline)
    {
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        void* parentItem = parent.isValid() ? parent.internalPointer() : nullptr;
        if (!m_outline->m_dataSource || row < 0 || row >= rowCount(parent))
            return {};
        // The item pointer is the index's identity, so pointers must be unique in the tree and
        // stay valid until the next reset. The data source is not asked for parents; the entry
        // made here is what parent and indexOfItem rely on.
        void* item = m_outline->m_dataSource->child(m_outline, row, parentItem);
        m_parents[item] = { parentItem, row };
        return createIndex(row, column, item);
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        auto found = m_parents.find(child.internalPointer());
        // A top-level item has a null parent item, and its parent is the invalid index, which is
        // Qt's root.
        if (found == m_parents.end() || !found->second.first)
            return {};
        return indexOfItem(found->second.first);
    }
    QModelIndex indexOfItem(void* item) const
    {
        if (!item || !m_outline->m_dataSource)
            return {};
        auto found = m_parents.find(item);
        // An item that index has not handed out since the last reset is unknown here, so
        // expandItem and collapseItem leave it alone and isItemExpanded answers false.
        if (found == m_parents.end())
            return {};
        const auto [parentItem, knownRow] = found->second;
        const int count = m_outline->m_dataSource->numberOfChildrenOfItem(m_outline, parentItem);
        // The row it was last handed out at answers at once while the lines have not moved.
        if (knownRow >= 0 && knownRow < count
            && m_outline->m_dataSource->child(m_outline, knownRow, parentItem) == item)
            return createIndex(knownRow, 0, item);
        // The siblings are searched once the lines have moved: an item handed out at row 2 is
        // found at row 3 after one was inserted above it.
        for (int i = 0; i < count; ++i)
            if (m_outline->m_dataSource->child(m_outline, i, parentItem) == item)
                return createIndex(i, 0, item);
        return {};
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (!m_outline->m_dataSource || parent.column() > 0)
            return 0;
        void* item = parent.isValid() ? parent.internalPointer() : nullptr;
        if (item && !m_outline->m_dataSource->isItemExpandable(m_outline, item))
            return 0;
        return std::max(0, m_outline->m_dataSource->numberOfChildrenOfItem(m_outline, item));
    }
    int columnCount(const QModelIndex&) const override
    {
        return static_cast<int>(m_outline->m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!m_outline->m_dataSource || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return m_outline->m_dataSource->objectValueForTableColumn(
            m_outline, column(index.column()), index.internalPointer());
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !m_outline->m_dataSource)
            return false;
        m_outline->m_dataSource->setObjectValue(
            m_outline, value, column(index.column()), index.internalPointer());
        emit dataChanged(index, index);
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        return titleOfColumn(m_outline->m_columns, section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | editableFlag(m_outline->m_columns, index.column());
        // The delegate's refusal takes effect through this flag, which Qt consults when selecting.
        // Qt reads flags often, so shouldSelectItem should be quick and free of side effects.
        if (!m_outline->m_delegate
            || m_outline->m_delegate->shouldSelectItem(m_outline, index.internalPointer()))
            flags |= Qt::ItemIsSelectable;
        return flags;
    }
    void reset()
    {
        beginResetModel();
        // Cleared between the two calls: old pointers may belong to items that are gone, and
        // endResetModel lets the views call index, which fills the map again.
        m_parents.clear();
        endResetModel();
    }
    TableColumn* column(int i) const { return columnOf(m_outline->m_columns, i); }

private:
    OutlineView* m_outline;
    // Each item's parent and the row it was last handed out at.
    mutable std::unordered_map<void*, std::pair<void*, int>> m_parents;
};

OutlineView::OutlineView(QWidget* parent)
    : QTreeView(parent)
    , m_model(new Model(this))
{
    setModel(m_model);
    setSelectionBehavior(SelectRows);
    auto columnAt = [this](int i) { return m_model->column(i); };
    auto prepare = [this](Cell& cell, TableColumn* column, const QModelIndex& index) {
        if (m_delegate)
            m_delegate->willDisplayCell(this, cell, column, index.internalPointer());
    };
    setItemDelegate(
        new CellPainter<OutlineView, decltype(columnAt), decltype(prepare)>(this, columnAt, prepare));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_delegate)
            m_delegate->selectionDidChange(this);
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (m_delegate)
            m_delegate->itemDidExpand(this, index.internalPointer());
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (m_delegate)
            m_delegate->itemDidCollapse(this, index.internalPointer());
    });
}

OutlineView::~OutlineView()
{
    setModel(nullptr);
    delete m_model;
}

void OutlineView::setDataSource(OutlineDataSource* dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

void OutlineView::addTableColumn(std::shared_ptr<TableColumn> column)
{
    m_columns.push_back(std::move(column));
    reloadData();
}

void OutlineView::reloadData()
{
    // After a reset the tree is collapsed and has no selection.
    m_model->reset();
}

QModelIndex OutlineView::indexOfItem(void* item) const
{
    return m_model->indexOfItem(item);
}

int OutlineView::numberOfRows() const
{
    // Counts the lines that are showing: two top-level items, the first expanded with three leaf
    // children, give 5, and 2 once it is collapsed. The time taken grows with the number of lines.
    int rows = 0;
    for (QModelIndex i = m_model->index(0, 0, {}); i.isValid(); i = indexBelow(i))
        ++rows;
    return rows;
}

void* OutlineView::itemAtRow(int row) const
{
    QModelIndex i = m_model->index(0, 0, {});
    for (int r = 0; i.isValid() && r < row; ++r)
        i = indexBelow(i);
    // A row past the end has left i invalid, but a negative one leaves it at the first line, hence
    // the extra test.
    return row >= 0 && i.isValid() ? i.internalPointer() : nullptr;
}

int OutlineView::rowForItem(void* item) const
{
    int row = 0;
    for (QModelIndex i = m_model->index(0, 0, {}); i.isValid(); i = indexBelow(i), ++row)
        if (i.internalPointer() == item)
            return row;
    // This is also the answer for an item inside a collapsed parent, as it has no line.
    return -1;
}

void OutlineView::expandItem(void* item)
{
    const QModelIndex index = indexOfItem(item);
    if (index.isValid())
        expand(index);
}

void OutlineView::collapseItem(void* item)
{
    const QModelIndex index = indexOfItem(item);
    if (index.isValid())
        collapse(index);
}

bool OutlineView::isItemExpanded(void* item) const
{
    const QModelIndex index = indexOfItem(item);
    return index.isValid() && isExpanded(index);
}

int OutlineView::selectedRow() const
{
    // There is no fallback to other selected lines as in the table: without a selected current
    // item the answer is -1.
    const QModelIndex current = selectionModel()->currentIndex();
    if (!current.isValid() || !selectionModel()->isSelected(current))
        return -1;
    return rowForItem(current.internalPointer());
}

void OutlineView::selectRow(int row)
{
    // A row out of range gives a null item and then an invalid index, so nothing changes.
    void* item = itemAtRow(row);
    const QModelIndex index = indexOfItem(item);
    if (!index.isValid())
        return;
    selectionModel()->setCurrentIndex(index,
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
}

} // namespace AppKit
