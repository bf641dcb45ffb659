// PeaksManager: images of the waveform, the cached whole-source image and the waveform colour.

#include "AudioSource.h"
#include "PeaksAnimator.h"
#include "PeaksManager.h"
#include "PlaybackActivity.h"

#include <AppKit/BitmapImageRep.h>
#include <Foundation/AssertionHandler.h>

#include <algorithm>
#include <cmath>

namespace
{

std::uint32_t pixelsOf(double length)
{
    // A NaN length fails the comparison and gives 0; the cap comes before the cast because an
    // out-of-range double has no defined result. 100.9 gives 100.
    return length > 0.0 ? std::uint32_t(std::min(length, double(UINT32_MAX))) : 0;
}

// A transparent bitmap of the size (negative counts as 0); null when it cannot be held.
std::unique_ptr<AppKit::BitmapImageRep> bitmapOfSize(QSizeF size)
{
    return AppKit::BitmapImageRep::create(pixelsOf(size.width()), pixelsOf(size.height()));
}

AppKit::Image imageOf(const std::unique_ptr<AppKit::BitmapImageRep>& bitmap)
{
    return bitmap ? AppKit::Image(bitmap->image()) : AppKit::Image();
}

bool isWhole(double value)
{
    // The tolerance absorbs rounding in divisions such as 1 / f.
    return std::fabs(value - std::round(value)) < 0.0001;
}

} // namespace

loop::WaveformCanvas PeaksManager::canvasFor(AppKit::BitmapImageRep* bitmap) const
{
    loop::WaveformCanvas canvas { bitmap, m_waveformColorAsLong, -1 };
    // Columns beyond the finished part are left transparent: 25600 completed frames at a standard
    // interval of 256 allow 100 columns.
    if (m_buildingPeaksOnTimer && m_standardInterval > 0)
        canvas.maxColumns = m_framesCompleted / m_standardInterval;
    return canvas;
}

void PeaksManager::drawMonoWaveform(
    const loop::CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, AppKit::BitmapImageRep* bitmap) const
{
    loop::drawMonoWaveform(peaks, size, verticalZoom, canvasFor(bitmap));
}

void PeaksManager::drawStereoWaveform(
    const loop::CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, AppKit::BitmapImageRep* bitmap) const
{
    loop::drawStereoWaveform(peaks, size, verticalZoom, canvasFor(bitmap));
}

void PeaksManager::drawNWaveform(
    const loop::CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, AppKit::BitmapImageRep* bitmap) const
{
    loop::drawNWaveform(peaks, size, verticalZoom, canvasFor(bitmap));
}

void PeaksManager::drawWaveform(const loop::CPeaksBufferRef& peaks, std::uint32_t channel, QSizeF size,
    float verticalZoom, AppKit::BitmapImageRep* bitmap) const
{
    loop::drawWaveform(peaks, channel, size, verticalZoom, canvasFor(bitmap));
}

void PeaksManager::drawChannels(const loop::CPeaksBufferRef& peaks, int numberOfChannels, QSizeF size,
    float verticalZoom, AppKit::BitmapImageRep* bitmap) const
{
    // Null peaks may arrive here when nothing could be computed; the drawing functions then draw
    // no columns and the bitmap stays transparent.
    if (numberOfChannels == 1)
        drawMonoWaveform(peaks, size, verticalZoom, bitmap);
    else if (numberOfChannels == 2)
        drawStereoWaveform(peaks, size, verticalZoom, bitmap);
    else
        drawNWaveform(peaks, size, verticalZoom, bitmap);
}

AppKit::Image PeaksManager::waveformImageForSize(
    QSizeF size, int firstChannel, int numberOfChannels, float verticalZoom)
{
    // Resolved before the cache is compared, so a negative count and the real one share the cached
    // image.
    if (numberOfChannels < 0)
        numberOfChannels = int(this->numberOfChannels());
    // The colour is not part of the comparison, because setWaveformColor invalidates the cache
    // itself.
    if (m_validCache && !m_cachedImage.isNull() && m_cachedImageSize == size
        && m_cachedImageFirstChannel == firstChannel && m_cachedImageNumberOfChannels == numberOfChannels
        && m_cachedImageVerticalZoom == verticalZoom)
        return m_cachedImage;
    auto bitmap = bitmapOfSize(size);
    const std::int64_t length = lengthInFrames();
    if (bitmap && length > 0) {
        // Frame ranges include their last frame. The interval 0.0f lets getPeaksFromFrame derive
        // it: 44100 frames over 441 columns make 100 frames per peak.
        const loop::CPeaksBufferRef peaks = getPeaksFromFrame(0, length - 1,
            std::int64_t(pixelsOf(size.width())), isAnythingPlaying(), 0.0f, firstChannel, numberOfChannels);
        drawChannels(peaks, numberOfChannels, size, verticalZoom, bitmap.get());
    }
    const AppKit::Image image = imageOf(bitmap);
    // A null image is stored too, but the isNull test above makes the next call try again.
    setCachedImage(image, size, firstChannel, numberOfChannels, verticalZoom);
    m_validCache = true;
    // Runs again after getPeaksFromFrame did, now that the new image adds to this manager's bytes.
    keepOverviewsWithinBudget();
    return image;
}

AppKit::Image PeaksManager::waveformImageForRange(QSizeF size, std::int64_t fromFrame, std::int64_t toFrame,
    int firstChannel, int numberOfChannels, float verticalZoom)
{
    if (numberOfChannels < 0)
        numberOfChannels = int(this->numberOfChannels());
    fromFrame = scaleFramesForSampleRate(fromFrame);
    toFrame = scaleFramesForSampleRate(toFrame);
    auto bitmap = bitmapOfSize(size);
    if (bitmap) {
        const bool isPlaying = m_peaksTableBuilt ? isAnythingPlaying() : true;
        const loop::CPeaksBufferRef peaks = getPeaksFromFrame(fromFrame, toFrame,
            std::int64_t(pixelsOf(size.width())), isPlaying, 0.0f, firstChannel, numberOfChannels);
        drawChannels(peaks, numberOfChannels, size, verticalZoom, bitmap.get());
    }
    return imageOf(bitmap);
}

// Draws one channel with extra columns on the left and reports in validRect where the wanted part
// begins, so the image can be wider than size. validRect stays untouched when an assertion ends
// the call.
AppKit::Image PeaksManager::waveformTile(QSizeF size, double framesPerPixel, float verticalZoom,
    std::uint32_t channel, std::int64_t fromFrame, std::int64_t toFrame, QRectF* validRect)
{
    const double f = framesPerPixel;
    const bool isPlaying = m_peaksTableBuilt ? isAnythingPlaying() : true;
    fromFrame = scaleFramesForSampleRate(fromFrame);
    toFrame = scaleFramesForSampleRate(toFrame);
    auto& assertions = Foundation::AssertionHandler::currentHandler();
    // 4 and 0.25 pass, 1.5 and 0.4 do not. The negated test also rejects NaN.
    if (!(f > 0.0) || !(isWhole(f) || isWhole(1.0 / f))) {
        assertions.handleFailure(__FILE__, __LINE__,
            QStringLiteral("Peaks Manager - expecting an integer, or 1/integer for framesPerPixel"));
        return {};
    }
    // The margin lets the first requested column join to real peaks before it.
    const std::int64_t k = f < 1.0 ? std::max<std::int64_t>(1, std::llround(1.0 / f)) : 1;
    // The smallest multiple of k that gives at least 3 pixels, so a frame is not split: k = 4 and
    // k = 2 both give 4.
    double margin = f >= 1.0 ? 3.0 : double(k * ((k + 2) / k));
    // Near the start there are fewer frames to take: at f = 4 and frame 8 the margin shrinks from
    // 3 to 2 and the tile starts at frame 0.
    if (double(fromFrame) < margin * f)
        margin = std::floor(double(fromFrame) / f);
    const std::int64_t tileStart = fromFrame - std::int64_t(margin * f);
    double width = margin + double(pixelsOf(size.width()));
    if (f < 1.0) {
        // Rounded up to whole frames: with k = 4, a margin of 4 and 10 wanted pixels, 14 becomes
        // 16 pixels, which are 4 frames, so toFrame is tileStart + 3.
        width = std::ceil(width / double(k)) * double(k);
        toFrame = tileStart - 1 + std::int64_t(f * width);
    }
    if (!isWhole(width)) {
        assertions.handleFailure(__FILE__, __LINE__,
            QStringLiteral("Peaks Manager - canvas should be a whole number of pixels in width"));
        return {};
    }
    if (!isWhole(f * width)) {
        assertions.handleFailure(__FILE__, __LINE__,
            QStringLiteral("Peaks Manager - canvas width should represent a whole number of frames"));
        return {};
    }
    const QSizeF tileSize(width, size.height());
    auto bitmap = bitmapOfSize(tileSize);
    if (bitmap) {
        // All channels are fetched; channel picks one when drawing.
        loop::CPeaksBufferRef peaks = getPeaksFromFrame(tileStart, toFrame, std::int64_t(pixelsOf(width)),
            isPlaying, float(f), 0, int(numberOfChannels()));
        if (m_peaksAnimator->isAnimating())
            m_peaksAnimator->animatePeaks(peaks, tileStart, toFrame);
        drawWaveform(peaks, channel, tileSize, verticalZoom, bitmap.get());
    }
    if (validRect)
        *validRect = QRectF(margin, 0.0, size.width(), size.height());
    return imageOf(bitmap);
}

void PeaksManager::setWaveformColor(const QColor& color)
{
    // An invalid stored colour does not count as unchanged, so the pixel value is computed even
    // then.
    if (color == m_waveformColor && m_waveformColor.isValid())
        return;
    m_waveformColor = color;
    // canvasFor reads this value, not the QColor, so the two must change together.
    m_waveformColorAsLong
        = loop::pixelValueOfColor(color.redF(), color.greenF(), color.blueF(), color.alphaF());
    invalidateCache();
}

void PeaksManager::setWaveformOpacity(float opacity)
{
    if (opacity == m_waveformOpacity)
        return;
    m_waveformOpacity = opacity;
    invalidateCache();
}

void PeaksManager::setCachedImage(
    const AppKit::Image& image, QSizeF size, int firstChannel, int numberOfChannels, float verticalZoom)
{
    m_cachedImage = image;
    m_cachedImageSize = size;
    m_cachedImageFirstChannel = firstChannel;
    m_cachedImageNumberOfChannels = numberOfChannels;
    m_cachedImageVerticalZoom = verticalZoom;
}
