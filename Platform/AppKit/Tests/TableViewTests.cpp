// Tables and outlines ask their data source and delegate as Cocoa tables do.

#include <AppKit/TableView.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

using namespace AppKit;

namespace
{
// Sets up tables and outlines over small in-memory sources and checks what they ask, in what
// order, and what they do with the answers. The same object usually serves as data source and
// delegate and records the calls it gets. Selection, menus, drops, tool tips and drawing are
// driven through direct calls, synthetic events or a grab of the widget. The widgets need the
// application object, so each test fetches it before creating any.
QApplication& app()
{
    return lwtest::widgetsApp();
}

// Three named rows that act as both source and delegate. The recorded calls are what the tests
// compare, and a test overrides single methods to change an answer.
struct Rows : TableDataSource, TableDelegate {
    std::vector<QString> names { QStringLiteral("Bass"), QStringLiteral("Drums"), QStringLiteral("Keys") };
    std::vector<int> displayed;
    int selectionChanges = 0;
    // No row has the number -1, so every row may be selected until a test names one.
    int refusedRow = -1;
    std::vector<std::pair<QString, int>> menusAsked;

    int numberOfRowsInTableView(TableView*) override { return static_cast<int>(names.size()); }
    QVariant objectValueForTableColumn(TableView*, TableColumn* column, int row) override
    {
        // Any column other than "name" shows the row number, so a second column needs no data of
        // its own.
        return column->identifier() == QStringLiteral("name") ? QVariant(names[row]) : QVariant(row);
    }
    void setObjectValue(TableView*, const QVariant& value, TableColumn*, int row) override
    {
        names[row] = value.toString();
    }
    void willDisplayCell(TableView*, Cell& cell, TableColumn*, int row) override
    {
        displayed.push_back(row);
        // The cell must already hold its value here, so that the delegate can adjust it before
        // drawing.
        EXPECT_TRUE(cell.objectValue().isValid());
    }
    bool shouldSelectRow(TableView*, int row) override { return row != refusedRow; }
    void selectionDidChange(TableView*) override { ++selectionChanges; }
    QMenu* menuForTableColumn(TableView*, TableColumn* column, int row) override
    {
        menusAsked.emplace_back(column->identifier(), row);
        // Each call makes a new menu that this object does not keep; the test that asks for one
        // takes ownership of it.
        return new QMenu;
    }
};
} // namespace

TEST(TableView, RowsValuesAndEditsGoThroughTheDataSource)
{
    app();
    Rows rows;
    TableView table;
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("index")));
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    table.resize(300, 200);
    EXPECT_EQ(table.numberOfRows(), 3);
    EXPECT_EQ(table.model()->data(table.model()->index(1, 0)).toString(), QStringLiteral("Drums"));
    // An edit through the model has to reach setObjectValue, which changes the source's own list
    // rather than a copy in the table.
    table.model()->setData(table.model()->index(1, 0), QStringLiteral("Perc"), Qt::EditRole);
    EXPECT_EQ(rows.names[1], QStringLiteral("Perc"));

    // Each visible cell is prepared by the delegate before its column's cell draws it.
    table.grab();
    EXPECT_FALSE(rows.displayed.empty());

    table.selectRow(2);
    EXPECT_EQ(table.selectedRow(), 2);
    EXPECT_EQ(rows.selectionChanges, 1);
    rows.refusedRow = 0;
    // The delegate refuses row 0, and the earlier selection of row 2 stays instead of being
    // cleared.
    table.selectRow(0);
    EXPECT_EQ(table.selectedRow(), 2);
}

TEST(TableView, ContextualMenuIsAskedPerCellAndNeverBelowTheLastRow)
{
    app();
    Rows rows;
    TableView table;
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    table.resize(300, 400);
    table.show();
    // The column comes first and the row second, so this is the "Drums" cell.
    const QRect cell = table.frameOfCellAtColumn(0, 1);
    Event click;
    click.type = EventType::RightMouseDown;
    click.locationInWindow = cell.center();
    // The smart pointer deletes the menu that the delegate created for this click.
    std::unique_ptr<QMenu> menu(table.menuForEvent(click));
    EXPECT_NE(menu, nullptr);
    ASSERT_EQ(rows.menusAsked.size(), 1u);
    EXPECT_EQ(rows.menusAsked[0], std::make_pair(QStringLiteral("name"), 1));

    const QRect last = table.frameOfCellAtColumn(0, 2);
    // The table is 400 pixels high so that there is empty space below its three rows; 20 pixels
    // under the last one falls into it.
    click.locationInWindow = QPointF(last.center().x(), last.bottom() + 20);
    EXPECT_EQ(table.menuForEvent(click), nullptr);
    // The count is still 1: the table turned the click down itself, without asking the delegate.
    EXPECT_EQ(rows.menusAsked.size(), 1u);
}

namespace
{
// Remembers the frames it is drawn in.
struct FrameCell : Cell {
    // Frames pile up over all the rows drawn, so a test clears them before each grab.
    std::vector<QRectF> frames;
    void drawWithFrame(QPainter&, const QRectF& frame, QWidget*) override { frames.push_back(frame); }
};
// Moves every cell 5 points right, as a subclass may.
struct MovedCellsTable : TableView {
    QRect frameOfCellAtColumn(int column, int row) const override
    {
        // The qualified call gets the ordinary frame; an unqualified one would call this override
        // again without end.
        return TableView::frameOfCellAtColumn(column, row).translated(5, 0);
    }
};
} // namespace

TEST(TableView, TheIntercellSpacingIsTakenOutOfEachCellAndCellsDrawWhereTheirFrameSays)
{
    app();
    Rows rows;
    MovedCellsTable table;
    auto column = std::make_shared<TableColumn>(QStringLiteral("name"));
    auto cell = std::make_shared<FrameCell>();
    // The column's own cell is replaced before the table draws, so every row of the column reports
    // to this one recorder.
    column->dataCell = cell;
    table.addTableColumn(column);
    table.setDataSource(&rows);
    table.resize(300, 200);
    table.show();
    // The qualified call skips the override and gives the unmoved frame before any spacing is set.
    // It is the base for all cases.
    const QRect whole = table.TableView::frameOfCellAtColumn(0, 1);
    const struct {
        QSizeF spacing;
        // Margins are left, top, right and bottom. An odd spacing puts the larger half on the
        // right: a width of 3 takes 1 from the left and 2 from the right, while a height of 2
        // takes 1 from each side.
        QMargins taken;
    } cases[] = { { { 0, 0 }, {} }, { { 2, 0 }, { 1, 0, 1, 0 } }, { { 3, 2 }, { 1, 1, 2, 1 } } };
    for (const auto& c : cases) {
        table.setIntercellSpacing(c.spacing);
        EXPECT_EQ(whole.marginsRemoved(c.taken).translated(5, 0), table.frameOfCellAtColumn(0, 1))
            << c.spacing.width();
        // Drops the frames of earlier paints, which were drawn with another spacing and could
        // match by accident.
        cell->frames.clear();
        table.grab();
        ASSERT_FALSE(cell->frames.empty());
        // Cell frames are in content coordinates, but drawing happens relative to the visible
        // area, so the scroll offset is taken off before comparing.
        const QRect shown = table.frameOfCellAtColumn(0, 1).translated(-table.contentOffset());
        // The other rows are drawn as well, so the frame is searched for among all those recorded.
        EXPECT_NE(std::find(cell->frames.begin(), cell->frames.end(), QRectF(shown)), cell->frames.end())
            << c.spacing.width();
    }
}

namespace
{
// A two-level tree: "Effects" with two children, and "Sends" without any.
struct Tree : OutlineDataSource, OutlineDelegate {
    std::map<void*, std::vector<void*>> children;
    std::map<void*, QString> names;
    std::vector<void*> expanded;
    // Only the addresses of these integers matter: they serve as the item pointers. The maps hold
    // addresses inside this object, so a copied Tree would still refer to the items of the first.
    int roots[2] {}, kids[2] {};

    Tree()
    {
        // The null item stands for the invisible root, and its children are the top-level rows.
        children[nullptr] = { &roots[0], &roots[1] };
        children[&roots[0]] = { &kids[0], &kids[1] };
        names = { { &roots[0], QStringLiteral("Effects") }, { &roots[1], QStringLiteral("Sends") },
            { &kids[0], QStringLiteral("Delay") }, { &kids[1], QStringLiteral("Reverb") } };
    }
    int numberOfChildrenOfItem(OutlineView*, void* item) override
    {
        // Looking up an item without an entry adds an empty list, so leaves such as "Delay" report
        // 0 children and are not expandable.
        return static_cast<int>(children[item].size());
    }
    void* child(OutlineView*, int index, void* item) override { return children[item][index]; }
    bool isItemExpandable(OutlineView*, void* item) override { return !children[item].empty(); }
    QVariant objectValueForTableColumn(OutlineView*, TableColumn*, void* item) override
    {
        return names[item];
    }
    void itemDidExpand(OutlineView*, void* item) override { expanded.push_back(item); }
};
} // namespace

TEST(OutlineView, ExpandingShowsChildrenAsRows)
{
    app();
    Tree tree;
    OutlineView outline;
    outline.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
    outline.setDataSource(&tree);
    outline.setDelegate(&tree);
    // Only the two roots count while everything is collapsed.
    EXPECT_EQ(outline.numberOfRows(), 2);
    outline.expandItem(&tree.roots[0]);
    EXPECT_TRUE(outline.isItemExpanded(&tree.roots[0]));
    ASSERT_EQ(tree.expanded.size(), 1u);
    // The rows now read Effects, Delay, Reverb, Sends. That puts the second child at row 2 and
    // moves "Sends" from row 1 to row 3.
    EXPECT_EQ(outline.numberOfRows(), 4);
    EXPECT_EQ(outline.itemAtRow(2), &tree.kids[1]);
    EXPECT_EQ(outline.rowForItem(&tree.roots[1]), 3);
    outline.selectRow(2);
    EXPECT_EQ(outline.selectedRow(), 2);
    // The selected row is one of the children being hidden, so collapsing also has to cope with a
    // selection that goes away.
    outline.collapseItem(&tree.roots[0]);
    EXPECT_EQ(outline.numberOfRows(), 2);
}

TEST(TableView, RowIndexesSelectWithoutAskingTheDelegateAndSkipRowsPastTheEnd)
{
    app();
    // The rows in before are selected first, then rows is applied with or without extending. The
    // result is compared as a whole set and by current, the one row that selectedRow reports.
    struct Case {
        Foundation::IndexSet before;
        Foundation::IndexSet rows;
        bool extend;
        std::vector<std::uint32_t> after;
        int current;
    };
    // The current row is the last existing one of the newest request, not the highest selected:
    // {2} extended by {0, 1} selects all three rows but reports 1. An empty request without
    // extending clears the selection and reports -1.
    const Case cases[] = {
        { {}, { 0, 2 }, false, { 0, 2 }, 2 },
        { {}, { 0, 1, 2 }, false, { 0, 1, 2 }, 2 }, // one run of rows
        { { 2 }, { 0, 1 }, true, { 0, 1, 2 }, 1 },
        { { 1 }, { 2 }, false, { 2 }, 2 },
        { { 1 }, { 0 }, true, { 0, 1 }, 0 },
        { { 0 }, { 2, 7 }, true, { 0, 2 }, 2 }, // 7 is past the end
        { { 0, 1 }, {}, false, {}, -1 },
    };
    for (const Case& c : cases) {
        Rows rows;
        // Several cases select row 2 all the same, which shows that this path does not consult
        // shouldSelectRow.
        rows.refusedRow = 2; // the delegate's refusal counts for the user's choices only
        TableView table;
        table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
        table.setDataSource(&rows);
        table.setDelegate(&rows);
        // Uses the default for extending on a new table, so the starting selection is just this
        // set.
        table.selectRowIndexes(c.before);
        table.selectRowIndexes(c.rows, c.extend);
        const Foundation::IndexSet selected = table.selectedRowIndexes();
        EXPECT_EQ(std::vector<std::uint32_t>(selected.begin(), selected.end()), c.after);
        EXPECT_EQ(table.numberOfSelectedRows(), static_cast<int>(c.after.size()));
        EXPECT_EQ(table.selectedRow(), c.current);
    }
}

TEST(TableView, DropsGoOntoTheMiddleOfARowOrBetweenRows)
{
    app();
    struct Drops : Rows {
        // Validation and acceptance write to the same list, so it shows both the positions and how
        // many questions were asked.
        std::vector<std::pair<int, TableViewDropOperation>> asked;
        DragOperation validateDrop(TableView*, const QMimeData*, int row, TableViewDropOperation op) override
        {
            asked.emplace_back(row, op);
            return DragOperationCopy;
        }
        bool acceptDrop(TableView*, const QMimeData*, int row, TableViewDropOperation op) override
        {
            asked.emplace_back(row, op);
            return true;
        }
    } rows;
    // Qt hands drag events only to a drag it runs itself: the test calls the handlers.
    struct DropTable : TableView {
        using TableView::dragMoveEvent;
        using TableView::dropEvent;
    } table;
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
    // The object is set as data source only, so the drop questions reach it in that role, without
    // a delegate.
    table.setDataSource(&rows);
    table.resize(300, 400);
    const QRect first = table.visualRect(table.model()->index(0, 0));
    const QRect last = table.visualRect(table.model()->index(2, 0));
    // A row has to be tall enough for its centre to be clear of the edge zones that mean a drop
    // between rows.
    ASSERT_GT(first.height(), 8);
    const struct {
        QPoint point;
        int row;
        TableViewDropOperation op;
    } cases[] = {
        { QPoint(5, first.top() + 1), 0, TableViewDropAbove },
        { first.center(), 0, TableViewDropOn },
        { QPoint(5, first.bottom()), 1, TableViewDropAbove },
        { last.center(), 2, TableViewDropOn },
        { QPoint(5, last.bottom() + 40), 3, TableViewDropAbove },
    };
    // The lower edge of row 0 counts as above row 1, and the space under the last row as above row
    // 3, which is the row count and so means appending.
    for (const auto& c : cases) {
        EXPECT_EQ(table.dropPositionAtPoint(c.point), std::make_pair(c.row, c.op)) << c.point.y();
        QMimeData data;
        data.setText(QStringLiteral("x"));
        rows.asked.clear();
        QDragMoveEvent move(c.point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The move comes before the drop, as in a real drag: it makes the table ask for
        // validation, and the drop then asks for acceptance.
        table.dragMoveEvent(&move);
        QDropEvent drop(QPointF(c.point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        table.dropEvent(&drop);
        // Two equal entries are expected, one from the move's validation and one from the drop's
        // acceptance, both with the row and operation found for the point.
        EXPECT_EQ(rows.asked, (std::vector<std::pair<int, TableViewDropOperation>>(2, { c.row, c.op })));
    }
}

// A selection change and a drop reach the delegate from the event loop: what it throws is
// reported there and the table goes on.
TEST(TableView, WhatTheDelegateThrowsOnASelectionOrADropEndsAtTheTable)
{
    app();
    struct Throwing : Rows {
        void selectionDidChange(TableView*) override
        {
            // Counted before the throw, so the test can tell that the delegate was called exactly
            // once.
            ++selectionChanges;
            throw Foundation::Exception(Foundation::NSGenericException, QStringLiteral("selection"));
        }
        bool acceptDrop(TableView*, const QMimeData*, int, TableViewDropOperation) override
        {
            throw Foundation::Exception(Foundation::NSGenericException, QStringLiteral("drop"));
        }
    } rows;
    struct DropTable : TableView {
        using TableView::dropEvent;
    } table;
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    QStringList reported;
    // The handler belongs to a shared object and refers to a local list, so it is removed again at
    // the end of the test.
    Foundation::AssertionHandler::currentHandler().setExceptionHandler(
        [&](const Foundation::Exception& e, unsigned) { reported << e.reason(); });

    EXPECT_NO_THROW(table.selectRow(1));
    // The selection was made before the delegate heard of it, and the exception does not undo it.
    EXPECT_EQ(table.selectedRow(), 1);
    EXPECT_EQ(rows.selectionChanges, 1);
    QMimeData data;
    data.setText(QStringLiteral("x"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_NO_THROW(table.dropEvent(&drop));
    // A drop whose handler threw counts as not taken, so the drag's source is not told that it
    // succeeded.
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(reported, (QStringList { QStringLiteral("selection"), QStringLiteral("drop") }));
    Foundation::AssertionHandler::currentHandler().setExceptionHandler({});
}

TEST(TableView, KeysAndClicksAskTheDelegateBeforeTheySelectARow)
{
    app();
    // The action runs on a table with the row in before selected; after is the row expected once
    // the delegate has had its say about refused.
    struct Case {
        const char* name;
        int before;
        std::function<void(TableView&)> act;
        int refused;
        int after;
    };
    // Returns a function that sends the key later, since the table does not exist yet when the
    // cases are written down.
    const auto key = [](Qt::Key k) { return [k](TableView& t) { QTest::keyClick(&t, k); }; };
    const auto click = [](int row) {
        return [row](TableView& t) {
            // The click goes to the viewport, the child widget that receives the mouse in a Qt
            // item view, and visualRect is in its coordinates.
            QTest::mouseClick(
                t.viewport(), Qt::LeftButton, {}, t.visualRect(t.model()->index(row, 0)).center());
        };
    };
    // A refused key press stays put rather than skipping ahead: Up from row 2 with row 1 refused
    // ends on 2, not on 0.
    const Case cases[] = {
        { "down to an allowed row", 0, key(Qt::Key_Down), -1, 1 },
        { "down to a refused row", 0, key(Qt::Key_Down), 1, 0 },
        { "up to a refused row", 2, key(Qt::Key_Up), 1, 2 },
        { "click on an allowed row", 0, click(2), 1, 2 },
        { "click on a refused row", 0, click(2), 2, 0 },
    };
    for (const Case& c : cases) {
        Rows rows;
        TableView table;
        table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
        table.setDataSource(&rows);
        table.setDelegate(&rows);
        table.resize(300, 200);
        table.show();
        table.selectRow(c.before);
        // The refusal is set only after the starting row is selected, so it affects just the
        // action under test.
        rows.refusedRow = c.refused;
        c.act(table);
        // Exactly one row must remain selected, so a refused click may neither clear the old
        // selection nor add to it.
        EXPECT_EQ(table.selectedRowIndexes().count(), 1u) << c.name;
        EXPECT_EQ(table.selectedRow(), c.after) << c.name;
    }
}

TEST(TableView, ToolTipsComeFromTheDelegateByPoint)
{
    app();
    struct Tips : Rows {
        std::vector<QPoint> asked;
        QString toolTipAtPoint(TableView* table, const QPoint& point) override
        {
            asked.push_back(point);
            const int row = table->rowAtPoint(point);
            // A point outside the rows gives a negative row. It has to be caught before the cast,
            // which would turn it into a huge index.
            return row < 0 ? QString() : names[static_cast<std::size_t>(row)];
        }
    } rows;
    TableView table;
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("name")));
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    table.resize(300, 200);
    table.show();
    const QPoint inKeys = table.visualRect(table.model()->index(2, 0)).center();
    // The order matters: the first case brings up a tip, and the second shows that an empty answer
    // takes it away.
    const struct {
        QPoint point;
        QString tip;
    } cases[] = {
        { inKeys, QStringLiteral("Keys") },
        { QPoint(inKeys.x(), inKeys.y() + 60), QString() }, // below the rows
    };
    for (const auto& c : cases) {
        // A help event carries the point twice: the viewport position, which the delegate is asked
        // about, and the screen position.
        QHelpEvent help(QEvent::ToolTip, c.point, table.viewport()->mapToGlobal(c.point));
        QApplication::sendEvent(table.viewport(), &help);
        ASSERT_FALSE(rows.asked.empty());
        EXPECT_EQ(rows.asked.back(), c.point); // the table is not scrolled: its points are the viewport's
        // The hidden state is waited for, up to five seconds, while a tip that should appear is
        // checked at once.
        if (c.tip.isEmpty())
            EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000)); // it fades out
        else
            EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.tip);
    }
}
