#pragma once
// KQInstrumentTableView: the instrument category and instrument tables of the tagging window.
// A category row is a leaf when its category lists no instruments; the row's arrow is then not
// drawn. Main thread only.

#include <AppKit/TableView.h>

#include <QSet>

class KQInstrumentTableView : public AppKit::TableView
{
public:
    using AppKit::TableView::TableView;

    void setLeafRow(int row, bool leaf);
    bool isLeafRow(int row) const { return m_leafRows.contains(row); }

    // As narrow as a scroll view may be: the lists take the width of the column they are put in.
    QSize sizeHint() const override;

private:
    QSet<int> m_leafRows;
};
