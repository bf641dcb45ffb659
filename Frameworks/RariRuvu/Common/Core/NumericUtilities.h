#pragma once
// Pure functions shared by the audio model and the views: frame ranges, pitch and key
// arithmetic, the fader law, slider curves and rectangle fitting. None allocates.

#include <QRectF>

#include <cstdint>

struct FrameRange {
    std::int64_t start = 0; // first frame
    std::int64_t numberOfFrames = 0; // 0: empty
};

bool FrameRangeIsEmpty(FrameRange range);
bool FrameRangeContainsFrame(FrameRange range, std::int64_t frame);
// start + numberOfFrames - 1 (start - 1 for an empty range).
std::int64_t FrameRangeLastFrame(FrameRange range);

// 2^(semitones/12) in single precision.
float SemitonesToRatio(std::int32_t semitones);
// The shortest move between two keys (0..11), in -6..5 semitones; a tritone up is -6.
std::int32_t KeyDistanceInSemitones(std::int32_t fromKey, std::int32_t toKey);
// The MIDI note of a key index (0 is A below middle C, 57); 0 for indices of 12 and above.
std::int32_t KeyIndexToMIDINote(std::int32_t keyIndex);

// The fader law: fader travel and gain share one dB scale; -96 is the floor and +6 maps to +6.
float FaderPositionToDecibels(float position);
float DecibelsToFaderPosition(float decibels);

// Slider curves of base b: none when b is 1 or below 0.00001 (the value passes through).
float ApplyLogCurve(float base, float value);
float ApplySymmetricCurve(float base, float value);
float InvertSymmetricCurve(float base, float value);

// Origin and size rounded down to whole numbers.
QRectF FloorRect(const QRectF& rect);
// rect's size scaled (keeping its aspect and origin) until it just fits bounds; the zero
// rectangle for empty bounds, the bounds for an empty rect.
QRectF ScaleRectToFit(const QRectF& rect, const QRectF& bounds);
// rect when bounds contain it, else ScaleRectToFit.
QRectF ConstrainRectInsideRect(const QRectF& rect, const QRectF& bounds);
// rect moved so its centre is the bounds' centre.
QRectF CenterRectInRect(const QRectF& rect, const QRectF& bounds);
