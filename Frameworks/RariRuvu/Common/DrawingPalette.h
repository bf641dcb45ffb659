#pragma once
// The colours and label attributes the timeline views, waveform overviews and envelopes draw
// with. Built once at launch on the main thread (ZodiZerivazeriz::initializeDefaults); read
// from any thread afterwards. The application may replace WaveformColor and
// SectionFillOpacity right after the build; nothing else writes them.

#include <AppKit/AttributedString.h>

#include <QBrush>
#include <QColor>

#include <cstdint>

extern QColor TimelineBackgroundColor;
extern QColor TimelineGridColor;
extern QColor PlayheadColor;
extern QColor TimelineMarkerColor;
extern QColor EndOfPatternMarkerColor;
extern QColor SelectionBarFillColor;
extern QBrush SelectionBarPatternColor; // tiles the bundle image "TrackSelectionBarPattern"
extern QColor SelectionBarFrameColor;
extern QColor SelectionBarInnerFrameColor;
extern QColor SelectionFeedbackColor;
extern QColor SelectionFeedbackHighlightColor;
extern QColor MarqueeColor;
extern QColor SectionFillColor;
extern QColor SelectedSectionFillColor;
extern QColor SectionFrameColor;
extern QColor WaveformColor;
extern QColor EnvelopeColor;
extern QColor MarkersRowBackgroundColor;
extern QColor MarkersRowFrameColor;
extern QColor MarkersRowHighlightColor;
extern QColor BeatsRulerBackgroundColor;
extern QColor SecondsRulerBackgroundColor;
extern QColor RulerFrameColor;
extern QColor RulerOuterFrameColor;
extern QColor BeatsRulerTickColor;
extern QColor BeatsRulerTickHighlightColor;
extern QColor SecondsRulerTickColor;
extern QColor SecondsRulerTickHighlightColor;
extern QColor TrackSeparatorEdgeColor;
extern QColor TrackSeparatorHighlightColor;
extern QColor TrackSeparatorFillColor;
extern QColor TrackSeparatorShadowColor;
extern QColor ColorViewDefaultColor;
extern QColor SectionNameColor;
extern QColor OfflineSectionNameColor;

// Opacity of section fills; 0.33 until the application sets it.
extern float SectionFillOpacity;

extern AppKit::TextAttributes SectionNameAttributes;
extern AppKit::TextAttributes GhostedSectionNameAttributes;
extern AppKit::TextAttributes OfflineSectionNameAttributes;
extern AppKit::TextAttributes RulerLabelAttributes;
extern AppKit::TextAttributes MarkerLabelAttributes;

// Section colours: none, or one of twelve numbered 0 to 11.
extern std::int32_t SectionColorNone;
constexpr int kSectionColorCount = 12;
extern std::int32_t SectionColors[kSectionColorCount];

// Builds every colour entry once per process; later calls return at once.
void LoopBuildDrawingPalette();
// Builds the palette, then the label attributes, once per process. The ghosted names' alpha
// is the user's own "Ghosted Audio Section Opacity" (read before defaults are registered).
void LoopBuildLabelAttributes();
// The calibrated colour of 0-255 components, alpha 1.
QColor LoopColorFromRGB255(float red, float green, float blue);
