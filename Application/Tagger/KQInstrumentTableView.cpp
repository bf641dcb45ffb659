/*
 * Keeps leaf rows as a set of row numbers and hints the table's minimum width.
 */
#include "KQInstrumentTableView.h"

void KQInstrumentTableView::setLeafRow(int row, bool leaf)
{
    if (leaf)
        m_leafRows.insert(row);
    else
        m_leafRows.remove(row);
}

QSize KQInstrumentTableView::sizeHint() const
{
    return { minimumSizeHint().width(), AppKit::TableView::sizeHint().height() };
}
