#pragma once
// Tables and outlines driven by a data source and a delegate, as Cocoa tables are: the data
// source answers rows (or children of items) and the value per column, takes edited values,
// writes dragged rows and validates and accepts drops; the delegate prepares each cell before
// it draws, may refuse selections, hears of selection changes and gives a contextual menu per
// cell. Each column draws every row through its one data cell. Main thread only.

#include <AppKit/Cell.h>
#include <AppKit/Event.h>
#include <Foundation/IndexSet.h>

#include <QTableView>
#include <QTreeView>

#include <memory>
#include <utility>
#include <vector>

class QMenu;
class QMimeData;

namespace AppKit
{

class TableColumn
{
public:
    explicit TableColumn(QString identifier);
    const QString& identifier() const { return m_identifier; }
    QString title;
    double width = 100;
    // Draws every row of the column; a text cell by default.
    std::shared_ptr<Cell> dataCell;

private:
    QString m_identifier;
};

class TableView;
class OutlineView;

enum DragOperation : unsigned { DragOperationNone = 0, DragOperationCopy = 1, DragOperationMove = 16 };
// Where a drop goes: onto the row, or between rows, above the row (the row count: after the last).
enum TableViewDropOperation : unsigned { TableViewDropOn = 0, TableViewDropAbove = 1 };

// Every method is optional; the defaults answer what a missing method means.
class TableDataSource
{
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfRowsInTableView(TableView*) { return 0; }
    virtual QVariant objectValueForTableColumn(TableView*, TableColumn*, int) { return {}; }
    virtual void setObjectValue(TableView*, const QVariant&, TableColumn*, int) { }
    virtual bool writeRows(TableView*, const std::vector<int>&, QMimeData*) { return false; }
    virtual DragOperation validateDrop(TableView*, const QMimeData*, int, TableViewDropOperation)
    {
        return DragOperationNone;
    }
    virtual bool acceptDrop(TableView*, const QMimeData*, int, TableViewDropOperation) { return false; }
};

class TableDelegate
{
public:
    virtual ~TableDelegate() = default;
    virtual void willDisplayCell(TableView*, Cell&, TableColumn*, int) { }
    // Asked before a click or a key selects the row, and by selectRow.
    virtual bool shouldSelectRow(TableView*, int) { return true; }
    virtual void selectionDidChange(TableView*) { }
    // Null: no menu. The caller owns the menu.
    virtual QMenu* menuForTableColumn(TableView*, TableColumn*, int) { return nullptr; }
    // The tool tip at a point in the table's coordinates; empty: none there.
    virtual QString toolTipAtPoint(TableView*, const QPoint&) { return {}; }
};

class TableView : public QTableView
{
public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    // Not retained.
    void setDataSource(TableDataSource* dataSource);
    TableDataSource* dataSource() const { return m_dataSource; }
    void setDelegate(TableDelegate* delegate) { m_delegate = delegate; }
    TableDelegate* delegate() const { return m_delegate; }

    void addTableColumn(std::shared_ptr<TableColumn> column);
    // The column (by index) that takes the width the others leave, as the table resizes; its
    // TableColumn::width follows. -1 (the default): every column keeps its width.
    void setFillColumn(int column);
    const std::vector<std::shared_ptr<TableColumn>>& tableColumns() const { return m_columns; }
    TableColumn* tableColumnWithIdentifier(const QString& identifier) const;

    void reloadData();
    int numberOfRows() const;
    // -1 without a selection.
    int selectedRow() const;
    // Replaces the selection, or extends it; the delegate may refuse the row.
    void selectRow(int row, bool extend = false);
    // Every selected row, ascending.
    Foundation::IndexSet selectedRowIndexes() const;
    int numberOfSelectedRows() const;
    // Replaces the selection, or extends it, without asking the delegate (a program's choice,
    // not the user's); rows past the end are left out. The last row given becomes the current one.
    void selectRowIndexes(const Foundation::IndexSet& rows, bool extend = false);
    void deselectAll();
    void scrollRowToVisible(int row);
    // Frames and points are in the table's own coordinates (its whole content, scrolled or
    // not); events carry viewport coordinates. Empty outside the table. A cell draws in its frame.
    virtual QRect frameOfCellAtColumn(int column, int row) const;
    // The viewport's top left in the table's coordinates.
    QPoint contentOffset() const { return { horizontalOffset(), verticalOffset() }; }
    // The gap between neighbouring cells, taken out of their frames; none at first.
    QSizeF intercellSpacing() const { return m_intercellSpacing; }
    void setIntercellSpacing(const QSizeF& spacing)
    {
        m_intercellSpacing = spacing;
        viewport()->update();
    }
    // -1 outside the rows or columns.
    int rowAtPoint(const QPoint& point) const;
    int columnAtPoint(const QPoint& point) const;
    // The drop position at a viewport point: the middle half of a row is onto it, its top and
    // bottom quarters and the space below the rows between rows.
    std::pair<int, TableViewDropOperation> dropPositionAtPoint(const QPoint& point) const;
    // Scrolls the row at the rectangle's top into view; lastScrolledRect is the last one asked for.
    void scrollRectToVisible(const QRect& rect);
    QRect lastScrolledRect() const { return m_lastScrolled; }

    // The Cocoa-style handlers that subclasses override; Qt's events arrive here.
    virtual void keyDown(const Event& event);
    virtual void mouseDown(const Event& event);
    // The delegate's menu for the cell under the event's (viewport) point; null below the last row or outside
    // the columns.
    virtual QMenu* menuForEvent(const Event& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // A click or a key that would select a row the delegate refuses selects nothing.
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* event) const override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void dropCurrentPastTheEnd();
    // Gives the header the columns' widths (a reload resets them), the fill column what is left.
    void applyColumnWidths();

    class Model;
    class Painter;
    friend class Model;
    Model* m_model;
    TableDataSource* m_dataSource = nullptr;
    TableDelegate* m_delegate = nullptr;
    std::vector<std::shared_ptr<TableColumn>> m_columns;
    QRect m_lastScrolled;
    QSizeF m_intercellSpacing { 0, 0 };
    QEvent* m_pendingEvent = nullptr;
    int m_fillColumn = -1;
    bool m_resettingModel = false;
};

// Items are opaque pointers that the data source hands out (null is the root).
class OutlineDataSource
{
public:
    virtual ~OutlineDataSource() = default;
    virtual int numberOfChildrenOfItem(OutlineView*, void*) { return 0; }
    virtual void* child(OutlineView*, int, void*) { return nullptr; }
    virtual bool isItemExpandable(OutlineView*, void*) { return false; }
    virtual QVariant objectValueForTableColumn(OutlineView*, TableColumn*, void*) { return {}; }
    virtual void setObjectValue(OutlineView*, const QVariant&, TableColumn*, void*) { }
};

class OutlineDelegate
{
public:
    virtual ~OutlineDelegate() = default;
    virtual void willDisplayCell(OutlineView*, Cell&, TableColumn*, void*) { }
    virtual bool shouldSelectItem(OutlineView*, void*) { return true; }
    virtual void selectionDidChange(OutlineView*) { }
    virtual void itemDidExpand(OutlineView*, void*) { }
    virtual void itemDidCollapse(OutlineView*, void*) { }
};

class OutlineView : public QTreeView
{
public:
    explicit OutlineView(QWidget* parent = nullptr);
    ~OutlineView() override;

    void setDataSource(OutlineDataSource* dataSource);
    OutlineDataSource* dataSource() const { return m_dataSource; }
    void setDelegate(OutlineDelegate* delegate) { m_delegate = delegate; }
    OutlineDelegate* delegate() const { return m_delegate; }
    void addTableColumn(std::shared_ptr<TableColumn> column);
    // The column (by index) that takes the width the others leave, as the table resizes; its
    // TableColumn::width follows. -1 (the default): every column keeps its width.
    void setFillColumn(int column);
    const std::vector<std::shared_ptr<TableColumn>>& tableColumns() const { return m_columns; }

    void reloadData();
    // Rows are the visible lines, top to bottom.
    int numberOfRows() const;
    void* itemAtRow(int row) const;
    int rowForItem(void* item) const;
    void expandItem(void* item);
    void collapseItem(void* item);
    bool isItemExpanded(void* item) const;
    int selectedRow() const;
    void selectRow(int row);

private:
    class Model;
    class Painter;
    friend class Model;
    QModelIndex indexOfItem(void* item) const;
    Model* m_model;
    OutlineDataSource* m_dataSource = nullptr;
    OutlineDelegate* m_delegate = nullptr;
    std::vector<std::shared_ptr<TableColumn>> m_columns;
};

} // namespace AppKit
