/*
 * Turns mouse and key events into row selection, scrolling and opening. Opening goes through
 * openSelectedRow, which reaches the table's delegate only if that also implements
 * DirectoryTableViewDelegate; otherwise nothing is opened. Keys not handled here, and key events
 * without characters, go on to the base table.
 */
#include "DirectoryTableView.h"

DirectoryTableView::DirectoryTableView(QWidget* parent)
    : DEZedTableView(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void DirectoryTableView::openSelectedRow(bool wasDoubleClicked)
{
    if (auto* opener = dynamic_cast<DirectoryTableViewDelegate*>(delegate()))
        opener->openRow(selectedRow(), wasDoubleClicked);
}

void DirectoryTableView::scrollToRow(int row)
{
    const QRect cell = frameOfCellAtColumn(0, row);
    // A row with an empty frame leaves the scroll position as it is.
    if (!cell.isEmpty())
        scrollRectToVisible(QRect(cell.topLeft(), QSize(1, cell.height())));
}

void DirectoryTableView::mouseDown(const AppKit::Event& event)
{
    // The base class handles the click first, so the row opened is the one selected after it.
    DEZedTableView::mouseDown(event);
    if (event.clickCount == 2)
        openSelectedRow(true);
}

void DirectoryTableView::keyDown(const AppKit::Event& event)
{
    if (event.characters.isEmpty()) {
        DEZedTableView::keyDown(event);
        return;
    }
    const int selected = selectedRow();
    const int rows = numberOfRows();
    switch (event.characters[0].unicode()) {
    case AppKit::UpArrowFunctionKey:
        // With no selection (-1) either arrow starts at row 0. On the first row Up keeps the
        // selection and still scrolls it into view.
        if (selected == -1)
            selectRow(0);
        else if (selected >= 1)
            selectRow(selected - 1);
        scrollToRow(selectedRow());
        return;
    case AppKit::DownArrowFunctionKey:
        if (selected == -1)
            selectRow(0);
        else if (selected < rows - 1)
            selectRow(selected + 1);
        scrollToRow(selectedRow());
        return;
    case AppKit::HomeFunctionKey:
        scrollToRow(0);
        return;
    case AppKit::EndFunctionKey:
        scrollToRow(rows - 1);
        return;
    case AppKit::EnterCharacter:
    case AppKit::CarriageReturnCharacter:
        if (selected == -1)
            return;
        openSelectedRow(false);
        scrollToRow(selectedRow());
        return;
    default:
        DEZedTableView::keyDown(event);
    }
}
