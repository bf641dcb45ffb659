#pragma once
// LoopPresetOutline: an outline of the preset manager's presets whose user presets are renamed in
// place. Return ends a rename on the same line; only lines the manager calls editable can be
// edited; Escape drops a rename, or, in a drawer, goes to the window the drawer belongs to. Main
// thread.

#include <Tessakit/DEZedControls.h>

class LoopEffectPresetManager;

class LoopPresetOutline : public DEZedOutlineView
{
public:
    explicit LoopPresetOutline(QWidget* parent = nullptr);

    // Not owned: the outline's data source and delegate.
    void setPresetManager(LoopEffectPresetManager* manager);
    // Starts renaming the selected line when the manager allows it.
    bool editSelectedRow();
    bool isEditing() const { return state() == EditingState; }
    // Escape: drops the rename in progress; otherwise, in a drawer (a Qt::Drawer window), passes
    // the key to the drawer's parent window.
    void cancelOperation();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    LoopEffectPresetManager* m_manager = nullptr;
};
