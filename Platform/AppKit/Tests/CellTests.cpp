// Cells keep their state in copies, send their action to their target, and text cells edit
// through the view's field editor; tables hand dragged rows to their data source.

#include <AppKit/AppKit.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

using namespace AppKit;

namespace
{
// Drives cells and tables without a user: mouse events are built by hand, the field editor's
// signal is emitted directly, and the table model is asked for drag data as Qt would ask. A cell
// passes its action to a target, a text cell borrows the window's one line editor and takes the
// value back when editing finishes, and a table lets its data source fill in the dragged rows.
QApplication& app()
{
    return lwtest::widgetsApp();
}

// Records each action with its sender, so a test can tell which cell sent it and how often.
struct Target : ActionTarget {
    std::vector<std::pair<QString, void*>> received;
    void performAction(const QString& selector, void* sender) override
    {
        received.emplace_back(selector, sender);
    }
};
} // namespace

TEST(Cell, CopiesKeepStateAndClicksSendTheAction)
{
    Target target;
    auto cell = std::make_shared<TextFieldCell>(QVariant(2.5));
    cell->setTarget(&target);
    cell->setAction(QStringLiteral("changeGain:"));
    cell->setEditable(true);
    cell->setAlignment(Qt::AlignRight);
    // copy() returns the base type, so the cast succeeds only if the copy is still a text field
    // cell.
    auto copy = std::dynamic_pointer_cast<TextFieldCell>(cell->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->doubleValue(), 2.5);
    EXPECT_EQ(copy->intValue(), 2);
    EXPECT_TRUE(copy->isEditable());
    EXPECT_EQ(copy->alignment(), Qt::AlignRight);
    // The copy points at the same target object; the target is not duplicated with the cell.
    EXPECT_EQ(copy->target(), &target);

    Event down;
    down.type = EventType::LeftMouseDown;
    // One press is enough to send the action, and no view is needed. The sender must be the copy,
    // not the cell it came from.
    EXPECT_TRUE(copy->trackMouse(down, QRectF(0, 0, 10, 10), nullptr, true));
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(
        target.received[0], std::make_pair(QStringLiteral("changeGain:"), static_cast<void*>(copy.get())));
    copy->setEnabled(false);
    EXPECT_FALSE(copy->trackMouse(down, QRectF(0, 0, 10, 10), nullptr, true));
    // The count is still 1, so the disabled cell sent nothing.
    EXPECT_EQ(target.received.size(), 1u);
    EXPECT_FALSE(Cell().sendAction()); // no target
}

TEST(TextFieldCell, EditsThroughTheFieldEditorAndItsFormatter)
{
    app();
    QWidget view;
    view.resize(200, 40);
    view.show();
    auto formatter = std::make_shared<NumberFormatter>();
    formatter->setFormat(QStringLiteral("0.0"));
    // Set explicitly so that "1.5" and "7.25" read the same under any system locale.
    formatter->setDecimalSeparator(QStringLiteral("."));
    formatter->setMinimum(0);
    formatter->setMaximum(10);
    auto cell = std::make_shared<TextFieldCell>(QVariant(1.5));
    cell->setFormatter(formatter);
    EXPECT_EQ(cell->stringValue(), QStringLiteral("1.5"));

    QLineEdit* editor = fieldEditorForView(&view);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(fieldEditorForView(&view), editor); // one per window
    cell->editWithFrame(QRectF(10, 5, 100, 20), &view, editor, Event {});
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->geometry(), QRect(10, 5, 100, 20));
    EXPECT_EQ(editor->text(), QStringLiteral("1.5"));
    editor->setText(QStringLiteral("7.25"));
    // setText does not emit this signal, so the test emits it to commit the text. The value stays
    // 7.25 although the format shows one decimal.
    emit editor->editingFinished();
    EXPECT_DOUBLE_EQ(cell->doubleValue(), 7.25);
    editor->setText(QStringLiteral("12"));
    emit editor->editingFinished(); // above the maximum: the value stays
    EXPECT_DOUBLE_EQ(cell->doubleValue(), 7.25);
}

namespace
{
// Keeps the rows it was handed and stores their count as the drag data. Returning false for an
// empty list tells the table there is nothing to drag.
struct DraggedRows : TableDataSource {
    std::vector<int> written;
    int numberOfRowsInTableView(TableView*) override { return 4; }
    QVariant objectValueForTableColumn(TableView*, TableColumn*, int row) override { return row; }
    bool writeRows(TableView*, const std::vector<int>& rows, QMimeData* data) override
    {
        written = rows;
        data->setData(
            QStringLiteral("application/x-rows"), QByteArray::number(static_cast<int>(rows.size())));
        return !rows.empty();
    }
};
} // namespace

TEST(TableView, DraggedRowsAreWrittenByTheDataSource)
{
    app();
    DraggedRows rows;
    TableView table;
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("n")));
    table.addTableColumn(std::make_shared<TableColumn>(QStringLiteral("m")));
    table.setDataSource(&rows);
    auto* model = table.model();
    // Three cells from two rows, out of order and with row 1 twice. The source must get each row
    // once, in ascending order: { 1, 3 }, so the count is "2". The caller owns the returned data.
    std::unique_ptr<QMimeData> data(
        model->mimeData({ model->index(3, 0), model->index(1, 1), model->index(1, 0) }));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(rows.written, (std::vector<int> { 1, 3 }));
    EXPECT_EQ(data->data(QStringLiteral("application/x-rows")), QByteArray("2"));
    EXPECT_EQ(model->mimeData({}), nullptr);
}
