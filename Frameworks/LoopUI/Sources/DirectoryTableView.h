#pragma once
// A table that opens rows on a double-click or Return (Enter) and moves the selection with the
// arrow keys; Home and End scroll to the first and last row. Main thread.

#include <Tessakit/DEZedControls.h>

// Optional: a directory table's delegate that opens rows.
class DirectoryTableViewDelegate
{
public:
    virtual ~DirectoryTableViewDelegate() = default;
    virtual void openRow(int row, bool wasDoubleClicked) = 0;
};

class DirectoryTableView : public DEZedTableView
{
public:
    explicit DirectoryTableView(QWidget* parent = nullptr);

    bool acceptsFirstMouse() const { return true; }
    bool acceptsFirstResponder() const { return true; }

    void mouseDown(const AppKit::Event& event) override;
    void keyDown(const AppKit::Event& event) override;

private:
    void openSelectedRow(bool wasDoubleClicked);
    // Makes the first point column of the row's first cell visible.
    void scrollToRow(int row);
};
