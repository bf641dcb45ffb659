#pragma once
// An image pull-down made from a plain image button of a form: the font panel's action button
// and the effects box's strike and underline buttons. It draws only its image (the alternate one
// while pressed) and opens its menu under itself, moved by its offsets (in the view's flipped
// coordinates). Main thread only.

#include <Tessakit/DEZedControls.h>

#include <QIcon>
#include <QPointF>
#include <QPointer>

class QAbstractButton;
class QMenu;

class DEZedFontPanelImagePopUpButtonCell : public DEZedPopUpButtonCell
{
public:
    QPixmap image, alternateImage;
    QPointF popUpOffsets;

    // Where the menu opens: under the bounds, moved by the offsets; the size is the bounds'
    // width.
    QRectF menuRectForBounds(const QRectF& bounds) const;
    // The alternate image while highlighted, else the image, at the frame's top left.
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const;

    // A pull-down in nibButton's place in its parent, with its geometry, tool tip and images (the
    // icon's off and on states); the button is deleted. The menu is not owned.
    static class DEZedFontPanelImagePopUpButton* createImagePopupFromNibButton(QAbstractButton* nibButton,
        QMenu* menu, AppKit::ActionTarget* target, const QString& action, const QPointF& popUpOffsets);
};

class DEZedFontPanelImagePopUpButton : public DEZedPopUpButton
{
public:
    explicit DEZedFontPanelImagePopUpButton(QWidget* parent = nullptr);
    DEZedFontPanelImagePopUpButtonCell& cell() const { return *m_cell; }
    void setMenu(QMenu* menu) { m_menu = menu; }
    QMenu* menu() const { return m_menu; }
    // Opens the menu at the cell's menu rectangle, without waiting for it to close.
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<DEZedFontPanelImagePopUpButtonCell> m_cell
        = std::make_shared<DEZedFontPanelImagePopUpButtonCell>();
    QPointer<QMenu> m_menu;
};
