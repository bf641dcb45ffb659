#pragma once
// Waveform columns written straight into a bitmap's pixels, one 32-bit store per pixel: one
// peak per column, each column joined to the previous one so steep waveforms show no gaps.
// Main thread.

#include "CPeaksBuffer.h"

#include <QSizeF>

#include <cstdint>

namespace AppKit
{
class BitmapImageRep;
}

namespace loop
{

// Where and how columns are drawn. maxColumns caps the columns (the built part of a table still
// being built); negative draws them all.
struct WaveformCanvas {
    AppKit::BitmapImageRep* bitmap = nullptr;
    std::uint32_t color = 0; // (alpha << 24) | (blue << 16) | (green << 8) | red
    std::int64_t maxColumns = -1;
};

// Channel 0 over the whole height.
void drawMonoWaveform(
    const CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, const WaveformCanvas& canvas);
// Channel 0 in the upper lane, channel 1 in the lower.
void drawStereoWaveform(
    const CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, const WaveformCanvas& canvas);
// One lane per channel (at most 32), with gaps between them as the height allows.
void drawNWaveform(
    const CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, const WaveformCanvas& canvas);
// One channel over the whole height; unset peaks are skipped and then bridged by a line.
void drawWaveform(const CPeaksBufferRef& peaks, std::uint32_t channel, QSizeF size, float verticalZoom,
    const WaveformCanvas& canvas);

// The colour as one pixel value; components in 0..1 are truncated from component x 255.
std::uint32_t pixelValueOfColor(double red, double green, double blue, double alpha);

} // namespace loop
