// The font panel's split view (a 16-point divider whose grabber goes in the mini mode without a
// preview) and its lists, which take only the left button.

#include "DEZedFontPanelViews.h"

#include "WidgetsTestApp.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitterHandle>
#include <QTest>

namespace
{

// Exercises the font panel's split view, table view and preview background through returned
// values, counters and grabbed pixels. Modes and Panel answer the questions that the views put to
// their panel, while Rows and ShownList supply a visible list to click and type in. A test changes
// these answers between calls and then looks at what the view does with them. The application
// object has to exist before the first widget, so each test begins with lwtest::widgetsApp(),
// directly or through ShownList.
struct Modes : DEZedFontPanelModes {
    bool mini = false, preview = true;
    bool _inMiniMode() const override { return mini; }
    bool _inPreview() const override { return preview; }
};

TEST(FontPanelViews, TheSplitViewsDividerIs16AndLosesItsGrabberInTheMiniModeWithoutPreview)
{
    lwtest::widgetsApp();
    DEZedFontPanelSplitView split;
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    EXPECT_EQ(16, split.handleWidth());
    const struct {
        bool mini, preview, grabber;
    } cases[]
        = { { false, true, true }, { false, false, true }, { true, true, true }, { true, false, false } };
    Modes modes;
    split.setPanel(&modes);
    // The flags change after setPanel, so the split view has to read them at the time of the call.
    // Of the four pairs, only mini without preview gives a null image.
    for (const auto& c : cases) {
        modes.mini = c.mini;
        modes.preview = c.preview;
        EXPECT_EQ(c.grabber, !split._grabberImage().isNull()) << c.mini << c.preview;
    }
}

TEST(FontPanelViews, TheListsBelowThePreviewStandOnTheWindowsBackground)
{
    lwtest::widgetsApp();
    DEZedFontPanelSplitView split;
    // Red marks what the split view leaves unpainted. The automatic fill is needed for the red to
    // reach the grabbed image.
    QPalette red = split.palette();
    red.setColor(QPalette::Window, Qt::red);
    split.setPalette(red);
    split.setAutoFillBackground(true);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(60, 100);
    // 30 + 16 for the divider + 54 makes the height of 100. The divider covers y 30 to 45, so y 10
    // lies in the upper part and y 80 in the lower.
    split.setSizes({ 30, 54 });
    const QImage drawn = split.grab().toImage();
    EXPECT_EQ(QColor(Qt::red).rgb(), drawn.pixelColor(30, 10).rgb()) << "the preview's part is left alone";
    EXPECT_EQ(DEZedColor::windowBackgroundColor().rgb(), drawn.pixelColor(30, 80).rgb());
}

struct Rows : AppKit::TableDataSource {
    int numberOfRowsInTableView(AppKit::TableView*) override { return 3; }
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row) override
    {
        return row;
    }
};

// A shown list of three rows in one column.
struct ShownList {
    QApplication& app = lwtest::widgetsApp(); // before the list
    // Declared before the list, so it is destroyed after it and the pointer given to setDataSource
    // stays valid for the list's whole life.
    Rows rows;
    DEZedFontPanelTableView list;
    ShownList()
    {
        list.addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("family")));
        list.setDataSource(&rows);
        list.resize(200, 120);
        list.show();
    }
};

TEST(FontPanelViews, AListTakesOnlyTheLeftButton)
{
    ShownList shown;
    DEZedFontPanelTableView& list = shown.list;
    // visualRect answers in viewport coordinates, which is why the mouse events go to the viewport
    // and not to the list itself.
    const QPoint secondRow = list.visualRect(list.model()->index(1, 0)).center();
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, secondRow);
    QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, secondRow);
    EXPECT_EQ(-1, list.selectedRow()) << "a right click selects nothing";
    // The same point with the left button does select, which shows that the -1 above comes from
    // the button and not from a missed row.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, secondRow);
    EXPECT_EQ(1, list.selectedRow());
}

TEST(FontPanelViews, AKeyThatMovesTheSelectionSendsTheListsAction)
{
    ShownList shown;
    DEZedFontPanelTableView& list = shown.list;
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down); // no action yet
    int sent = 0;
    list.setAction([&](DEZedFontPanelTableView& sender) {
        EXPECT_EQ(&list, &sender);
        ++sent;
    });
    // Selecting by code must send nothing: the first key below is expected to bring the count to
    // 1, not 2.
    list.selectRow(1);
    const struct {
        Qt::Key key;
        int row, sent;
    } keys[]
        = { { Qt::Key_Down, 2, 1 }, { Qt::Key_Down, 2, 1 }, { Qt::Key_Up, 1, 2 }, { Qt::Key_Space, 1, 2 } };
    // From row 1, Down moves to row 2 and sends once. A second Down on the last row changes
    // neither, Up returns to row 1 and sends again, and Space leaves both as they are.
    for (const auto& k : keys) {
        QTest::keyClick(&list, k.key);
        EXPECT_EQ(k.row, list.selectedRow()) << int(k.key);
        EXPECT_EQ(k.sent, sent) << int(k.key);
    }
}

// A panel that lets the lists edit, moves their cells and offers an operation mask.
struct Panel : DEZedFontPanelTableViewDelegate {
    bool editable = false;
    int editAsked = 0;
    bool tableViewShouldEditTableColumn(
        DEZedFontPanelTableView&, AppKit::TableColumn* column, int row) override
    {
        // The question is expected without a column and for row 0, the row that the clicks below
        // hit.
        EXPECT_EQ(nullptr, column);
        EXPECT_EQ(0, row);
        ++editAsked;
        return editable;
    }
    unsigned draggingSourceOperationMaskForTableView(DEZedFontPanelTableView&) override { return 33; }
    QRect tableViewFrameOfCellAtColumn(DEZedFontPanelTableView&, int, int row, const QRect& original) override
    {
        // Moves only the left edge of row 1, so that cell also becomes 4 narrower. Other rows keep
        // the frame they came with.
        return row == 1 ? original.adjusted(4, 0, 0, 0) : original;
    }
};

TEST(FontPanelViews, AListAsksItsPanelBeforeADoubleClickEditsAndForItsCellsAndDragOperations)
{
    ShownList shown;
    DEZedFontPanelTableView& list = shown.list;
    // Taken before a panel is set, so this is the list's own frame to compare with.
    const QRect plain = list.frameOfCellAtColumn(0, 1);
    EXPECT_EQ(0u, list.draggingSourceOperationMaskForLocal(false)) << "no panel: no drag";
    Panel panel;
    list.setPanelDelegate(&panel);
    EXPECT_EQ(plain.adjusted(4, 0, 0, 0), list.frameOfCellAtColumn(0, 1));
    // The panel's mask comes through unchanged, whichever way the local flag stands.
    EXPECT_EQ(33u, list.draggingSourceOperationMaskForLocal(true));
    EXPECT_EQ(33u, list.draggingSourceOperationMaskForLocal(false));

    const QPoint firstRow = list.visualRect(list.model()->index(0, 0)).center();
    const struct {
        bool editable;
        bool doubleClick;
        int asked;
        bool keyAfter;
    } clicks[] = { { true, false, 0, false }, { false, true, 1, false }, { true, true, 1, true } };
    // A single click asks nothing, a refused double click asks once and leaves the window
    // inactive, and an allowed one asks once and activates it.
    for (const auto& c : clicks) {
        // Another window takes the activation before each click, so an active list afterwards is
        // the click's doing and not left from the case before.
        QWidget other;
        other.show();
        other.activateWindow();
        QApplication::setActiveWindow(&other);
        panel.editable = c.editable;
        panel.editAsked = 0;
        if (c.doubleClick)
            QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, firstRow);
        else
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, firstRow);
        EXPECT_EQ(c.asked, panel.editAsked) << c.editable << c.doubleClick;
        QApplication::processEvents(); // the window system makes a window key in its own time
        EXPECT_EQ(c.keyAfter, list.isActiveWindow()) << c.editable << c.doubleClick;
    }
    EXPECT_TRUE(list.acceptsFirstMouse());
    EXPECT_FALSE(list.shouldDelayWindowOrderingForEvent());
    EXPECT_TRUE(list._wantsUserCancelledOperation());
}

TEST(FontPanelViews, ThePreviewBackgroundEndsInTheSeparatorThenTheDarkerOuterLine)
{
    lwtest::widgetsApp();
    // The look outlasts this test, so it is put back at the end for the tests that follow.
    const DEZedLook before = Tessakit::currentLook();
    for (const DEZedLook look : { DEZedDefaultLook, DEZedGrayLook }) {
        SCOPED_TRACE(int(look));
        Tessakit::changeToLook(look);
        DEZedFontPanelPreviewBackground box;
        box.resize(40, 20);
        const QImage drawn = box.grab().toImage();
        // On a scaled screen the grab would have more rows than the box, and the fixed pixel
        // positions below would miss their lines.
        ASSERT_EQ(20, drawn.height());
        EXPECT_EQ(DEZedColor::controlBackgroundColor().rgb(), drawn.pixelColor(20, 0).rgb());
        EXPECT_EQ(DEZedColor::controlBackgroundColor().rgb(), drawn.pixelColor(20, 17).rgb());
        EXPECT_EQ(DEZedColor::separatorColor().rgb(), drawn.pixelColor(0, 18).rgb());
        EXPECT_EQ(DEZedColor::fontPanelOuterSeparatorColor().rgb(), drawn.pixelColor(39, 19).rgb());
        EXPECT_EQ(QMargins(2, 2, 2, 2), box.contentsMargins());
    }
    Tessakit::changeToLook(before);
}

} // namespace
