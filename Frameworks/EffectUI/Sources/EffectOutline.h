#pragma once
// EffectOutline: the outline of a row's effects and their parameters in the effect editor. Its
// items are the model's objects (LoopEffect and LoopParameter fronts); the arrow keys open and
// close effects and move the selection, delete removes the selected effects, and a parameter's
// value can be typed in place. Main thread.

#include <AppKit/Formatter.h>
#include <Foundation/IndexSet.h>
#include <Tessakit/DEZedControls.h>

#include <memory>
#include <vector>

class LoopEffect;
class LoopModel;
class LoopTypeAhead;
class QMimeData;

class EffectOutline;

// A cell that holds a value range (the parameter cell): it takes the edited parameter's range when
// typing begins, so that its formatter checks the typed value against that parameter.
class EffectRangedCell
{
public:
    virtual ~EffectRangedCell() = default;
    virtual void setMinValue(double minimum) = 0;
    virtual void setMaxValue(double maximum) = 0;
};

// What the outline asks of its data source beyond the outline data source's questions.
class EffectOutlineDataSource : public AppKit::OutlineDataSource
{
public:
    // Removes the effects (possibly none).
    virtual void removeItems(EffectOutline* outline, const std::vector<std::shared_ptr<LoopEffect>>& effects)
        = 0;
    // The model whose document receives the parameter gestures; null when none.
    virtual LoopModel* model() { return nullptr; }
    virtual LoopTypeAhead* typeAhead() { return nullptr; }
    // Writes the dragged items (top to bottom) into the drag's data; false: no drag.
    virtual bool writeItems(EffectOutline*, const std::vector<void*>&, QMimeData*) { return false; }
    // A drop onto item (childIndex -1) or between its children (null: the top level) may be
    // retargeted; false refuses it.
    virtual bool validateDrop(EffectOutline*, const QMimeData&, void*& /*item*/, int& /*childIndex*/)
    {
        return false;
    }
    virtual bool acceptDrop(EffectOutline*, const QMimeData&, void* /*item*/, int /*childIndex*/)
    {
        return false;
    }
};

class EffectOutline : public DEZedOutlineView
{
public:
    explicit EffectOutline(QWidget* parent = nullptr);
    ~EffectOutline() override;

    // Not owned; also the outline's data source.
    void setEffectDataSource(EffectOutlineDataSource* dataSource);
    EffectOutlineDataSource* effectDataSource() const { return m_dataSource; }

    void keyDown(const AppKit::Event& event);
    void moveUp() { scrollLineUp(); }
    void moveDown() { scrollLineDown(); }
    void moveRight();
    void moveLeft();
    void insertText(const QString& text);
    void deleteForward();
    void deleteBackward() { deleteForward(); }

    void scrollToRow(int row, bool selectRow);
    void scrollLineUp();
    void scrollLineDown();
    void scrollToBeginningOfDocument();
    void scrollToEndOfDocument();

    // ---- typing a parameter's value, opened by the parameter's cell
    bool isEditingParameter() const { return m_isEditing; }
    void setEditingParameter(bool editing) { m_isEditing = editing; }
    int editingColumn() const { return m_isEditing ? m_editingColumn : -1; }
    int editingRow() const { return m_isEditing ? m_editingRow : -1; }
    void setEditingColumn(int column) { m_editingColumn = column; }
    void setEditingRow(int row) { m_editingRow = row; }
    // The edited cell's formatter (it knows the user's decimal and grouping separators) and how
    // many values an indexed parameter takes (0: not indexed).
    void setEditedCellFormatter(std::shared_ptr<AppKit::Formatter> formatter)
    {
        m_formatter = std::move(formatter);
    }
    void setEditedCellIndexedValues(int count) { m_indexedValues = count; }

    // Gives the "ParameterColumn" cell the range of the parameter on the editing row; always true.
    bool textShouldBeginEditing();
    void edit(const QModelIndex& index) { DEZedOutlineView::edit(index); }
    // The text as typed so far, cut back to what the formatter accepts.
    QString textDidChange(const QString& text) const;
    // False (with a beep) while the text is not a value.
    bool textShouldEndEditing(const QString& text) const;
    // Stores the typed value through the data source, inside a touch of the parameter.
    void textDidEndEditing(const QString& text);

    // The name and automation columns keep their widths (TableColumn::width, which a drag of
    // their edge updates); the parameter column takes the rest of the width, so that its sliders
    // are as long as the outline allows.
    void tileColumns();
    static constexpr int kMinimumParameterColumnWidth = 120;

    // The selected lines' items, top to bottom.
    std::vector<void*> selectedItems() const;

    // Drags of the selected rows, begun at a viewport point: effects are dragged out by their name
    // column only (the other columns hold controls); the data source writes the items.
    bool canDragRowsWithIndexes(const Foundation::IndexSet& rows, const QPoint& point) const;
    // The drag's data, owned by the caller; null when refused or nothing was written.
    QMimeData* dragDataForRows(const Foundation::IndexSet& rows, const QPoint& point);
    // Where a drop at a viewport point goes: onto a line (child index -1) in its middle half,
    // else between lines of the same parent; below the last line, after the last top-level one.
    std::pair<void*, int> dropPositionAtPoint(const QPoint& point) const;

protected:
    // A resize first ends the value being typed.
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Opening a parameter's value for typing sets its cell's range first.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    EffectOutlineDataSource* m_dataSource = nullptr;
    std::shared_ptr<AppKit::Formatter> m_formatter;
    int m_indexedValues = 0;
    int m_editingColumn = -1;
    int m_editingRow = -1;
    bool m_isEditing = false;
    QPoint m_pressPoint;
    bool m_pressedOnRow = false;
    bool m_tilingColumns = false;
};
