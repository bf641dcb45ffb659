#pragma once
// EffectTextFieldCell: a text cell of the effect outline that leaves the line whose parameter
// value is being typed to the field editor, and draws nothing outside an effect outline. Main
// thread.

#include <Tessakit/DEZedControls.h>

class EffectTextFieldCell : public DEZedTextFieldCell
{
public:
    using DEZedTextFieldCell::DEZedTextFieldCell;

    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    std::shared_ptr<AppKit::Cell> copy() const override;
};
