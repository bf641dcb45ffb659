#pragma once
// KQFileListTable: the tagging window's file table. The arrow keys move the selection one row
// (left and right as up and down) and stop at the ends, with Shift up and down extend it, Home
// and End select the first and the last row, typed letters select by name (type-ahead over the
// name column), Escape asks the window's delegate to move the focus on, Delete and backspace ask
// it to remove the selected files, and space and return go to the window. Every selection by key
// asks the delegate first. Main thread only.

#include <LoopTypeAhead.h>

#include <Tessakit/DEZedControls.h>

#include <memory>

class KQWindowDelegate;

class KQFileListTable : public DEZedTableView, public LoopTypeAheadDataSource
{
public:
    // The tag changeFocus is sent with on Escape.
    static constexpr int kFileListFocusTag = 3;

    explicit KQFileListTable(QWidget* parent = nullptr);
    ~KQFileListTable() override;

    void keyDown(const AppKit::Event& event) override;

    // The actions the keys lead to.
    void moveUp() { scrollLineUp(); }
    void moveDown() { scrollLineDown(); }
    // The row above (below) the selected one, alone; with no selection the last (first) row;
    // nothing past the ends.
    void scrollLineUp();
    void scrollLineDown();
    // The first (last) row, alone; nothing in an empty table.
    void moveToBeginningOfDocument();
    void moveToEndOfDocument();
    void scrollToRow(int row, bool select);
    void insertText(const QString& text);
    void deleteForward();
    void deleteBackward();

    // The names shown in the name column, row by row.
    QStringList typeAheadItems() override;
    void selectItemAtTypeAheadIndex(qsizetype index) override;

private:
    KQWindowDelegate* windowDelegate() const;

    std::shared_ptr<LoopTypeAhead> m_typeAhead;
};
