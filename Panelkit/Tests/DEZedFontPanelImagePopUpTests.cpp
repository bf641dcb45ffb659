// An image pull-down made from a form's image button: it takes the button's place, frame, tool
// tip and images, draws the alternate image while its menu is open, and opens the menu under
// itself moved by its offsets.

#include "DEZedFontPanelImagePopUp.h"

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace
{

QPixmap filled(const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return pixmap;
}

// The pixel read is (8, 8), not the exact middle of the 24 by 18 button; it lies inside a 16-point
// image whether that is drawn centred, from x 4 to 20, or from the left edge. The transparent fill
// keeps an undrawn spot from passing as red or blue.
QColor centreOf(DEZedFontPanelImagePopUpButton& popUp)
{
    QImage image(popUp.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    popUp.render(&image);
    return image.pixelColor(8, 8);
}

TEST(FontPanelImagePopUp, TakesTheButtonsPlaceAndOpensItsMenuAtTheOffsets)
{
    lwtest::widgetsApp();
    QWidget window;
    window.setGeometry(100, 100, 200, 100);
    // A QPointer goes null when its object is deleted, which is how the test sees that the button
    // is gone.
    QPointer<QPushButton> button = new QPushButton(&window);
    button->setObjectName(QStringLiteral("actionButton"));
    button->setGeometry(20, 30, 24, 18);
    button->setToolTip(QStringLiteral("Actions"));
    QIcon icon;
    icon.addPixmap(filled(Qt::red), QIcon::Normal, QIcon::Off);
    icon.addPixmap(filled(Qt::blue), QIcon::Normal, QIcon::On);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    QMenu menu;
    menu.addAction(QStringLiteral("Edit Sizes\u2026"));
    window.show();

    DEZedFontPanelImagePopUpButton* popUp = DEZedFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
        button, &menu, nullptr, QStringLiteral("_openExtrasPopup:"), QPointF(-1, 0));
    ASSERT_NE(nullptr, popUp);
    EXPECT_TRUE(button.isNull()) << "the button made way";
    EXPECT_EQ(&window, popUp->parentWidget());
    EXPECT_EQ(QRect(20, 30, 24, 18), popUp->geometry());
    EXPECT_EQ(QStringLiteral("Actions"), popUp->toolTip());
    EXPECT_EQ(QStringLiteral("actionButton"), popUp->objectName());
    EXPECT_EQ(QColor(Qt::red), centreOf(*popUp));

    popUp->showPopup();
    EXPECT_TRUE(menu.isVisible());
    // The y of 18 is the button's height with the offset's 0 added; x is the offset's -1.
    EXPECT_EQ(popUp->mapToGlobal(QPoint(-1, 18)), menu.pos()) << "under the button, one point to the left";
    EXPECT_EQ(QColor(Qt::blue), centreOf(*popUp)) << "pressed while the menu is open";
    menu.hide();
    EXPECT_EQ(QColor(Qt::red), centreOf(*popUp));

    DEZedFontPanelImagePopUpButtonCell cell;
    cell.popUpOffsets = QPointF(-4, 1);
    // x is 10 - 4 = 6 and y is 0 + 30 + 1 = 31, under the bounds' lower edge. The width stays 30
    // and the height is 0.
    EXPECT_EQ(QRectF(6, 31, 30, 0), cell.menuRectForBounds(QRectF(10, 0, 30, 30)));
}

} // namespace
