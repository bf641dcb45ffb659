#pragma once
// LoopPresetOutline: an outline of the preset manager's presets whose user presets are renamed in
// place. Return ends a rename on the same line; only lines the manager calls editable can be
// edited. Main thread.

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

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    LoopEffectPresetManager* m_manager = nullptr;
};
