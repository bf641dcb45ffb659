// The heads-up colours in each look: fixed on the professional looks' grey, the palette's own in
// the looks that follow the plain system look.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include "WidgetsTestApp.h"

#include <QPalette>

#include <gtest/gtest.h>

namespace
{

TEST(DEZedColor, HeadsUpColoursFollowTheLook)
{
    lwtest::widgetsApp();
    const DEZedLook before = Tessakit::currentLook();
    const struct {
        DEZedLook look;
        bool followsPalette;
    } cases[] = {
        { DEZedDefaultLook, false },
        { DEZedClassicLook, false },
        { DEZedCongruentLook, true },
        { DEZedGrayLook, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.look));
        Tessakit::changeToLook(c.look);
        const QPalette now = QApplication::palette();
        EXPECT_EQ(DEZedColor::selectedTextBackgroundHUDColor(),
            c.followsPalette ? now.color(QPalette::Active, QPalette::Highlight) : QColor(64, 92, 140));
        EXPECT_EQ(DEZedColor::separatorColor(),
            c.followsPalette ? now.color(QPalette::Active, QPalette::Mid) : QColor(200, 200, 200));
        EXPECT_LT(
            DEZedColor::fontPanelOuterSeparatorColor().lightness(), DEZedColor::separatorColor().lightness());
        // The selection stands out from the window it is drawn on.
        EXPECT_NE(DEZedColor::selectedTextBackgroundHUDColor(), now.color(QPalette::Window));
    }
    Tessakit::changeToLook(before);
}

} // namespace
