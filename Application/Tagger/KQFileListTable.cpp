/*
 * Turns key presses into selection moves, name searches and requests to the window's delegate.
 * keyDown picks the action from the event's first character and leaves the rest to the base table.
 * Row moves and type-ahead matches both end in scrollToRow, which selects first and scrolls after.
 * insertText feeds the type-ahead, typeAheadItems gives it the names, and
 * selectItemAtTypeAheadIndex takes back an index into them, so a name's position must equal its
 * row number.
 */
#include "KQFileListTable.h"

#include "KQWindow.h"

#include <AppKit/Event.h>

#include <algorithm>

KQFileListTable::KQFileListTable(QWidget* parent)
    : DEZedTableView(parent)
    , m_typeAhead(std::make_shared<LoopTypeAhead>())
{
    setFocusPolicy(Qt::StrongFocus);
    m_typeAhead->setDataSource(this);
}

KQFileListTable::~KQFileListTable()
{
    // The type-ahead is held by shared pointer and could outlive the table, so its pointer back is
    // cleared here.
    m_typeAhead->setDataSource(nullptr);
}

KQWindowDelegate* KQFileListTable::windowDelegate() const
{
    // Null when the table sits in another kind of window; callers test for it and then do nothing.
    const auto* window = dynamic_cast<const KQWindow*>(this->window());
    return window ? window->delegate() : nullptr;
}

void KQFileListTable::keyDown(const AppKit::Event& event)
{
    if (event.characters.isEmpty()) {
        DEZedTableView::keyDown(event); // the page keys
        return;
    }
    AppKit::setCurrentEvent(event); // the type-ahead reads the key's time from it
    const char16_t key = event.characters.front().unicode();
    switch (key) {
    case 27:
        if (KQWindowDelegate* delegate = windowDelegate())
            delegate->changeFocus(kFileListFocusTag);
        return;
    // Caught before the typed-text test below, which a space (0x20) would pass.
    case u' ':
    case AppKit::CarriageReturnCharacter:
        if (auto* window = dynamic_cast<KQWindow*>(this->window()))
            window->performMnemonic(QString(QChar(key)),
                (event.modifierFlags & AppKit::ShiftKeyMask) ? Qt::ShiftModifier : Qt::NoModifier);
        return;
    case AppKit::UpArrowFunctionKey:
    case AppKit::DownArrowFunctionKey:
        // With Shift the table's usual way extends the selection.
        if (event.modifierFlags & AppKit::ShiftKeyMask)
            break;
        key == AppKit::UpArrowFunctionKey ? moveUp() : moveDown();
        return;
    case AppKit::LeftArrowFunctionKey:
        moveUp();
        return;
    case AppKit::RightArrowFunctionKey:
        moveDown();
        return;
    case AppKit::HomeFunctionKey:
        moveToBeginningOfDocument();
        return;
    case AppKit::EndFunctionKey:
        moveToEndOfDocument();
        return;
    case AppKit::DeleteCharacter:
    case AppKit::BackspaceCharacter:
        deleteBackward();
        return;
    case AppKit::DeleteFunctionKey:
        deleteForward();
        return;
    default:
        break;
    }
    // Letters go to the type-ahead; control and function keys (page keys, tab) take the
    // table's usual way.
    const bool typed = key >= 0x20 && !(key >= 0xF700 && key <= 0xF8FF)
        && !(event.modifierFlags & (AppKit::CommandKeyMask | AppKit::ControlKeyMask));
    // Shift+A counts as typed. Tab (0x09) lies below 0x20, Shift+Up falls in the function key
    // range and Command+A has a barred modifier, so these go to the table.
    if (typed)
        insertText(event.characters);
    else
        DEZedTableView::keyDown(event);
}

void KQFileListTable::scrollLineUp()
{
    const int rows = numberOfRows();
    const int selected = selectedRow();
    // With five rows and none selected this gives 4, the last row; from row 0, or in an empty
    // table, it gives -1 and nothing moves.
    const int row = selected < 0 ? rows - 1 : selected - 1;
    if (row >= 0)
        scrollToRow(row, true);
}

void KQFileListTable::scrollLineDown()
{
    const int rows = numberOfRows();
    const int selected = selectedRow();
    const int row = selected < 0 ? 0 : selected + 1;
    if (row < rows)
        scrollToRow(row, true);
}

void KQFileListTable::moveToBeginningOfDocument()
{
    if (numberOfRows() > 0)
        scrollToRow(0, true);
}

void KQFileListTable::moveToEndOfDocument()
{
    if (numberOfRows() > 0)
        scrollToRow(numberOfRows() - 1, true);
}

// Selecting may shorten the list, so the row count is read afresh afterwards: if row 4 of five is
// dropped, row 3 is scrolled to.
void KQFileListTable::scrollToRow(int row, bool select)
{
    if (select) {
        selectRow(row);
        // Shift with an arrow then extends the selection from this row, as after a click.
        if (row < numberOfRows() && selectionModel()->isRowSelected(row, {}))
            setCurrentIndex(model()->index(row, 0));
    }
    // The delegate may have refused the row and dropped it from the list.
    scrollRowToVisible(std::min(row, numberOfRows() - 1));
}

void KQFileListTable::insertText(const QString& text)
{
    // Rows come and go between keys (a removal, a drop): search the names shown now.
    m_typeAhead->rebuildTypeAheadItems();
    for (const QChar character : text)
        m_typeAhead->processCharacter(character);
}

void KQFileListTable::deleteForward()
{
    if (KQWindowDelegate* delegate = windowDelegate())
        delegate->removeSelectedFiles();
}

void KQFileListTable::deleteBackward()
{
    deleteForward();
}

QStringList KQFileListTable::typeAheadItems()
{
    QStringList names;
    AppKit::TableColumn* column = tableColumnWithIdentifier(QStringLiteral("NameColumn"));
    if (!column && !tableColumns().empty())
        column = tableColumns().front().get();
    if (!column || !dataSource())
        return names;
    // Each row adds one name, even an empty one: a gap would make later indexes select the wrong
    // row.
    for (int row = 0, rows = numberOfRows(); row < rows; ++row)
        names.append(dataSource()->objectValueForTableColumn(this, column, row).toString());
    return names;
}

void KQFileListTable::selectItemAtTypeAheadIndex(qsizetype index)
{
    // The range is checked before the cast, so a large index cannot be narrowed into a valid row.
    if (index >= 0 && index < numberOfRows())
        scrollToRow(static_cast<int>(index), true);
}
