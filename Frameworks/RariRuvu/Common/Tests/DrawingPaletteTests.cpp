// The drawing palette and label attributes: built once, before factory defaults exist.

#include "DrawingPalette.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace
{
QApplication& app()
{
    static int argc = 1;
    static char name[] = "palette-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}
} // namespace

// One test: the builders run once per process, so the order of events matters.
TEST(DrawingPalette, BuiltOnceBeforeDefaultsWithTheUsersOwnGhostOpacity)
{
    app();
    ZodiZerivazeriz::setObject({}, kGhostedAudioSectionOpacityKey);
    ZodiZerivazeriz::initializeDefaults();

    // The factory value (0.5) is registered only after the attributes were built.
    EXPECT_EQ(ZodiZerivazeriz::floatForKey(kGhostedAudioSectionOpacityKey), 0.5f);
    ASSERT_TRUE(GhostedSectionNameAttributes.foregroundColor);
    EXPECT_EQ(GhostedSectionNameAttributes.foregroundColor->alphaF(), 0.0f);
    ASSERT_TRUE(SectionNameAttributes.foregroundColor);
    EXPECT_NEAR(SectionNameAttributes.foregroundColor->alphaF(), 0.85, 1e-3);
    EXPECT_EQ(*OfflineSectionNameAttributes.foregroundColor, QColor(151, 0, 0));
    EXPECT_FALSE(RulerLabelAttributes.foregroundColor);
    EXPECT_TRUE(MarkerLabelAttributes.font.bold());
    EXPECT_EQ(MarkerLabelAttributes.font.pointSizeF(), 9.0);

    struct Entry {
        const QColor* color;
        int r, g, b;
        double alpha;
    } entries[] = {
        { &TimelineBackgroundColor, 141, 147, 159, 1 },
        { &TimelineGridColor, 0, 5, 15, 0.1 },
        { &SelectionFeedbackColor, 7, 54, 148, 0.5 },
        { &MarqueeColor, 255, 255, 255, 0.13 },
        { &EnvelopeColor, 187, 164, 232, 1 },
        { &PlayheadColor, 0, 0, 0, 1 },
        { &TrackSeparatorHighlightColor, 233, 235, 240, 1 },
    };
    for (const auto& e : entries) {
        EXPECT_EQ(e.color->red(), e.r);
        EXPECT_EQ(e.color->green(), e.g);
        EXPECT_EQ(e.color->blue(), e.b);
        EXPECT_NEAR(e.color->alphaF(), e.alpha, 1e-3);
    }
    EXPECT_EQ(SelectionBarPatternColor.style(), Qt::TexturePattern); // the bundle's tile was found
    EXPECT_FALSE(SelectionBarPatternColor.textureImage().isNull());
    EXPECT_EQ(SectionColorNone, -1);
    EXPECT_EQ(SectionColors[11], 11);

    // The application's replacement survives later builder calls.
    WaveformColor = LoopColorFromRGB255(49, 93, 78);
    SectionFillOpacity = 1.0f;
    ZodiZerivazeriz::setFloat(0.7f, kGhostedAudioSectionOpacityKey);
    LoopBuildDrawingPalette();
    LoopBuildLabelAttributes();
    ZodiZerivazeriz::initializeDefaults();
    EXPECT_EQ(WaveformColor, QColor(49, 93, 78));
    EXPECT_EQ(GhostedSectionNameAttributes.foregroundColor->alphaF(), 0.0f);
}
