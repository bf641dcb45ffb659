// The timeline's images load by name from the bundle, each pressed variant the size of its
// plain image, and the section bodies draw through the theme as nine-part elements.

#include "LoopUITheme.h"

#include <AppKit/Image.h>
#include <Foundation/Bundle.h>
#include <Tessakit/DEZedTheme.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QPainter>

TEST(TimelineArtwork, ImagesLoadByNameWithTheirPressedVariants)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.LoopUI"));
    ASSERT_TRUE(bundle);
    const char* names[]
        = { "playhead", "EndOfPatternMarker", "markerred", "markerclear", "markerblue", "markeryellow" };
    for (const char* name : names) {
        const AppKit::Image image = AppKit::Image::imageNamed(QString::fromLatin1(name), bundle.get());
        ASSERT_FALSE(image.isNull()) << name;
        // The markers row is 15 pixels high and the rulers 19: every image fits.
        EXPECT_LE(image.size().height(), 15) << name;
        EXPECT_EQ(static_cast<int>(image.size().width()) % 2, 1) << name << ": centred on a one-pixel line";
    }
    for (const char* name : { "markerclear", "markerblue", "markeryellow" }) {
        const QString plain = QString::fromLatin1(name);
        const AppKit::Image pressed
            = AppKit::Image::imageNamed(plain + QStringLiteral("_pressed"), bundle.get());
        ASSERT_FALSE(pressed.isNull()) << name;
        EXPECT_EQ(pressed.size(), AppKit::Image::imageNamed(plain, bundle.get()).size()) << name;
        EXPECT_FALSE(pressed == AppKit::Image::imageNamed(plain, bundle.get())) << name;
    }
}

TEST(TimelineArtwork, SectionBodiesKeepTheirCornersWhenStretched)
{
    lwtest::widgetsApp();
    const DEZedThemeRef theme = LoopUITheme::theme();
    // Normal atoms of "PAA_SectionRounded" and "PAA_SectionNotRounded".
    struct Case {
        std::uint32_t atom;
        bool roundedCorners;
    } cases[] = { { 0x01010600, true }, { 0x11010700, false } };
    for (const Case& c : cases) {
        QImage canvas(100, 30, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            DrawNinePartElement(painter, QRectF(0, 0, 100, 30), theme, c.atom, 1.0, 0);
        }
        EXPECT_EQ(qAlpha(canvas.pixel(50, 15)) > 0, true) << std::hex << c.atom;
        EXPECT_EQ(qAlpha(canvas.pixel(0, 0)) < 128, c.roundedCorners) << std::hex << c.atom;
        EXPECT_EQ(qAlpha(canvas.pixel(99, 29)) < 128, c.roundedCorners) << std::hex << c.atom;
    }
}
