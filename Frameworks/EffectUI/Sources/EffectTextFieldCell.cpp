/*
 * Draws an outline cell's text through the base class except in the row being edited, and makes
 * copies that carry the same object value.
 */
#include "EffectTextFieldCell.h"

#include "EffectOutline.h"

void EffectTextFieldCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The outline hands its viewport or itself.
    auto* outline = dynamic_cast<EffectOutline*>(view);
    if (!outline && view)
        outline = dynamic_cast<EffectOutline*>(view->parentWidget());
    if (!outline)
        return;
    if (outline->isEditingParameter()) {
        // The cell isn't told its row, so the centre of its frame is used to find it; a centre
        // over no row is drawn normally.
        const QModelIndex at = outline->indexAt(frame.center().toPoint());
        if (at.isValid() && outline->rowForItem(at.internalPointer()) == outline->editingRow())
            return;
    }
    DEZedTextFieldCell::drawInteriorWithFrame(painter, frame, view);
}

std::shared_ptr<AppKit::Cell> EffectTextFieldCell::copy() const
{
    auto other = std::make_shared<EffectTextFieldCell>();
    DEZedTextFieldCell::_setInstance(*other, *this);
    other->setObjectValue(objectValue());
    return other;
}
