#include "LoopPresetOutline.h"

#include "LoopEffectPresetManager.h"

LoopPresetOutline::LoopPresetOutline(QWidget* parent)
    : DEZedOutlineView(parent)
{
    setAutoExpandDelay(-1);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void LoopPresetOutline::setPresetManager(LoopEffectPresetManager* manager)
{
    m_manager = manager;
    if (manager)
        manager->setDrawerOutline(this);
}

bool LoopPresetOutline::editSelectedRow()
{
    if (!m_manager || !m_manager->selectedRowIsEditable(this))
        return false;
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return false;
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
