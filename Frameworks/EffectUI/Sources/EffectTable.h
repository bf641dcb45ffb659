#pragma once
// EffectTable: one of the effect chooser's two tables (tag 0 the groups on the left, 1 the
// effects on the right). The arrow keys move the selection a line at a time and hand the focus
// to the other table; Return acts as a double-click; typing selects by name. Main thread.

#include <LoopTypeAhead.h>

#include <Tessakit/DEZedControls.h>

#include <functional>
#include <memory>

class EffectTable : public DEZedTableView, public LoopTypeAheadDataSource
{
public:
    explicit EffectTable(QWidget* parent = nullptr);
    ~EffectTable() override;

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // Not owned.
    void setOtherTableView(AppKit::TableView* other) { m_otherTableView = other; }
    // What a double-click and Return do.
    void setDoubleAction(std::function<void(EffectTable*)> action) { m_doubleAction = std::move(action); }

    void keyDown(const AppKit::Event& event) override;
    void moveUp() { scrollLineUp(); }
    void moveDown() { scrollLineDown(); }
    void moveRight();
    void moveLeft();
    void insertNewline();
    void insertText(const QString& text);

    void scrollToRow(int row, bool selectRow);
    void scrollLineUp();
    void scrollLineDown();
    void scrollToBeginningOfDocument();
    void scrollToEndOfDocument();

    // Selects rows only when the delegate allows at least one of them (asked in ascending order);
    // otherwise the selection stays as it is.
    void selectRowIndexes(const Foundation::IndexSet& rows, bool extend = false);

    QStringList typeAheadItems() override;
    void selectItemAtTypeAheadIndex(qsizetype index) override;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int m_tag = 0;
    AppKit::TableView* m_otherTableView = nullptr;
    std::unique_ptr<LoopTypeAhead> m_typeAhead;
    std::function<void(EffectTable*)> m_doubleAction;
};
