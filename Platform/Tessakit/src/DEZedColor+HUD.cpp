// The heads-up colours follow the look: the professional looks draw on their dark grey, with a
// muted blue selection and a light separator; the looks congruent with the plain system look take
// the application palette's selection and mid-tone, so lists match the system's own.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include <QApplication>
#include <QPalette>

namespace
{

bool plainLook()
{
    const DEZedLook look = Tessakit::currentLook();
    return look == DEZedCongruentLook || look == DEZedGrayLook;
}

} // namespace

QColor DEZedColor::selectedTextBackgroundHUDColor()
{
    return plainLook() ? QApplication::palette().color(QPalette::Active, QPalette::Highlight)
                       : QColor(64, 92, 140);
}

QColor DEZedColor::separatorColor()
{
    return plainLook() ? QApplication::palette().color(QPalette::Active, QPalette::Mid)
                       : QColor(200, 200, 200);
}

// The outer edge under the font panel's preview: darker than the separator above it.
QColor DEZedColor::fontPanelOuterSeparatorColor()
{
    return plainLook() ? QApplication::palette().color(QPalette::Active, QPalette::Dark) : QColor(96, 96, 96);
}
