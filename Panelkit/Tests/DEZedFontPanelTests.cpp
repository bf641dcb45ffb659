// The font panel's own parts: its one record of extra state, the sizes sheet it runs over itself,
// and the add and remove collection control that shows the theme's glyphs and tells the panel
// which was pressed.

#include "DEZedFontPanel.h"

#include <AppKit/FontCollection.h>

#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedNamedSystemColor.h>
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontDialog>
#include <QPushButton>
#include <QTest>

namespace
{

QImage shown(const QIcon& icon)
{
    return icon.pixmap(11, 11).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class FontPanelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    void SetUp() override { QDir(AppKit::FontCollections::collectionDirectory()).removeRecursively(); }
};

TEST_F(FontPanelTest, TheSizesSheetRunsOverThePanelAndEndsOnlyThroughItsEnd)
{
    EXPECT_EQ(&DEZedFontPanel::_subclassData(), &DEZedFontPanel::_subclassData());
    DEZedFontPanel panel;
    panel.runSizesSheet(); // no sheet yet: nothing
    auto* sheet = new DEZedPanel;
    panel.setSizesSheet(sheet);
    EXPECT_EQ(sheet, DEZedFontPanel::_subclassData().sizesSheet());
    panel.runSizesSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(panel.dialog(), sheet->parentWidget());
    EXPECT_EQ(Qt::WindowModal, sheet->windowModality());
    panel.endSheet();
    EXPECT_TRUE(sheet->isVisible());
    panel._sheetDidEnd(sheet);
    EXPECT_FALSE(sheet->isVisible());
    // The record does not keep the sheet: once it goes with the panel's window, nothing runs.
    delete sheet;
    EXPECT_EQ(nullptr, DEZedFontPanel::_subclassData().sizesSheet());
    panel.runSizesSheet();
}

TEST_F(FontPanelTest, TheCollectionButtonsShowTheGlyphsAndAddOrRemoveByTheSegmentPressed)
{
    DEZedFontPanel panel;
    DEZedSegmentedControl control;
    control.setSegmentCount(2);
    control.setWidth(20, 0);
    control.setWidth(20, 1);
    control.resize(40, 20);
    panel.setupCollectionButtons(control);
    EXPECT_EQ(&control, DEZedFontPanel::_subclassData().collectionButtons());
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_plusIconFacet()->imageForState(0)))),
        shown(control.imageForSegment(0)));
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_minusIconFacet()->imageForState(0)))),
        shown(control.imageForSegment(1)));
    EXPECT_NE(shown(control.imageForSegment(0)), shown(control.imageForSegment(1)));

    const struct {
        const char* what;
        int x;
        int tag;
        QString current;
    } presses[] = {
        { "add", 5, 1, QStringLiteral("New Collection") },
        { "add again", 15, 1, QStringLiteral("New Collection 2") },
        { "remove the shown one", 25, 0, AppKit::AllFontsCollectionName },
        { "remove All Fonts: nothing", 35, 0, AppKit::AllFontsCollectionName },
    };
    for (const auto& p : presses) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(p.x, 10));
        EXPECT_EQ(p.tag, control.tag()) << p.what;
        EXPECT_EQ(p.current, panel._currentCollectionName()) << p.what;
    }
    EXPECT_EQ((QStringList { AppKit::AllFontsCollectionName, QStringLiteral("New Collection") }),
        AppKit::FontCollections::collectionNames());
}

TEST_F(FontPanelTest, TheSizeListButtonsShowPlusAndMinus)
{
    QPushButton add, remove;
    DEZedFontPanel::setAddToSizeListButtonImage(add);
    DEZedFontPanel::setRemoveFromSizeListButtonImage(remove);
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_plusIconFacet()->imageForState(0)))), shown(add.icon()));
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_minusIconFacet()->imageForState(0)))), shown(remove.icon()));
}

TEST_F(FontPanelTest, ANamedSystemTextColourIsLeftOutOfTheSelectionsAttributes)
{
    DEZedFontPanel panel;
    const QVariant named = QVariant::fromValue(DEZedNamedSystemColor(QStringLiteral("controlTextColor"), Qt::black));
    const QVariant plain = QColor(200, 10, 10);
    const QVariant paper = QColor(Qt::yellow);
    const struct {
        const char* what;
        QVariantMap given, kept;
    } cases[] = {
        { "named text colour", { { "NSColor", named }, { "NSBackgroundColor", paper } }, { { "NSBackgroundColor", paper } } },
        { "plain text colour", { { "NSColor", plain }, { "NSBackgroundColor", paper } },
            { { "NSColor", plain }, { "NSBackgroundColor", paper } } },
        { "named paper colour stays", { { "NSBackgroundColor", named } }, { { "NSBackgroundColor", named } } },
        { "no colours", {}, {} },
    };
    for (const auto& c : cases) {
        panel._setAttributes(c.given, true);
        EXPECT_EQ(c.kept, panel._selectionAttributes()) << c.what;
        EXPECT_TRUE(panel.isMultiple()) << c.what;
    }
}

} // namespace
