// The plain colour panel with pickers: the standard pickers load in order from their folders,
// a replaced bundle lookup is asked for each, the plain legal size keeps to the swatch's rows,
// and a click on the swatch chooses its colour.

#include <AppKit/ColorList.h>
#include <AppKit/ColorPickerPanel.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace AppKit;

namespace
{

// Runs whole colour panels on the test application, which must exist before a panel is made. The
// tests call initWithContentRect before they use the pickers, toolbar, swatch or well. A picker is
// chosen by class name and gets its form from the folder of its bundle, while the swatch passes
// colours to and from the panel. Two things outlive a panel, the replaceable bundle lookup and the
// saved swatch list, so the tests that use them restore the one and delete the other beforehand.
struct PlainPanel : ColorPickerPanel {
};

TEST(ColorPickerPanel, TheStandardPickersLoadInOrderWithTheirFolderForms)
{
    lwtest::widgetsApp();
    PlainPanel panel;
    panel.initWithContentRect(QRectF(0, 0, 240, 420), 0);
    const QStringList expected { ColorPickerWheelClassName, ColorPickerSlidersClassName,
        ColorPickerPageableNameListClassName, ColorPickerUserClassName, ColorPickerCrayonClassName };
    // Fatal on a mismatch, because the loop below indexes the pickers by the positions in the
    // expected list.
    ASSERT_EQ(std::size_t(expected.size()), panel.pickers().size());
    EXPECT_EQ(expected, panel.toolbar()->itemIdentifiers());
    EXPECT_EQ(ColorPickerWheelClassName, panel.toolbar()->selectedItemIdentifier());
    for (int i = 0; i < expected.size(); ++i) {
        ColorPicker& picker = *panel.pickers()[i];
        EXPECT_EQ(expected[i], picker.className());
        panel.selectPicker(picker.className());
        // A form lies in a folder named after its class: the picker directory, then the class name
        // with .colorPicker, then the class name with .ui.
        EXPECT_EQ(QDir(ColorPickerPanel::_appKitPickerDirectory())
                      .filePath(expected[i] + QStringLiteral(".colorPicker/") + expected[i]
                          + QStringLiteral(".ui")),
            picker.formPath());
        EXPECT_EQ(expected[i], panel.toolbar()->selectedItemIdentifier());
    }
}

// The lookup is passed as a plain function and can't capture a local, so the names it is asked for
// go into this static vector. It lasts for the whole process and has to be cleared before use.
std::vector<QString>& lookedUp()
{
    static std::vector<QString> names;
    return names;
}

std::shared_ptr<Foundation::Bundle> recordingLookup(const QString& className)
{
    lookedUp().push_back(className);
    // Null plays a class without a bundle, which must leave the picker with an empty form path.
    return nullptr;
}

TEST(ColorPickerPanel, EachPickerAsksTheReplaceableLookupForItsBundle)
{
    lwtest::widgetsApp();
    // The setter returns the lookup it replaces. It is kept so that the last line can put it back
    // for later tests and, by the same return value, check that the recording one was in force.
    const auto previous = ColorPickerPanel::setBundleForClassPresentInAppKitLookup(&recordingLookup);
    lookedUp().clear();
    {
        PlainPanel panel;
        panel.initWithContentRect(QRectF(0, 0, 240, 420), 0);
        // All five pickers ask during initialisation, before one is selected by hand.
        EXPECT_EQ(5u, lookedUp().size());
        for (const auto& picker : panel.pickers()) {
            EXPECT_EQ(nullptr, picker->bundle());
            panel.selectPicker(picker->className());
            EXPECT_TRUE(picker->formPath().isEmpty()) << "no bundle, no form";
        }
    }
    EXPECT_EQ(&recordingLookup, ColorPickerPanel::setBundleForClassPresentInAppKitLookup(previous));
}

TEST(ColorPickerPanel, ThePlainLegalSizeKeepsWholeSwatchRows)
{
    lwtest::widgetsApp();
    PlainPanel panel;
    panel.initWithContentRect(QRectF(0, 0, 240, 420), 0);
    panel.setMinSize(QSizeF(200, 250));
    // With false the size passes unchanged, even though its height of 200 is below the minimum of
    // 250.
    EXPECT_EQ(QSizeF(300, 200), panel._newLegalSizeFromSize(QSizeF(300, 200), false, 0));
    // 170 fixed points, then rows of 13 after a 2-point edge.
    EXPECT_EQ(QSizeF(300, 250), panel._newLegalSizeFromSize(QSizeF(300, 200), true, 0));
    // 265 less 172 leaves 93, which is seven rows of 13 with 2 over, so the height drops to 172 +
    // 91 = 263. In the case above, 200 is first raised to the minimum of 250, already 172 + 6 *
    // 13.
    EXPECT_EQ(QSizeF(300, 263), panel._newLegalSizeFromSize(QSizeF(300, 265), true, 0));
}

TEST(ColorPickerPanel, ASwatchClickChoosesItsColour)
{
    lwtest::widgetsApp();
    PlainPanel panel;
    panel.initWithContentRect(QRectF(0, 0, 240, 420), 0);
    panel.swatch()->colors()[1] = QColor(10, 20, 30);
    QColor sent;
    panel.setAction([&](const QColor& c) { sent = c; });
    panel.orderFront();
    // The click is aimed at a point in the swatch, so the panel must be shown and its pending
    // events handled first. At y = 21 the row is (21 - 2) / 13 = 1.
    QApplication::processEvents();
    // Cell 1: column 0, the second row from the top.
    QTest::mouseClick(panel.swatch(), Qt::LeftButton, {}, QPoint(8, 21));
    EXPECT_EQ(QColor(10, 20, 30), sent);
    EXPECT_EQ(QColor(10, 20, 30), panel.well()->color());
    panel.orderOut();
}

TEST(ColorPickerPanel, AShiftClickKeepsThePanelColourInTheSwatchForTheNextPanel)
{
    lwtest::widgetsApp();
    // A list left by an earlier run would fill other cells and add keys to the saved list checked
    // below.
    QFile::remove(ColorList::pathForName(ColorPickerPanel::SwatchColorListName));
    {
        PlainPanel panel;
        panel.initWithContentRect(QRectF(0, 0, 240, 420), 0);
        panel.orderFront();
        QApplication::processEvents();
        // With Shift the colour goes the other way: the panel's own colour is stored in the
        // clicked cell.
        panel.setColor(QColor(200, 100, 0));
        // Cell 11: column 1, the second row from the top.
        QTest::mouseClick(panel.swatch(), Qt::LeftButton, Qt::ShiftModifier, QPoint(21, 21));
        EXPECT_EQ(QColor(200, 100, 0), panel.swatch()->colors()[11]);
        QString error;
        // The swatch has 30 cells, 0 to 29, so 30 is the first index refused, with a reason in the
        // error.
        EXPECT_FALSE(panel.setSwatchColor(30, Qt::red, &error));
        EXPECT_FALSE(error.isEmpty());
        panel.orderOut();
    }
    const auto saved = ColorList::colorListNamed(ColorPickerPanel::SwatchColorListName);
    ASSERT_TRUE(saved);
    // Only the cell that was set is saved, under its index as the key.
    EXPECT_EQ(QStringList { QStringLiteral("11") }, saved->allKeys());

    PlainPanel next;
    next.initWithContentRect(QRectF(0, 0, 240, 420), 0);
    // Cells are numbered down the columns, ten to each, so column 1, row 1 is 1 * 10 + 1 = 11. Its
    // neighbour 10 was never saved and stays white.
    ASSERT_EQ(30u, next.swatch()->colors().size());
    EXPECT_EQ(QColor(200, 100, 0), next.swatch()->colors()[11]);
    EXPECT_EQ(QColor(Qt::white), next.swatch()->colors()[10]);
}

} // namespace
