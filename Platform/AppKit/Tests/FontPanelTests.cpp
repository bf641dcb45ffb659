// The plain font panel: its lists choose a font and tell the program, the program's own font
// changes nothing it hears of; the action menu's preview command opens and closes the preview; a
// double click renames a user collection and a name that cannot be taken is refused.

#include <AppKit/FontCollection.h>
#include <AppKit/FontPanel.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>

#include <vector>

using namespace AppKit;

namespace
{

// A panel of the plain class that notes what the preview command asks for.
class Panel : public FontPanel
{
public:
    // Notes the request and then passes it on, so a case can check both what was asked and what
    // the panel did. Without the call to the base class the preview would not change.
    void togglePreview(bool open) override
    {
        toggles.push_back(open);
        FontPanel::togglePreview(open);
    }
    std::vector<bool> toggles;
};

class FontPanelTest : public ::testing::Test
{
protected:
    // Runs before the first fixture, and with it the first Panel member, is constructed; Qt needs
    // the application object by then.
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    // The panel member already exists when this runs, since a fixture is constructed before SetUp.
    // The cases ask for its window later, through find(), once the directory is empty.
    void SetUp() override { QDir(FontCollections::collectionDirectory()).removeRecursively(); }
    // Looks a widget up by its object name under the panel's window. A missing one records a
    // failure and gives null without ending the case, because a function that returns a value
    // cannot use ASSERT; callers must check the pointer before they use it.
    template <class View> View* find(const char* name)
    {
        QWidget* window = panel.panelWindow();
        View* view = window ? window->findChild<View*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(view, nullptr) << name;
        return view;
    }
    static QStringList texts(const QListWidget& list)
    {
        QStringList names;
        for (int row = 0; row < list.count(); ++row)
            names << list.item(row)->text();
        return names;
    }
    // Making the item current from code emits the list's change signals as a click would, so the
    // panel takes it for the user's choice. Choosing the row that is already current emits
    // nothing. A failed ASSERT leaves this helper but not the case that called it.
    static void choose(QListWidget& list, const QString& text)
    {
        const auto found = list.findItems(text, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        list.setCurrentItem(found.front());
    }

    Panel panel;
};

TEST_F(FontPanelTest, TheListsChooseAFontAndOnlyTheUsersChoiceIsReported)
{
    const QStringList families = FontCollections::installedFamilies();
    ASSERT_FALSE(families.isEmpty()) << "the test machine has fonts (fonts-dejavu)";
    std::vector<QFont> changes;
    panel.setChangeFontAction([&changes](const QFont& font) { changes.push_back(font); });
    auto* collections = find<QListWidget>("collectionList");
    auto* familyList = find<QListWidget>("familyList");
    auto* faceList = find<QListWidget>("faceList");
    auto* sizeList = find<QListWidget>("sizeList");
    auto* sizeField = find<QLineEdit>("sizeField");
    ASSERT_TRUE(collections && familyList && faceList && sizeList && sizeField);
    EXPECT_EQ(texts(*collections), FontCollections::collectionNames());
    EXPECT_EQ(texts(*familyList), families);
    EXPECT_TRUE(changes.empty()) << "building the window chooses nothing";

    // The last family is chosen here and the first is used for the program's font below, so the
    // two differ wherever more than one family is installed.
    const QString family = families.back();
    choose(*familyList, family);
    EXPECT_EQ(texts(*faceList), QFontDatabase::styles(family));
    // back() on an empty vector is undefined, so this has to stop the case.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().family(), family);
    const QString face = QFontDatabase::styles(family).back();
    choose(*faceList, face);
    choose(*sizeList, QStringLiteral("18"));
    EXPECT_EQ(changes.back().family(), family);
    // A face name does not itself tell weight or slant, so the reported font is compared with the
    // one Qt's database gives for the same family, face and size.
    const QFont expected = QFontDatabase::font(family, face, 18);
    EXPECT_EQ(changes.back().weight(), expected.weight());
    EXPECT_EQ(changes.back().style(), expected.style());
    EXPECT_EQ(changes.back().pointSizeF(), 18.0);
    EXPECT_EQ(sizeField->text(), QStringLiteral("18"));
    EXPECT_EQ(panel.panelFont(), changes.back());

    // A size typed in the field, and one the panel does not take.
    sizeField->setText(QStringLiteral("31.5"));
    // setText() does not emit editingFinished, so the signal is sent by hand in place of Return or
    // a loss of focus.
    emit sizeField->editingFinished();
    EXPECT_EQ(changes.back().pointSizeF(), 31.5);
    // Taken once and used twice: neither the refused size nor the program's own font further down
    // may add to the count.
    const std::size_t before = changes.size();
    sizeField->setText(QStringLiteral("-3"));
    emit sizeField->editingFinished();
    EXPECT_EQ(changes.size(), before);
    // The refused -3 is replaced by the last size that was accepted, so the field does not go on
    // showing a size the font does not have.
    EXPECT_EQ(sizeField->text(), QStringLiteral("31.5"));

    // The program's font shows in the lists and is not reported back.
    QFont program
        = QFontDatabase::font(families.front(), QFontDatabase::styles(families.front()).front(), 24);
    // Sets the size outright, so that the row "24" is the right one whatever size the database put
    // in the font.
    program.setPointSizeF(24);
    panel.setPanelFont(program, false);
    // Showing the font moves the current rows of the lists, the same change that counts as a
    // choice when the user makes it; here it must stay unreported.
    EXPECT_EQ(changes.size(), before);
    ASSERT_NE(familyList->currentItem(), nullptr);
    EXPECT_EQ(familyList->currentItem()->text(), families.front());
    ASSERT_NE(sizeList->currentItem(), nullptr);
    EXPECT_EQ(sizeList->currentItem()->text(), QStringLiteral("24"));
    EXPECT_EQ(panel.panelFont(), program);
}

TEST_F(FontPanelTest, TheActionMenusPreviewCommandClosesAndOpensThePreview)
{
    auto* menu = find<QMenu>("actionMenu");
    auto* preview = find<QLabel>("preview");
    ASSERT_TRUE(menu && preview);
    // isVisible() is true for a widget only while its window is shown as well, so the panel has to
    // be in front before the preview is checked.
    panel.orderFront();
    QAction* command = menu->findChild<QAction*>(QStringLiteral("togglePreview"));
    ASSERT_NE(command, nullptr);
    // findChild() would also find an action that merely has the menu as its parent; the menu shows
    // those in actions().
    ASSERT_TRUE(menu->actions().contains(command));
    // The preview starts open. The first step reads "Hide Preview" and asks for false, which
    // closes it; the second reads "Show Preview" and asks for true, which opens it again. The
    // second step depends on the first having worked.
    const struct {
        const char* shownBefore;
        bool inPreview;
        bool asked;
    } steps[] = { { "Hide Preview", true, false }, { "Show Preview", false, true } };
    for (const auto& step : steps) {
        // Stands in for opening the menu, which sends this signal just before it shows, so a title
        // brought up to date at that moment is current when it is read.
        emit menu->aboutToShow();
        EXPECT_EQ(command->text(), QString::fromLatin1(step.shownBefore));
        EXPECT_EQ(panel._inPreview(), step.inPreview);
        command->trigger();
        ASSERT_FALSE(panel.toggles.empty());
        EXPECT_EQ(panel.toggles.back(), step.asked);
        EXPECT_EQ(panel._inPreview(), step.asked);
        EXPECT_EQ(preview->isVisible(), step.asked);
    }
    panel.orderOut();
}

TEST_F(FontPanelTest, ADoubleClickRenamesAUserCollectionAndATakenNameIsRefused)
{
    ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("Titles")));
    ASSERT_TRUE(FontCollections::addFontDescriptors(
        { { QStringLiteral("Serifa"), QStringLiteral("Bold"), 12 } }, QStringLiteral("Titles")));
    ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("Body")));
    QFile titles(FontCollections::collectionDirectory() + QStringLiteral("/Titles.plist"));
    ASSERT_TRUE(titles.open(QIODevice::ReadOnly));
    // The contents from before the rename, to be compared with Headings.plist afterwards: a new
    // name must not alter the file.
    const QByteArray kept = titles.readAll();
    titles.close();

    auto* list = find<QListWidget>("collectionList");
    ASSERT_NE(list, nullptr);
    // Row positions and mouse events call for a list that is laid out and on screen.
    panel.orderFront();
    // Makes Titles current, so that the check after the rename can tell whether the panel's
    // current name follows it to Headings.
    ASSERT_TRUE(panel._chooseCollectionNamed(QStringLiteral("Titles")));
    // Renames as a user would: click, double click, type over the name, press Return. False means
    // that the row was missing or no editor opened; true means that the text was entered, not that
    // the new name was accepted.
    const auto rename = [&](const QString& from, const QString& to) {
        const auto found = list->findItems(from, Qt::MatchExactly);
        if (found.isEmpty())
            return false;
        const QRect cell = list->visualItemRect(found.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        // An editor from an earlier rename can linger as a hidden child of the viewport until Qt
        // deletes it, so the visible one is picked.
        QLineEdit* editor = nullptr;
        for (QLineEdit* open : list->viewport()->findChildren<QLineEdit*>())
            if (open->isVisible())
                editor = open;
        if (!editor)
            return false;
        // Selecting the old name makes the typed keys replace it rather than join it.
        editor->selectAll();
        QTest::keyClicks(editor, to);
        QTest::keyClick(editor, Qt::Key_Return);
        // The item delegate commits the edit from the event loop.
        QApplication::processEvents();
        return true;
    };

    ASSERT_TRUE(rename(QStringLiteral("Titles"), QStringLiteral("Headings")));
    EXPECT_EQ(FontCollections::collectionNames(),
        (QStringList { AllFontsCollectionName, QStringLiteral("Body"), QStringLiteral("Headings") }));
    EXPECT_EQ(panel._currentCollectionName(), QStringLiteral("Headings"));
    QFile headings(FontCollections::collectionDirectory() + QStringLiteral("/Headings.plist"));
    ASSERT_TRUE(headings.open(QIODevice::ReadOnly));
    EXPECT_EQ(headings.readAll(), kept);

    // A name another collection has, and one that cannot be a name, leave everything as it was.
    for (const QString& taken : { QStringLiteral("Body"), QStringLiteral("a/b") }) {
        SCOPED_TRACE(taken.toStdString());
        // True is right even for a name that is refused, since the editor did open. The refusal
        // shows in the checks below: the names on disk stay, and the row goes back to Headings
        // instead of keeping the typed text.
        ASSERT_TRUE(rename(QStringLiteral("Headings"), taken));
        EXPECT_EQ(FontCollections::collectionNames(),
            (QStringList { AllFontsCollectionName, QStringLiteral("Body"), QStringLiteral("Headings") }));
        EXPECT_EQ(texts(*list), FontCollections::collectionNames());
    }
    // All Fonts takes no new name.
    EXPECT_FALSE(rename(AllFontsCollectionName, QStringLiteral("Everything")));
    EXPECT_EQ(texts(*list), FontCollections::collectionNames());
    panel.orderOut();
}

} // namespace
