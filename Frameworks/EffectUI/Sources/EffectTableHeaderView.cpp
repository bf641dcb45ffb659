/*
 * Finds a view's open editor among the viewport's visible children and closes it through the
 * delegate's signals before the base header handles the mouse press.
 */
#include "EffectTableHeaderView.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>

EffectTableHeaderView::EffectTableHeaderView(QWidget* parent)
    : DEZedTableHeaderView(parent)
{
}

QWidget* EffectTableHeaderView::openEditor(const QAbstractItemView* view)
{
    if (!view)
        return nullptr;
    // An editor lies over the cell it edits, in the viewport.
    for (QWidget* child : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        // The child counts as the editor only if the view itself has it registered for the cell
        // under its centre; other viewport children are passed over.
        const QModelIndex at = view->indexAt(child->geometry().center());
        if (at.isValid() && view->indexWidget(at) == child)
            return child;
    }
    return nullptr;
}

void EffectTableHeaderView::endEditingFor(QAbstractItemView* view)
{
    QWidget* editor = openEditor(view);
    if (!editor)
        return;
    QAbstractItemDelegate* delegate = view->itemDelegateForIndex(view->indexAt(editor->geometry().center()));
    if (!delegate)
        return;
    // The commit has to come first, while the editor still holds the text; closeEditor then lets
    // the view drop it, and NoHint opens no neighbouring cell.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void EffectTableHeaderView::mousePressEvent(QMouseEvent* event)
{
    endEditingFor(qobject_cast<QAbstractItemView*>(parentWidget()));
    DEZedTableHeaderView::mousePressEvent(event);
}
