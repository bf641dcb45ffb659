/*
 * Turns key presses and double clicks in a table into selection moves, scrolling, type-ahead and a
 * stored action. Two tables can be paired through m_otherTableView, with m_tag telling which side
 * each is on: 0 moves right, 1 moves left. Typed text goes to the type-ahead object, which has the
 * table as its data source. Row selection made here ends in selectRowIndexes or the base class,
 * where the delegate can refuse it.
 */
#include "EffectTable.h"

#include "EffectKeyBindings.h"

#include <algorithm>

EffectTable::EffectTable(QWidget* parent)
    : DEZedTableView(parent)
    , m_typeAhead(std::make_unique<LoopTypeAhead>())
{
    m_typeAhead->setDataSource(this);
}

EffectTable::~EffectTable() = default;

void EffectTable::keyDown(const AppKit::Event& event)
{
    // Keys without a case here fall through to the base table, so its own handling still works.
    switch (keyBindingActionForEvent(event)) {
    case KeyBindingAction::MoveUp:
        moveUp();
        break;
    case KeyBindingAction::MoveDown:
        moveDown();
        break;
    case KeyBindingAction::MoveRight:
        moveRight();
        break;
    case KeyBindingAction::MoveLeft:
        moveLeft();
        break;
    case KeyBindingAction::InsertNewline:
        insertNewline();
        break;
    case KeyBindingAction::InsertText:
        insertText(event.characters);
        break;
    case KeyBindingAction::ScrollToBeginningOfDocument:
        scrollToBeginningOfDocument();
        break;
    case KeyBindingAction::ScrollToEndOfDocument:
        scrollToEndOfDocument();
        break;
    default:
        DEZedTableView::keyDown(event);
        break;
    }
}

void EffectTable::moveRight()
{
    if (m_tag != 0 || !m_otherTableView || !m_otherTableView->dataSource())
        return;
    // Row 0 is selected below, so an empty partner must not take the focus.
    if (m_otherTableView->dataSource()->numberOfRowsInTableView(m_otherTableView) < 1)
        return;
    m_otherTableView->setFocus();
    m_otherTableView->selectRow(0);
}

void EffectTable::moveLeft()
{
    if (m_tag != 1 || !m_otherTableView)
        return;
    // Only this side is cleared; the partner gets the focus back with whatever selection it had.
    deselectAll();
    m_otherTableView->setFocus();
}

void EffectTable::insertNewline()
{
    if (m_doubleAction)
        m_doubleAction(this);
}

void EffectTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    DEZedTableView::mouseDoubleClickEvent(event);
    if (m_doubleAction)
        m_doubleAction(this);
}

void EffectTable::insertText(const QString& text)
{
    for (QChar c : text)
        m_typeAhead->processCharacter(c);
}

void EffectTable::scrollToRow(int row, bool select)
{
    if (select)
        selectRow(row);
    scrollRowToVisible(row);
}

void EffectTable::scrollLineUp()
{
    const int selected = selectedRow();
    // With no selection the move starts from the bottom: 5 rows give row 4. An empty table gives
    // -1, as does a selected row 0, and the check below then does nothing.
    const int row = selected < 0 ? numberOfRows() - 1 : selected - 1;
    if (row >= 0)
        scrollToRow(row, true);
}

void EffectTable::scrollLineDown()
{
    const int selected = selectedRow();
    const int row = selected < 0 ? 0 : selected + 1;
    if (row < numberOfRows())
        scrollToRow(row, true);
}

void EffectTable::scrollToBeginningOfDocument()
{
    // Scrolls only; the selection stays where it was.
    if (numberOfRows() > 0)
        scrollRowToVisible(0);
}

void EffectTable::scrollToEndOfDocument()
{
    if (numberOfRows() > 0)
        scrollRowToVisible(numberOfRows() - 1);
}

QStringList EffectTable::typeAheadItems()
{
    QStringList items;
    if (!dataSource() || tableColumns().empty())
        return items;
    const int rows = dataSource()->numberOfRowsInTableView(this);
    for (int row = 0; row < rows; ++row) {
        const QVariant value
            = dataSource()->objectValueForTableColumn(this, tableColumns().front().get(), row);
        if (value.canConvert<QString>())
            items << value.toString();
    }
    return items;
}

void EffectTable::selectItemAtTypeAheadIndex(qsizetype index)
{
    scrollToRow(int(index), true);
}

void EffectTable::selectRowIndexes(const Foundation::IndexSet& rows, bool extend)
{
    AppKit::TableDelegate* tableDelegate = delegate();
    // Without a delegate each row is allowed. An empty set has no row to pass the test, so it
    // never reaches the base class.
    const bool allowed = std::any_of(rows.begin(), rows.end(), [&](auto row) {
        return !tableDelegate || tableDelegate->shouldSelectRow(this, static_cast<int>(row));
    });
    if (allowed)
        DEZedTableView::selectRowIndexes(rows, extend);
}
