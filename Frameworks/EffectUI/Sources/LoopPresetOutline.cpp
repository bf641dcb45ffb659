/*
 * Drives in-place renaming of presets in an outline. Selection and permission to edit come from
 * the preset manager set through setPresetManager, so renaming by editSelectedRow does nothing
 * until one is set. Double-clicks lead to editSelectedRow and a plain Escape to cancelOperation,
 * while other keys stay with the base outline.
 */
#include "LoopPresetOutline.h"

#include "EffectTableHeaderView.h"
#include "LoopEffectPresetManager.h"

#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QKeyEvent>

LoopPresetOutline::LoopPresetOutline(QWidget* parent)
    : DEZedOutlineView(parent)
{
    setAutoExpandDelay(-1);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void LoopPresetOutline::setPresetManager(LoopEffectPresetManager* manager)
{
    m_manager = manager;
}

bool LoopPresetOutline::editSelectedRow()
{
    if (!m_manager || !m_manager->selectedRowIsEditable(this))
        return false;
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return false;
    // The constructor turned the edit triggers off, so the view opens no editor by itself;
    // AllEditTriggers makes Qt open one regardless of that setting. Column 0 is edited whichever
    // column is current.
    edit(current.siblingAtColumn(0), QAbstractItemView::AllEditTriggers, nullptr);
    return true;
}

void LoopPresetOutline::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click renames only what may be renamed.
    if (m_manager && !m_manager->selectedRowIsEditable(this))
        return;
    DEZedOutlineView::mouseDoubleClickEvent(event);
    editSelectedRow();
}

void LoopPresetOutline::cancelOperation()
{
    if (QWidget* editor = EffectTableHeaderView::openEditor(this)) {
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        return;
    }
    QWidget* drawer = window();
    if (!drawer || drawer->windowType() != Qt::Drawer || !drawer->parentWidget())
        return;
    QWidget* parentWindow = drawer->parentWidget()->window();
    // The key goes to the widget with focus there, or to the window itself when none has it.
    QWidget* target = parentWindow->focusWidget() ? parentWindow->focusWidget() : parentWindow;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &escape);
}

void LoopPresetOutline::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelOperation();
        return;
    }
    DEZedOutlineView::keyPressEvent(event);
}
