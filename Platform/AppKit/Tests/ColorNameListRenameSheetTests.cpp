// The name list's rename sheet: the selected colour's name as typed, trimmed, or the reason it
// cannot be taken with the sheet left up; Cancel leaves the name alone.

#include <AppKit/ColorNameList.h>
#include <AppKit/ColorNameListRenameSheet.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using AppKit::ColorNameList;
using AppKit::ColorNameListRenameSheet;

namespace
{

// Works the rename sheet as a user would: select a colour, open the sheet, type, then click or
// press Return. The sheet reads the selected name from the list when it opens and writes the new
// one back only when it is accepted. Each test gets a fresh list of Red, Blue and Green at 0, 1
// and 2, and the list's change callback collects the keys it reports, so a test can see whether a
// rename really happened.
class ColourRenameSheetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    void SetUp() override
    {
        list.setColors({ { QStringLiteral("Red"), Qt::red }, { QStringLiteral("Blue"), Qt::blue },
            { QStringLiteral("Green"), Qt::green } });
        list.didChangeValueForKey = [this](const QString& key) { told << key; };
        host.resize(300, 200);
        host.show();
    }
    ColorNameList list;
    QStringList told;
    QWidget host;
};

TEST_F(ColourRenameSheetTest, RenameTakesTheTrimmedNameOrSaysWhyNotAndStaysUp)
{
    // Each row types a name over Red. Surrounding spaces are cut, so "  Moss " gives Moss and
    // three spaces count as empty. Another colour's name is refused, but the colour's own name is
    // accepted and simply closes the sheet.
    const struct {
        const char* typed;
        const char* nameAfter;
        bool staysUp;
        const char* error;
    } cases[] = {
        { "  Moss ", "Moss", false, "" }, { "", "Red", true, "needs a name" },
        { "   ", "Red", true, "needs a name" }, { "Blue", "Red", true, "already named \u201cBlue\u201d" },
        { "Red", "Red", false, "" }, // its own name: nothing to change
    };
    for (const auto& c : cases) {
        list.setSelectedIndex(0);
        // The first row leaves this colour named Moss, so the name is put back before each round.
        list.setSelectedName(QStringLiteral("Red"));
        // Cleared after the reset above, so that only changes made by the sheet are counted.
        told.clear();
        ColorNameListRenameSheet sheet(list, nullptr);
        ASSERT_TRUE(sheet.beginSheet(&host)) << c.typed;
        EXPECT_EQ(QStringLiteral("Red"), sheet.nameField()->text());
        // With everything selected, the first key typed replaces the old name.
        EXPECT_EQ(QStringLiteral("Red"), sheet.nameField()->selectedText()) << "the whole name is selected";
        EXPECT_EQ(host.window(), sheet.panel()->parentWidget()) << "a sheet of the picker's window";
        sheet.nameField()->setText(QString::fromUtf8(c.typed));
        QTest::mouseClick(sheet.renameButton(), Qt::LeftButton);
        EXPECT_EQ(QString::fromUtf8(c.nameAfter), list.nameAtIndex(0, false)) << c.typed;
        EXPECT_EQ(c.staysUp, sheet.isSheetUp()) << c.typed;
        // isVisibleTo asks whether the label would show if the panel did, so the answer does not
        // depend on the panel being on screen after the sheet has closed.
        EXPECT_EQ(c.staysUp, sheet.errorLabel()->isVisibleTo(sheet.panel())) << c.typed;
        if (c.staysUp) {
            EXPECT_TRUE(sheet.errorLabel()->text().contains(QString::fromUtf8(c.error))) << c.typed;
            EXPECT_EQ(QString::fromUtf8(c.typed), sheet.nameField()->text()) << "what was typed is kept";
        }
        // Only the row that really changes the name may report, and exactly once. Refused names
        // and the unchanged one report nothing.
        EXPECT_EQ(QString::fromUtf8(c.nameAfter) != QLatin1String("Red")
                ? QStringList { QStringLiteral("colors") }
                : QStringList {},
            told)
            << c.typed;
    }
}

TEST_F(ColourRenameSheetTest, CancelLeavesTheNameReturnRenamesAndNoSelectionShowsNoSheet)
{
    ColorNameListRenameSheet sheet(list, nullptr);
    EXPECT_FALSE(sheet.beginSheet(&host)) << "nothing selected";
    // No panel is built when a sheet is refused for lack of a selection.
    EXPECT_EQ(nullptr, sheet.panel());

    list.setSelectedIndex(2);
    ASSERT_TRUE(sheet.beginSheet(&host));
    // A second request while the sheet is up is turned down instead of opening another panel.
    EXPECT_FALSE(sheet.beginSheet(&host)) << "already up";
    sheet.nameField()->setText(QStringLiteral("Lime"));
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isSheetUp());
    // The panel still exists after Cancel and is only hidden.
    EXPECT_FALSE(sheet.panel()->isVisible());

    EXPECT_EQ(QStringLiteral("Green"), list.nameAtIndex(2, false));

    // Return in the field renames; a new sheet starts from the name again.
    ASSERT_TRUE(sheet.beginSheet(&host));
    // The "Lime" typed before Cancel is not carried over; the field is filled from the list each
    // time.
    EXPECT_EQ(QStringLiteral("Green"), sheet.nameField()->text());
    sheet.nameField()->setText(QStringLiteral("Lime"));
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet.isSheetUp());
    EXPECT_EQ(QStringLiteral("Lime"), list.nameAtIndex(2, false));
    // Only the presence of this key is checked, because told also holds whatever the selection
    // change above reported.
    EXPECT_TRUE(told.contains(QStringLiteral("colors")));
}

} // namespace
