/*
 * Swaps a form's image button for a pull-down that draws just a picture.
 * createImagePopupFromNibButton copies what it needs from the button into a new widget and its
 * cell, then deletes the button. From then on showPopup sets the cell's highlight, which
 * paintEvent reads through the cell to choose the image, and the menu's closing clears it.
 */
#include "DEZedFontPanelImagePopUp.h"

#include <QAbstractButton>
#include <QLayout>
#include <QMenu>
#include <QPainter>

QRectF DEZedFontPanelImagePopUpButtonCell::menuRectForBounds(const QRectF& bounds) const
{
    // The height is 0 because only the top left corner places the menu. Bounds of 20 by 16 at the
    // origin with offsets (0, 2) give (0, 18).
    return QRectF(bounds.left(), bounds.bottom(), bounds.width(), 0).translated(popUpOffsets);
}

void DEZedFontPanelImagePopUpButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const
{
    const QPixmap& shown = isHighlighted() && !alternateImage.isNull() ? alternateImage : image;
    if (!shown.isNull())
        painter.drawPixmap(frame.topLeft(), shown);
}

DEZedFontPanelImagePopUpButton* DEZedFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
    QAbstractButton* nibButton, QMenu* menu, AppKit::ActionTarget* target, const QString& action,
    const QPointF& popUpOffsets)
{
    if (!nibButton)
        return nullptr;
    QWidget* parent = nibButton->parentWidget();
    auto* popUp = new DEZedFontPanelImagePopUpButton(parent);
    popUp->setGeometry(nibButton->geometry());
    DEZedFontPanelImagePopUpButtonCell& cell = popUp->cell();
    const QSize size = nibButton->iconSize();
    cell.image = nibButton->icon().pixmap(size, QIcon::Normal, QIcon::Off);
    cell.alternateImage = nibButton->icon().pixmap(size, QIcon::Normal, QIcon::On);
    cell.popUpOffsets = popUpOffsets;
    popUp->setMenu(menu);
    popUp->setToolTip(nibButton->toolTip());
    popUp->setTarget(target);
    popUp->setAction(action);
    popUp->setObjectName(nibButton->objectName());
    // In the button's place: in its layout when it has one.
    if (QLayout* layout = parent ? parent->layout() : nullptr)
        delete layout->replaceWidget(nibButton, popUp);
    // isVisibleTo asks whether the button would show once its parent does; isVisible would be
    // false for a form not yet on screen.
    popUp->setVisible(nibButton->isVisibleTo(parent));
    // Last, since the lines above still read the button. Callers must drop their own pointers to
    // it.
    delete nibButton;
    return popUp;
}

DEZedFontPanelImagePopUpButton::DEZedFontPanelImagePopUpButton(QWidget* parent)
    : DEZedPopUpButton(parent)
{
}

void DEZedFontPanelImagePopUpButton::showPopup()
{
    // The QPointer also becomes null when the menu's owner deletes it.
    if (!m_menu)
        return;
    m_cell->setHighlighted(true);
    update();
    // popup returns at once, so the highlight has to be cleared from the menu's signal. The
    // single-shot connection keeps repeated openings from piling up handlers, and this as context
    // ends it with the button.
    connect(
        m_menu, &QMenu::aboutToHide, this,
        [this] {
            m_cell->setHighlighted(false);
            update();
        },
        Qt::SingleShotConnection);
    m_menu->popup(mapToGlobal(m_cell->menuRectForBounds(QRectF(rect())).topLeft().toPoint()));
}

void DEZedFontPanelImagePopUpButton::paintEvent(QPaintEvent*)
{
    // No border or background: the image is the button.
    QPainter painter(this);
    m_cell->drawInteriorWithFrame(painter, QRectF(rect()));
}
