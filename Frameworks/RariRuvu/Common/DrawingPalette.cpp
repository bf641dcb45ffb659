/*
 * Defines the global colours, brush and text attributes of the timeline drawing and fills them in
 * two stages. LoopBuildLabelAttributes runs LoopBuildDrawingPalette first, because the label
 * attributes copy colours from the palette. Each stage has its own flag and does its work once, so
 * a later call does not overwrite a colour replaced after the build. The flags and globals have no
 * lock: the build must be finished before other threads read them.
 */
#include "DrawingPalette.h"

#include "LocalizedString.h"
#include "ZodiZerivazeriz.h"

#include <AppKit/Color.h>

#include <QImage>

// Until the palette is built these are default QColors, which are invalid.
QColor TimelineBackgroundColor, TimelineGridColor, PlayheadColor, TimelineMarkerColor,
    EndOfPatternMarkerColor, SelectionBarFillColor, SelectionBarFrameColor, SelectionBarInnerFrameColor,
    SelectionFeedbackColor, SelectionFeedbackHighlightColor, MarqueeColor, SectionFillColor,
    SelectedSectionFillColor, SectionFrameColor, WaveformColor, EnvelopeColor, MarkersRowBackgroundColor,
    MarkersRowFrameColor, MarkersRowHighlightColor, BeatsRulerBackgroundColor, SecondsRulerBackgroundColor,
    RulerFrameColor, RulerOuterFrameColor, BeatsRulerTickColor, BeatsRulerTickHighlightColor,
    SecondsRulerTickColor, SecondsRulerTickHighlightColor, TrackSeparatorEdgeColor,
    TrackSeparatorHighlightColor, TrackSeparatorFillColor, TrackSeparatorShadowColor, ColorViewDefaultColor,
    SectionNameColor, OfflineSectionNameColor;
QBrush SelectionBarPatternColor;
// Not touched by the build, so it holds this value from program start.
float SectionFillOpacity = 0.33f;

AppKit::TextAttributes SectionNameAttributes, GhostedSectionNameAttributes, OfflineSectionNameAttributes,
    RulerLabelAttributes, MarkerLabelAttributes;

// Lies outside 0..11, so it cannot be mistaken for a numbered section colour.
std::int32_t SectionColorNone = -1;
std::int32_t SectionColors[kSectionColorCount];

namespace
{
// Two flags, since the palette can be built alone and the labels added later.
bool paletteBuilt = false;
bool labelsBuilt = false;

QColor rgba(float r, float g, float b, float alpha)
{
    // Red, green and blue are 0..255 and are divided here; alpha is already a fraction from 0 to 1
    // and passes unchanged.
    return AppKit::colorWithCalibratedRGB(r / 255.0, g / 255.0, b / 255.0, alpha);
}
} // namespace

QColor LoopColorFromRGB255(float red, float green, float blue)
{
    // For example, 141, 147, 159 become about 0.553, 0.576, 0.624.
    return AppKit::colorWithCalibratedRGB(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

void LoopBuildDrawingPalette()
{
    if (paletteBuilt)
        return;
    TimelineBackgroundColor = LoopColorFromRGB255(141, 147, 159);
    TimelineGridColor = rgba(0, 5, 15, 0.1f);
    PlayheadColor = AppKit::blackColor();
    TimelineMarkerColor = LoopColorFromRGB255(74, 91, 130);
    EndOfPatternMarkerColor = LoopColorFromRGB255(122, 27, 27);
    SelectionBarFillColor = LoopColorFromRGB255(170, 175, 187);
    // An empty path means the bundle has no such image; the brush is then made from a null QImage
    // and the build goes on.
    const QString tile = RariRuvuBundle()->pathForResource(
        QStringLiteral("TrackSelectionBarPattern"), QStringLiteral("png"));
    SelectionBarPatternColor = AppKit::patternColorWithImage(tile.isEmpty() ? QImage() : QImage(tile));
    SelectionBarFrameColor = LoopColorFromRGB255(76, 88, 109);
    SelectionBarInnerFrameColor = LoopColorFromRGB255(121, 127, 140);
    // Half-transparent, so what is drawn beneath the selection still shows through.
    SelectionFeedbackColor = rgba(7, 54, 148, 0.5f);
    SelectionFeedbackHighlightColor = rgba(255, 255, 255, 0.25f);
    MarqueeColor = AppKit::colorWithCalibratedWhite(1.0, 0.13);
    SectionFillColor = LoopColorFromRGB255(146, 198, 177);
    SelectedSectionFillColor = LoopColorFromRGB255(111, 177, 148);
    SectionFrameColor = LoopColorFromRGB255(79, 82, 90);
    WaveformColor = LoopColorFromRGB255(0, 0, 0);
    EnvelopeColor = LoopColorFromRGB255(187, 164, 232);
    MarkersRowBackgroundColor = LoopColorFromRGB255(141, 147, 159);
    MarkersRowFrameColor = AppKit::blackColor();
    MarkersRowHighlightColor = LoopColorFromRGB255(220, 222, 228);
    BeatsRulerBackgroundColor = LoopColorFromRGB255(170, 175, 187);
    SecondsRulerBackgroundColor = LoopColorFromRGB255(170, 175, 187);
    RulerFrameColor = LoopColorFromRGB255(107, 113, 126);
    RulerOuterFrameColor = LoopColorFromRGB255(49, 62, 81);
    BeatsRulerTickColor = LoopColorFromRGB255(107, 113, 126);
    BeatsRulerTickHighlightColor = LoopColorFromRGB255(180, 184, 194);
    SecondsRulerTickColor = LoopColorFromRGB255(107, 113, 126);
    SecondsRulerTickHighlightColor = LoopColorFromRGB255(180, 184, 194);
    TrackSeparatorEdgeColor = LoopColorFromRGB255(49, 62, 81);
    TrackSeparatorHighlightColor = LoopColorFromRGB255(233, 235, 240);
    TrackSeparatorFillColor = LoopColorFromRGB255(195, 200, 208);
    TrackSeparatorShadowColor = LoopColorFromRGB255(76, 82, 97);
    ColorViewDefaultColor = LoopColorFromRGB255(98, 104, 116);
    SectionNameColor = rgba(0, 0, 0, 0.85f);
    OfflineSectionNameColor = LoopColorFromRGB255(151, 0, 0);
    paletteBuilt = true;
    SectionColorNone = -1;
    // Each entry holds its own index, so the table maps a section colour number to itself; before
    // the build all entries are 0.
    for (int i = 0; i < kSectionColorCount; ++i)
        SectionColors[i] = i;
}

void LoopBuildLabelAttributes()
{
    if (labelsBuilt)
        return;
    // Set before the work, unlike paletteBuilt: a nested call arriving while the attributes are
    // being made returns at once instead of starting again.
    labelsBuilt = true;
    // Must come before the attributes below, which read SectionNameColor and
    // OfflineSectionNameColor; returns at once if the palette exists already.
    LoopBuildDrawingPalette();
    // Read this one time; a later change of the preference does not reach the attributes already
    // built.
    const float ghostedAlpha = ZodiZerivazeriz::floatForKey(QStringLiteral("Ghosted Audio Section Opacity"));
    const QFont font = AppKit::boldSystemFontOfSize(9);
    SectionNameAttributes = { font, AppKit::colorWithAlphaComponent(SectionNameColor, 0.85) };
    GhostedSectionNameAttributes = { font, AppKit::colorWithAlphaComponent(SectionNameColor, ghostedAlpha) };
    OfflineSectionNameAttributes = { font, OfflineSectionNameColor };
    // These two carry a font but no colour of their own.
    RulerLabelAttributes = { font, std::nullopt };
    MarkerLabelAttributes = { font, std::nullopt };
}
