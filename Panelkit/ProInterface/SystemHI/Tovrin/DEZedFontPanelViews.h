#pragma once
// The font panel's main split view (preview above, lists below), the preview's background and
// the table view of its lists. Main thread only.

#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedSplitView.h>

#include <functional>

// What the split view asks of its panel.
class DEZedFontPanelModes
{
public:
    virtual ~DEZedFontPanelModes() = default;
    virtual bool _inMiniMode() const = 0;
    virtual bool _inPreview() const = 0;
};

class DEZedFontPanelSplitView : public DEZedSplitView
{
public:
    explicit DEZedFontPanelSplitView(QWidget* parent = nullptr);
    // Not owned.
    void setPanel(const DEZedFontPanelModes* panel) { m_panel = panel; }
    double dividerThickness() const override { return 16; }
    // None while the panel is in the mini mode without its preview: nothing to drag open.
    QImage _grabberImage() const override;

protected:
    // Below the preview (the first view) the lists stand on the window's background.
    void paintEvent(QPaintEvent* event) override;

private:
    const DEZedFontPanelModes* m_panel = nullptr;
};

// The box behind the preview: the control background with a two-line edge at its foot, the
// darker outer line last.
class DEZedFontPanelPreviewBackground : public DEZedBox
{
public:
    explicit DEZedFontPanelPreviewBackground(QWidget* parent = nullptr);
    static QColor _backgroundColor();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DEZedFontPanelTableView;

// What a list asks of its panel beyond the table's data source and delegate; every answer has a
// default for a list without a panel.
class DEZedFontPanelTableViewDelegate
{
public:
    virtual ~DEZedFontPanelTableViewDelegate() = default;
    // Whether a double click may edit the list's names (no column: any).
    virtual bool tableViewShouldEditTableColumn(DEZedFontPanelTableView&, AppKit::TableColumn*, int)
    {
        return false;
    }
    // The drag operations (copy 1, delete 32) the list offers.
    virtual unsigned draggingSourceOperationMaskForTableView(DEZedFontPanelTableView&) { return 0; }
    // Takes away what was dragged out; true when something went.
    virtual bool removeItemForTableView(DEZedFontPanelTableView&, const QMimeData&, unsigned)
    {
        return false;
    }
    virtual QRect tableViewFrameOfCellAtColumn(DEZedFontPanelTableView&, int, int, const QRect& originalFrame)
    {
        return originalFrame;
    }
};

class DEZedFontPanelTableView : public DEZedTableView
{
public:
    using DEZedTableView::DEZedTableView;
    using DEZedTableView::edit;
    // Not owned.
    void setPanelDelegate(DEZedFontPanelTableViewDelegate* delegate) { m_panelDelegate = delegate; }
    DEZedFontPanelTableViewDelegate* panelDelegate() const { return m_panelDelegate; }

    // Only the left button's presses and releases reach the list. A double click that may edit
    // makes the window key first, so the edit takes the keys.
    void mouseDown(const AppKit::Event& event) override;
    // A key that changes the selected rows sends the list's action, as a click does.
    void keyDown(const AppKit::Event& event) override;
    void setAction(std::function<void(DEZedFontPanelTableView&)> action) { m_action = std::move(action); }
    // The panel may move a cell.
    QRect frameOfCellAtColumn(int column, int row) const override;

    bool acceptsFirstMouse() const { return true; }
    bool shouldDelayWindowOrderingForEvent() const { return false; }
    bool needsPanelToBecomeKey() const { return isActiveWindow(); }
    bool _wantsUserCancelledOperation() const { return true; }
    // The panel's operations, inside the program or out of it alike.
    unsigned draggingSourceOperationMaskForLocal(bool) const;
    // The end of a drag from the list at a global point: with no operation outside the window
    // it was thrown away; thrown away or deleted, the panel takes its items away, and thrown-away
    // items that went vanish where they fell. True when something was removed.
    bool draggedImageEndedAt(const QMimeData& pasteboard, const QPoint& globalEndPoint, unsigned operation);

protected:
    // Drags start here: what the rows wrote, with the panel's operations; nothing slides back.
    void startDrag(Qt::DropActions supportedActions) override;
    // Only a double click on a name the panel lets change opens an editor.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // The disappearing-item animation at a global point.
    virtual void showDisappearingItem(const QPoint& globalPoint);

private:
    std::function<void(DEZedFontPanelTableView&)> m_action;
    DEZedFontPanelTableViewDelegate* m_panelDelegate = nullptr;
    bool m_editApproved = false;
};
