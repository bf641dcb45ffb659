// The open panel's colours follow the look: the professional looks draw the sidebar and scope bar
// on their dark greys with a muted blue selection; the looks congruent with the plain system look
// keep to light greys and the palette's selection.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include <QApplication>
#include <QPalette>

namespace
{

// Two looks count as plain. Whatever else currentLook() returns, DEZedDefaultLook included, gets
// the professional colours.
bool plainLook()
{
    const DEZedLook look = Tessakit::currentLook();
    return look == DEZedCongruentLook || look == DEZedGrayLook;
}

// The look is read again on each call, so a colour a caller has stored does not change when the
// look does; ask again after a switch. Both arguments are built before the choice is made, which
// suits fixed colours.
QColor byLook(QColor plain, QColor pro)
{
    return plainLook() ? plain : pro;
}

} // namespace

// This is a different split from plainLook(): the two plain looks answer true, and so does any
// professional look other than the default one.
bool DEZedCurrentLookSupportsLarge()
{
    return Tessakit::currentLook() != DEZedDefaultLook;
}

QColor DEZedColor::navPanelSidebarActiveBackgroundColor()
{
    return byLook(QColor(221, 227, 234), QColor(58, 58, 58));
}
QColor DEZedColor::navPanelSidebarInactiveBackgroundColor()
{
    return byLook(QColor(232, 232, 232), QColor(70, 70, 70));
}
QColor DEZedColor::navPanelSidebarGroupTitleTextColor()
{
    return byLook(QColor(112, 126, 140), QColor(150, 150, 150));
}
QColor DEZedColor::navPanelSidebarInactiveGroupTitleTextColor()
{
    return byLook(QColor(130, 130, 130), QColor(120, 120, 120));
}
QColor DEZedColor::navPanelSidebarGroupTitleHighlightedTextColor()
{
    return byLook(QColor(255, 255, 255), QColor(230, 230, 230));
}
// Each highlight comes as a set of three: in both looks the start is lighter than the end, and the
// backing lies between them in every channel. Keep that order when changing one of them.
QColor DEZedColor::navPanelSidebarHighlightColorActiveKeyStart()
{
    return byLook(QColor(92, 147, 213), QColor(88, 112, 152));
}
QColor DEZedColor::navPanelSidebarHighlightColorActiveKeyEnd()
{
    return byLook(QColor(22, 83, 170), QColor(60, 80, 118));
}
QColor DEZedColor::navPanelSidebarHighlightColorActiveKeyBacking()
{
    return byLook(QColor(69, 128, 200), QColor(76, 98, 136));
}
QColor DEZedColor::navPanelSidebarHighlightColorInactiveKeyStart()
{
    return byLook(QColor(162, 177, 207), QColor(104, 110, 122));
}
QColor DEZedColor::navPanelSidebarHighlightColorInactiveKeyEnd()
{
    return byLook(QColor(113, 133, 171), QColor(84, 88, 98));
}
QColor DEZedColor::navPanelSidebarHighlightColorInactiveKeyBacking()
{
    return byLook(QColor(145, 160, 192), QColor(96, 100, 110));
}
// The non-key set is pure grey, with red, green and blue equal, so the selection loses its blue
// tint here.
QColor DEZedColor::navPanelSidebarHighlightColorNonKeyStart()
{
    return byLook(QColor(180, 180, 180), QColor(96, 96, 96));
}
QColor DEZedColor::navPanelSidebarHighlightColorNonKeyEnd()
{
    return byLook(QColor(138, 138, 138), QColor(80, 80, 80));
}
QColor DEZedColor::navPanelSidebarHighlightColorNonKeyBacking()
{
    return byLook(QColor(160, 160, 160), QColor(88, 88, 88));
}
QColor DEZedColor::navPanelSidebarSelectedRowTextColor()
{
    return QColor(255, 255, 255);
}
// An alpha of 128 out of 255 lets about half of what lies beneath show through.
QColor DEZedColor::navPanelSidebarSelectedRowTextShadowColor()
{
    return QColor(0, 0, 0, 128);
}
QColor DEZedColor::navPanelScopeButtonNormalEnabledTextColor()
{
    return byLook(QColor(40, 40, 40), QColor(210, 210, 210));
}
QColor DEZedColor::navPanelScopeButtonNormalDisabledTextColor()
{
    return byLook(QColor(140, 140, 140), QColor(120, 120, 120));
}
QColor DEZedColor::navPanelScopeButtonHighlightEnabledTextColor()
{
    return QColor(255, 255, 255);
}
QColor DEZedColor::navPanelScopeButtonHighlightDisabledTextColor()
{
    return byLook(QColor(200, 200, 200), QColor(160, 160, 160));
}
// The shadow opposes the text: light under the dark text of the plain looks, dark under the light
// text of the others.
QColor DEZedColor::navPanelScopeButtonNormalTextShadowColor()
{
    return byLook(QColor(255, 255, 255, 160), QColor(0, 0, 0, 160));
}
// Highlighted text is light in both looks, so one dark shadow serves both.
QColor DEZedColor::navPanelScopeButtonHighlightTextShadowColor()
{
    return QColor(0, 0, 0, 200);
}
// The top is lighter than the bottom in both looks, 232 to 206 and 84 to 56.
QColor DEZedColor::navPanelScopeBarGradientTop()
{
    return byLook(QColor(232, 232, 232), QColor(84, 84, 84));
}
QColor DEZedColor::navPanelScopeBarGradientBottom()
{
    return byLook(QColor(206, 206, 206), QColor(56, 56, 56));
}
QColor DEZedColor::finalPaneSeparatorColor()
{
    return byLook(QColor(145, 145, 145), QColor(24, 24, 24));
}
QColor DEZedColor::secondarySelectedControlColor()
{
    // A conditional stands here instead of byLook() so that the palette is consulted only for a
    // plain look. It reads the palette's inactive group, so the colour can differ from the active
    // selection.
    return plainLook() ? QApplication::palette().color(QPalette::Inactive, QPalette::Highlight)
                       : QColor(96, 96, 104);
}
