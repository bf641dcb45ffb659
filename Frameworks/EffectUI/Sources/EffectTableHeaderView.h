#pragma once
// EffectTableHeaderView: the effect outline's header; a click on it first ends the value being
// typed in its outline, so that the edit never outlives a column's move or resize. Main thread.

#include <Tessakit/DEZedControls.h>

class QAbstractItemView;

class EffectTableHeaderView : public DEZedTableHeaderView
{
public:
    explicit EffectTableHeaderView(QWidget* parent = nullptr);

    // The field editor open in view; null when nothing is being edited.
    static QWidget* openEditor(const QAbstractItemView* view);
    // Ends the edit open in view, keeping the typed text as a commit would.
    static void endEditingFor(QAbstractItemView* view);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
