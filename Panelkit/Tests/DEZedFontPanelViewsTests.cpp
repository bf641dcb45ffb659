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
    } cases[] = { { false, true, true }, { false, false, true }, { true, true, true }, { true, false, false } };
    Modes modes;
    split.setPanel(&modes);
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
    QPalette red = split.palette();
    red.setColor(QPalette::Window, Qt::red);
    split.setPalette(red);
    split.setAutoFillBackground(true);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(60, 100);
    split.setSizes({ 30, 54 });
    const QImage drawn = split.grab().toImage();
    EXPECT_EQ(QColor(Qt::red).rgb(), drawn.pixelColor(30, 10).rgb()) << "the preview's part is left alone";
    EXPECT_EQ(DEZedColor::windowBackgroundColor().rgb(), drawn.pixelColor(30, 80).rgb());
}

struct Rows : AppKit::TableDataSource {
    int numberOfRowsInTableView(AppKit::TableView*) override { return 3; }
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row) override { return row; }
};

// A shown list of three rows in one column.
struct ShownList {
    QApplication& app = lwtest::widgetsApp(); // before the list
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
    const QPoint secondRow = list.visualRect(list.model()->index(1, 0)).center();
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, secondRow);
    QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, secondRow);
    EXPECT_EQ(-1, list.selectedRow()) << "a right click selects nothing";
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
    list.selectRow(1);
    const struct {
        Qt::Key key;
        int row, sent;
    } keys[] = { { Qt::Key_Down, 2, 1 }, { Qt::Key_Down, 2, 1 }, { Qt::Key_Up, 1, 2 }, { Qt::Key_Space, 1, 2 } };
    for (const auto& k : keys) {
        QTest::keyClick(&list, k.key);
        EXPECT_EQ(k.row, list.selectedRow()) << int(k.key);
        EXPECT_EQ(k.sent, sent) << int(k.key);
    }
}

TEST(FontPanelViews, ThePreviewBackgroundEndsInTheSeparatorThenTheDarkerOuterLine)
{
    lwtest::widgetsApp();
    const DEZedLook before = Tessakit::currentLook();
    for (const DEZedLook look : { DEZedDefaultLook, DEZedGrayLook }) {
        SCOPED_TRACE(int(look));
        Tessakit::changeToLook(look);
        DEZedFontPanelPreviewBackground box;
        box.resize(40, 20);
        const QImage drawn = box.grab().toImage();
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
