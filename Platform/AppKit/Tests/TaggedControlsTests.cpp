// Pop-ups and matrices selected by tag, and key equivalents of menu items.

#include <AppKit/Event.h>
#include <AppKit/KeyEquivalent.h>
#include <AppKit/TaggedControls.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QRadioButton>

#include <memory>
#include <vector>

namespace
{

// Checks helpers that let Qt widgets be driven by integer tags and by a key with a modifier mask.
// For a pop-up, -1 and a blank text mean that nothing is selected. A matrix reports that case as a
// result that tests false, since -1 is a usable tag there. Menu items are checked in both
// directions: the key and mask become a QKeySequence, and the same key and mask are read back.
TEST(TaggedControls, PopUpSelectsByTagAndNothingForAMissingTag)
{
    lwtest::widgetsApp();
    QComboBox popUp;
    for (const auto& [title, tag] :
        { std::pair { "None", 0 }, std::pair { "C", 48 }, std::pair { "C#", 49 } })
        AppKit::addItemWithTag(&popUp, QString::fromLatin1(title), tag);
    // One pop-up serves all cases in turn, so each missing tag follows a successful selection: 60
    // comes after "None" and must clear it, and -1 comes after "C#".
    const struct {
        int tag;
        int selected;
        const char* title;
    } cases[] = { { 48, 48, "C" }, { 0, 0, "None" }, { 60, -1, "" }, { 49, 49, "C#" }, { -1, -1, "" } };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tag);
        AppKit::selectItemWithTag(&popUp, k.tag);
        EXPECT_EQ(AppKit::tagOfSelectedItem(&popUp), k.selected);
        EXPECT_EQ(popUp.currentText(), k.title);
    }
    // The last case left nothing selected, so an item is chosen first to give the deselection
    // something to clear.
    AppKit::selectItemWithTag(&popUp, 49);
    AppKit::deselectItem(&popUp);
    EXPECT_EQ(AppKit::tagOfSelectedItem(&popUp), -1);
}

// QButtonGroup itself uses -1 for "no button" and, in addButton, for "choose an id", so a cell
// tagged -1 can't be told apart by the group's plain ids.
TEST(TaggedControls, MatrixCellsCarryAnyTagIncludingMinusOne)
{
    lwtest::widgetsApp();
    // An exclusive group won't let its checked button simply be unchecked, and a non-exclusive one
    // doesn't uncheck the others by itself; selecting and clearing must work in both.
    for (const bool exclusive : { true, false }) {
        SCOPED_TRACE(exclusive);
        QButtonGroup matrix;
        matrix.setExclusive(exclusive);
        std::vector<std::unique_ptr<QRadioButton>> cells;
        for (const int tag : { 1, 0, -1 }) {
            cells.push_back(std::make_unique<QRadioButton>());
            cells.back()->setCheckable(true);
            AppKit::addCellWithTag(&matrix, cells.back().get(), tag);
        }
        EXPECT_FALSE(AppKit::tagOfSelectedCell(&matrix));
        AppKit::selectCellWithTag(&matrix, -1);
        EXPECT_EQ(AppKit::tagOfSelectedCell(&matrix), -1);
        AppKit::selectCellWithTag(&matrix, 1);
        EXPECT_EQ(AppKit::tagOfSelectedCell(&matrix), 1);
        EXPECT_FALSE(cells[2]->isChecked()); // one cell alone
        AppKit::selectCellWithTag(&matrix, 5); // no such cell
        EXPECT_FALSE(AppKit::tagOfSelectedCell(&matrix));
        AppKit::selectCellWithTag(&matrix, 0);
        AppKit::deselectAllCells(&matrix);
        EXPECT_FALSE(AppKit::tagOfSelectedCell(&matrix));
        AppKit::setMatrixEnabled(&matrix, false);
        for (const auto& cell : cells)
            EXPECT_FALSE(cell->isEnabled());
        EXPECT_EQ(AppKit::cellWithTag(&matrix, 0), cells[1].get());
        EXPECT_EQ(AppKit::cellWithTag(&matrix, 7), nullptr);
    }
}

TEST(KeyEquivalent, KeyAndModifierMaskBecomeTheShortcut)
{
    lwtest::widgetsApp();
    const struct {
        const char* key;
        unsigned mask;
        QKeySequence shortcut;
    } cases[] = {
        { "c", 0, QKeySequence(Qt::Key_C) },
        { "c", AppKit::ShiftKeyMask, QKeySequence(Qt::SHIFT | Qt::Key_C) },
        { "1", 0, QKeySequence(Qt::Key_1) },
        { "s", AppKit::CommandKeyMask | AppKit::AlternateKeyMask,
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S) },
        { "\x1b", 0, QKeySequence(Qt::Key_Escape) },
        { "", 0, QKeySequence() },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        QAction item;
        // Starting from another shortcut proves that the empty key clears it and doesn't merely
        // leave an item without one.
        item.setShortcut(QKeySequence(Qt::Key_X));
        AppKit::setKeyEquivalent(&item, QString::fromLatin1(k.key), k.mask);
        EXPECT_EQ(item.shortcut(), k.shortcut);
        EXPECT_EQ(AppKit::keyEquivalent(&item), QString::fromLatin1(k.key));
        EXPECT_EQ(AppKit::keyEquivalentModifierMask(&item), k.mask);
    }
}

} // namespace
