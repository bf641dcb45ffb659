/*
 * Turns key presses, mouse presses, drags and drops on the effect outline into calls on its data
 * source, and fits the columns to the viewport. A left press goes to the base class first, then
 * either arms a row drag or is handed to the column's value cell. For typing, the cell sets the
 * row, the column and the editing flag; textDidChange and textShouldEndEditing check the text, and
 * textDidEndEditing stores the value and clears the flag. Items travel as bare pointers to model
 * objects and are cast back before use.
 */
#include "EffectOutline.h"

#include "EffectKeyBindings.h"
#include "EffectOutlineItems.h"
#include "EffectTableHeaderView.h"

#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <LoopTypeAhead.h>

#include <AppKit/Sound.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace
{

// No exception leaves an event handler: it is reported instead.
void reportEventHandlerException()
{
    QString what = QStringLiteral("unknown exception");
    try {
        // Rethrows the exception being handled so that its type can be told here. Call this
        // function from inside a catch block only: a bare throw with no exception in flight ends
        // the program.
        throw;
    } catch (const std::exception& error) {
        what = QString::fromUtf8(error.what());
    } catch (...) {
    }
    Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__, what);
}

} // namespace

EffectOutline::EffectOutline(QWidget* parent)
    : DEZedOutlineView(parent)
{
    // Items do not open while something is dragged over them.
    setAutoExpandDelay(-1);
    // A click on the header ends the value being typed.
    setHeader(new EffectTableHeaderView(this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // A reload gives the header its default widths back; the columns are tiled again after it.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { tileColumns(); });
    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int width) {
        // setColumnWidth in tileColumns raises this signal again. Without the flag, each width set
        // there would be stored as if the user had dragged it and would start another tiling.
        if (m_tilingColumns || section < 0 || size_t(section) >= tableColumns().size())
            return;
        AppKit::TableColumn& column = *tableColumns()[size_t(section)];
        // This column's width is worked out from the others, so a drag of its own edge is not
        // stored.
        if (column.identifier() == QLatin1String("ParameterColumn"))
            return;
        column.width = width;
        tileColumns();
    });
}

EffectOutline::~EffectOutline() = default;

void EffectOutline::tileColumns()
{
    // With a viewport of 500 and other columns of 150 and 50, the parameter column gets 300. At a
    // viewport of 280 only 80 would be left, so it gets the minimum of 120 and the columns
    // together are wider than the viewport.
    const auto& columns = tableColumns();
    int others = 0;
    int parameterColumn = -1;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i]->identifier() == QLatin1String("ParameterColumn"))
            parameterColumn = int(i);
        else
            others += int(columns[i]->width);
    }
    m_tilingColumns = true;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int width = int(i) == parameterColumn
            ? std::max(kMinimumParameterColumnWidth, viewport()->width() - others)
            : int(columns[i]->width);
        if (columnWidth(int(i)) != width)
            setColumnWidth(int(i), width);
    }
    m_tilingColumns = false;
}

void EffectOutline::resizeEvent(QResizeEvent* event)
{
    EffectTableHeaderView::endEditingFor(this);
    DEZedOutlineView::resizeEvent(event);
}

bool EffectOutline::viewportEvent(QEvent* event)
{
    const bool handled = DEZedOutlineView::viewportEvent(event);
    // Also when a scroll bar comes or goes.
    if (event->type() == QEvent::Resize)
        tileColumns();
    return handled;
}

void EffectOutline::setEffectDataSource(EffectOutlineDataSource* dataSource)
{
    // The same object is kept here with its wider interface, for drags, deletes and the model, and
    // in the base class for the plain outline questions.
    m_dataSource = dataSource;
    setDataSource(dataSource);
}

void EffectOutline::keyDown(const AppKit::Event& event)
{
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
    case KeyBindingAction::InsertText:
        insertText(event.characters);
        break;
    case KeyBindingAction::DeleteForward:
        deleteForward();
        break;
    case KeyBindingAction::DeleteBackward:
        deleteBackward();
        break;
    case KeyBindingAction::ScrollToBeginningOfDocument:
        scrollToBeginningOfDocument();
        break;
    case KeyBindingAction::ScrollToEndOfDocument:
        scrollToEndOfDocument();
        break;
    // InsertNewline, CancelOperation and None have no effect in the outline.
    default:
        break;
    }
}

std::vector<void*> EffectOutline::selectedItems() const
{
    std::vector<std::pair<int, void*>> rows;
    if (selectionModel())
        for (const QModelIndex& index : selectionModel()->selectedRows(0))
            rows.emplace_back(rowForItem(index.internalPointer()), index.internalPointer());
    // The selection model promises no order, so the lines are sorted by their row on screen. Drags
    // and deletes rely on this order running from top to bottom.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<void*> items;
    for (const auto& [row, item] : rows)
        items.push_back(item);
    return items;
}

void EffectOutline::moveRight()
{
    // selectedItems returns a list of its own, so opening one effect, which shifts the rows below
    // it, does not disturb the loop. Selected parameters are skipped.
    for (void* item : selectedItems())
        if (dynamic_cast<LoopEffect*>(objectOf(item)))
            expandItem(item);
}

void EffectOutline::moveLeft()
{
    for (void* item : selectedItems())
        if (dynamic_cast<LoopEffect*>(objectOf(item)))
            collapseItem(item);
}

void EffectOutline::insertText(const QString& text)
{
    LoopTypeAhead* typeAhead = m_dataSource ? m_dataSource->typeAhead() : nullptr;
    if (!typeAhead)
        return;
    for (QChar c : text)
        typeAhead->processCharacter(c);
}

void EffectOutline::deleteForward()
{
    // Shared pointers hold the effects while the data source removes them, since the outline's
    // items are bare pointers. If only parameters are selected, the data source is called with an
    // empty list.
    std::vector<std::shared_ptr<LoopEffect>> effects;
    for (void* item : selectedItems())
        if (auto* effect = dynamic_cast<LoopEffect*>(objectOf(item)))
            if (auto shared = effect->sharedAs<LoopEffect>())
                effects.push_back(shared);
    if (m_dataSource)
        m_dataSource->removeItems(this, effects);
}

void EffectOutline::scrollToRow(int row, bool select)
{
    if (select)
        selectRow(row);
    if (const QModelIndex current = currentIndex(); current.isValid())
        scrollTo(current);
}

void EffectOutline::scrollLineUp()
{
    const int selected = selectedRow();
    // With nothing selected, moving up starts at the last line. On the first line, or in an empty
    // outline, the result is -1 and nothing moves.
    const int row = selected < 0 ? numberOfRows() - 1 : selected - 1;
    if (row >= 0)
        scrollToRow(row, true);
}

void EffectOutline::scrollLineDown()
{
    const int selected = selectedRow();
    // With nothing selected, moving down starts at the first line. On the last of five lines the
    // result is 5, which is no row, so the selection stays.
    const int row = selected < 0 ? 0 : selected + 1;
    if (row < numberOfRows())
        scrollToRow(row, true);
}

void EffectOutline::scrollToBeginningOfDocument()
{
    if (numberOfRows() > 0)
        scrollToTop();
}

void EffectOutline::scrollToEndOfDocument()
{
    if (numberOfRows() > 0)
        scrollToBottom();
}

bool EffectOutline::canDragRowsWithIndexes(const Foundation::IndexSet&, const QPoint& point) const
{
    return columnAt(point.x()) == 0;
}

QMimeData* EffectOutline::dragDataForRows(const Foundation::IndexSet& rows, const QPoint& point)
{
    if (!m_dataSource || rows.count() == 0 || !canDragRowsWithIndexes(rows, point))
        return nullptr;
    std::vector<void*> items;
    for (const std::uint32_t row : rows)
        if (void* item = itemAtRow(static_cast<int>(row)))
            items.push_back(item);
    // The unique_ptr frees the data when the data source declines to write; on success release()
    // passes it to the caller.
    auto data = std::make_unique<QMimeData>();
    if (items.empty() || !m_dataSource->writeItems(this, items, data.get()))
        return nullptr;
    return data.release();
}

void EffectOutline::mousePressEvent(QMouseEvent* event)
{
    // The press point serves twice: mouseMoveEvent measures the drag distance from it, and
    // startDrag checks its column to see whether the rows may be dragged.
    m_pressPoint = event->position().toPoint();
    m_pressedOnRow = event->button() == Qt::LeftButton && indexAt(m_pressPoint).isValid();
    DEZedOutlineView::mousePressEvent(event);
    // A line's value cell tracks the mouse itself, also in a line that is not selected.
    const QModelIndex index = indexAt(m_pressPoint);
    // The index was looked up after the base class dealt with the press, so lines it may have
    // opened or closed are taken into account.
    if (event->button() != Qt::LeftButton || !index.isValid()
        || size_t(index.column()) >= tableColumns().size())
        return;
    AppKit::TableColumn* column = tableColumns()[size_t(index.column())].get();
    if (!column->dataCell || !dynamic_cast<EffectRangedCell*>(column->dataCell.get()))
        return;
    // The column has a single data cell for its lines. It must be given this line's value and be
    // prepared by the delegate before it tracks, or it would work with the state of the line it
    // served last.
    AppKit::Cell& cell = *column->dataCell;
    if (m_dataSource)
        cell.setObjectValue(m_dataSource->objectValueForTableColumn(this, column, index.internalPointer()));
    if (delegate())
        delegate()->willDisplayCell(this, cell, column, index.internalPointer());
    // The press now belongs to the cell; left set, the flag would let a later mouse move start a
    // row drag.
    m_pressedOnRow = false;
    try {
        cell.trackMouse(AppKit::eventWithMouseEvent(*event, 1), QRectF(visualRect(index)), viewport(), true);
    } catch (...) {
        reportEventHandlerException();
    }
    viewport()->update();
}

std::pair<void*, int> EffectOutline::dropPositionAtPoint(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    // Below the last line the drop is appended at the top level: the child index is the number of
    // top-level items, or 0 without a data source.
    if (!index.isValid())
        return { nullptr,
            m_dataSource ? m_dataSource->numberOfChildrenOfItem(const_cast<EffectOutline*>(this), nullptr)
                         : 0 };
    const QRect rect = visualRect(index);
    void* parentItem = index.parent().isValid() ? index.parent().internalPointer() : nullptr;
    if (point.y() < rect.top() + rect.height() / 4)
        return { parentItem, index.row() };
    if (point.y() >= rect.bottom() - rect.height() / 4)
        return { parentItem, index.row() + 1 };
    return { index.internalPointer(), -1 };
}

void EffectOutline::dragEnterEvent(QDragEnterEvent* event)
{
    // Every drag is let in, because Qt sends no move events to a widget that refuses the enter
    // event. The real check depends on the position and is made in dragMoveEvent.
    event->acceptProposedAction();
}

void EffectOutline::dragMoveEvent(QDragMoveEvent* event)
{
    // validateDrop takes both values by reference and may change them. Only its answer matters
    // here; the changed place is not kept for the drop.
    auto [item, childIndex] = dropPositionAtPoint(event->position().toPoint());
    if (m_dataSource && event->mimeData()
        && m_dataSource->validateDrop(this, *event->mimeData(), item, childIndex))
        event->acceptProposedAction();
    else
        event->ignore();
}

void EffectOutline::dropEvent(QDropEvent* event)
{
    auto [item, childIndex] = dropPositionAtPoint(event->position().toPoint());
    bool accepted = false;
    // The drop is validated again so that acceptDrop receives the item and child index as
    // validateDrop has retargeted them for this last position.
    if (m_dataSource && event->mimeData()
        && m_dataSource->validateDrop(this, *event->mimeData(), item, childIndex)) {
        // If acceptDrop throws, accepted stays false and the drop is ignored like a refused one.
        try {
            accepted = m_dataSource->acceptDrop(this, *event->mimeData(), item, childIndex);
        } catch (...) {
            reportEventHandlerException();
        }
    }
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

// The outline starts its own drags: the items of the outline's model are not draggable.
void EffectOutline::mouseMoveEvent(QMouseEvent* event)
{
    // The distance is the sum of both axes: with a start distance of 10, a move from (50, 20) to
    // (56, 24) gives 6 + 4 and starts the drag.
    if (m_pressedOnRow && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_pressPoint).manhattanLength()
            >= QApplication::startDragDistance()) {
        // Cleared before startDrag, whose exec call runs until the drop, so that one press starts
        // one drag at most.
        m_pressedOnRow = false;
        startDrag(Qt::CopyAction | Qt::MoveAction);
        return;
    }
    DEZedOutlineView::mouseMoveEvent(event);
}

void EffectOutline::startDrag(Qt::DropActions supportedActions)
{
    // The whole selection is dragged, not just the pressed line.
    Foundation::IndexSet rows;
    if (selectionModel())
        for (const QModelIndex& index : selectionModel()->selectedRows(0))
            if (const int row = rowForItem(index.internalPointer()); row >= 0)
                rows.addIndex(static_cast<std::uint32_t>(row));
    QMimeData* data = dragDataForRows(rows, m_pressPoint);
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data that dragDataForRows released.
    drag->setMimeData(data);
    // An empty set of actions falls back to a copy.
    drag->exec(supportedActions ? supportedActions : Qt::CopyAction);
}

bool EffectOutline::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opened = DEZedOutlineView::edit(index, trigger, event);
    if (opened && m_isEditing)
        textShouldBeginEditing();
    return opened;
}

bool EffectOutline::textShouldBeginEditing()
{
    auto* parameter = dynamic_cast<LoopParameter*>(objectOf(itemAtRow(editingRow())));
    if (!parameter)
        return true;
    for (const auto& column : tableColumns())
        if (column->identifier() == QLatin1String("ParameterColumn"))
            if (auto* cell = dynamic_cast<EffectRangedCell*>(column->dataCell.get())) {
                // The cell may still hold the range of another line's parameter, against which the
                // typed text would be checked.
                cell->setMinValue(parameter->minimumValue());
                cell->setMaxValue(parameter->maximumValue());
            }
    return true;
}

QString EffectOutline::textDidChange(const QString& text) const
{
    if (!m_formatter)
        return text;
    QString valid = text;
    // Characters are cut from the end until the formatter agrees: if it takes digits only, "12a"
    // becomes "12". Should it refuse even the empty text, the typed text is returned unchanged,
    // which also ends the loop.
    while (!m_formatter->isPartialStringValid(valid, nullptr, nullptr)) {
        if (valid.isEmpty())
            return text;
        valid.chop(1);
    }
    return valid;
}

bool EffectOutline::textShouldEndEditing(const QString& text) const
{
    QVariant value;
    // The parsed value is thrown away here; textDidEndEditing parses the text again. Without a
    // formatter any text passes.
    if (m_formatter && !m_formatter->getObjectValue(&value, text, nullptr)) {
        AppKit::beep();
        return false;
    }
    return true;
}

void EffectOutline::textDidEndEditing(const QString& text)
{
    // The flag is cleared at the end of this method, so a second call for the same edit stores
    // nothing.
    if (!m_isEditing)
        return;
    // The formatter reads the text with the user's separators: "1,5" where "," is the decimal
    // separator is one and a half, not fifteen.
    QVariant parsed;
    bool ok = false;
    float value = 0.0f;
    if (m_formatter) {
        ok = m_formatter->getObjectValue(&parsed, text, nullptr) && parsed.isValid();
        value = parsed.toFloat();
    } else {
        value = text.toFloat(&ok);
    }
    // An indexed parameter takes whole steps, rounded down: 3.7 is stored as 3.
    if (ok && m_indexedValues > 0)
        value = std::floor(value);
    if (ok) {
        void* item = itemAtRow(m_editingRow);
        auto* parameter = dynamic_cast<LoopParameter*>(objectOf(item));
        LoopModelDocument* document = nullptr;
        std::shared_ptr<LoopRow> row;
        // The row is reached through the parameter's owner and effect, and any link may be null.
        // If the model throws on the way, document and row are both cleared, and the value is
        // still stored below, only without a touch.
        try {
            LoopModel* model = m_dataSource ? m_dataSource->model() : nullptr;
            document = model ? model->document() : nullptr;
            const auto owner = parameter ? parameter->owner() : nullptr;
            const auto effect = owner ? owner->effect() : nullptr;
            row = effect ? effect->row() : nullptr;
        } catch (const Foundation::Exception&) {
            document = nullptr;
            row = nullptr;
        }
        // The touch is begun and ended under the same condition, so the two calls stay paired
        // around the write. The shared pointer keeps the row in being between them.
        if (document && parameter)
            document->touchParameter(true, parameter, row.get());
        if (m_dataSource && m_editingColumn >= 0 && size_t(m_editingColumn) < tableColumns().size())
            m_dataSource->setObjectValue(
                this, QVariant(value), tableColumns()[size_t(m_editingColumn)].get(), item);
        if (document && parameter)
            document->touchParameter(false, parameter, row.get());
    }
    // Also reached when the text did not parse: nothing is stored, but the lines are reloaded and
    // the editing state ends.
    reloadData();
    setEditingParameter(false);
}
