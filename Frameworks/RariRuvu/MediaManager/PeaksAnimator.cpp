/*
 * Runs a waveform transition from a repeating timer. The old peaks are captured before the edit by
 * saveBufferFromFrame, which refuses while a timer runs, so it must precede startAnimation. Ticks
 * then post the notification and advance the step, and animatePeaks mixes the capture into new
 * peaks according to that step. The timer's existence is the animating flag, and the capture is
 * dropped after the last step.
 */
#include "PeaksAnimator.h"

#include "AudioSource.h"
#include "PeaksManager.h"

#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/NotificationCenter.h>
#include <Foundation/Timer.h>

#include <algorithm>
#include <cmath>
#include <numbers>

const QString LoopAnimateWaveformNotification = QStringLiteral("LoopAnimateWaveform");

PeaksAnimator::PeaksAnimator(PeaksManager* manager)
    : m_manager(manager)
{
}

PeaksAnimator::~PeaksAnimator()
{
    // The timer's callback captures this, so it must be invalidated before the animator is gone.
    stopAnimation();
}

void PeaksAnimator::startAnimation()
{
    stopAnimation();
    const float seconds = ZodiZerivazeriz::floatForKey(kPeaksAnimationTimeKey);
    // A duration of 0.33 s gives 13.2, floored to 13 steps; the interval then becomes 0.33 / 13,
    // about 0.0254 s, so the steps still span the duration. A NaN or infinite preference counts as
    // no steps.
    const double steps = std::isfinite(seconds) ? std::floor(double(seconds) * kStepsPerSecond) : 0.0;
    m_animationStep = 0;
    // The upper bound also keeps the conversion to std::uint32_t in range.
    if (steps < 1.0 || steps > 1e6) {
        // No steps would mean a timer interval of 0 / 0: show the rebuilt waveform at once.
        m_numAnimationSteps = 0;
        m_savedPeaks = nullptr;
        return;
    }
    m_numAnimationSteps = std::uint32_t(steps);
    m_stepIntervalSeconds = double(seconds) / steps;
    m_timer = Foundation::Timer::scheduledTimerWithTimeInterval(
        m_stepIntervalSeconds, [this](Foundation::Timer&) { updateAnimation(); }, {}, true);
}

void PeaksAnimator::stopAnimation()
{
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

void PeaksAnimator::updateAnimation()
{
    AudioSource* source = m_manager ? m_manager->audioSource() : nullptr;
    // Posted before the step advances, so an observer fetching peaks during the first post sees
    // step 0, the old waveform. With 10 steps the posts run from step 0 to step 10, and the last
    // tick then ends the animation.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(LoopAnimateWaveformNotification,
        source,
        { { QStringLiteral("first frame"), QVariant::fromValue(std::uint32_t(m_savedFirstFrame)) },
            { QStringLiteral("last frame"), QVariant::fromValue(std::uint32_t(m_savedLastFrame)) } });
    ++m_animationStep;
    if (m_animationStep > m_numAnimationSteps) {
        stopAnimation();
        m_animationStep = 0;
        m_savedPeaks = nullptr;
    }
}

void PeaksAnimator::saveBufferFromFrame(std::int64_t firstFrame, std::int64_t lastFrame)
{
    // A refusal leaves the earlier capture and its range untouched.
    if (!m_manager || !m_manager->peaksBuildingIsDone() || isAnimating() || lastFrame < firstFrame)
        return;
    const float interval = m_manager->currentInterval();
    if (!(interval > 0.0f))
        return;
    // One peak per interval: 1000 frames at an interval of 256 give 3.9, cut to 3. A range shorter
    // than one interval still asks for one peak.
    const auto size = std::max<std::int64_t>(1, std::int64_t(float(lastFrame - firstFrame + 1) / interval));
    const loop::CPeaksBufferRef peaks = m_manager->getPeaksFromFrame(
        firstFrame, lastFrame, size, false, 0.0f, 0, int(m_manager->numberOfChannels()));
    if (!peaks)
        return;
    m_savedPeaks = peaks;
    m_savedFirstFrame = firstFrame;
    m_savedLastFrame = lastFrame;
}

loop::CPeaksBufferRef& PeaksAnimator::animatePeaks(
    loop::CPeaksBufferRef& peaks, std::int64_t fromFrame, std::int64_t toFrame) const
{
    if (!isAnimating() || !peaks || !m_savedPeaks || m_numAnimationSteps == 0)
        return peaks;
    const std::uint32_t count = peaks->getPeakCount();
    const std::uint32_t savedCount = m_savedPeaks->getPeakCount();
    if (count == 0 || savedCount == 0)
        return peaks;
    // A quarter sine moves fast at first and settles slowly: halfway through the steps t is
    // already about 0.71.
    const double t = std::sin(double(m_animationStep) / double(m_numAnimationSteps) * std::numbers::pi / 2.0);
    const std::int64_t span = toFrame - fromFrame + 1;
    const std::int64_t savedSpan = m_savedLastFrame - m_savedFirstFrame + 1;
    // The saved peak holding frame; 0 before the saved range, the last one past it.
    const auto savedIndex = [&](std::int64_t frame) -> std::uint32_t {
        if (frame < m_savedFirstFrame || savedSpan <= 0)
            return 0;
        // With 10 saved peaks over 1000 frames from 0, frame 250 falls in peak 250 * 10 / 1000 =
        // 2.
        const std::int64_t i = (frame - m_savedFirstFrame) * savedCount / savedSpan;
        return std::uint32_t(std::min<std::int64_t>(i, savedCount - 1));
    };
    const std::uint32_t channels = std::min(peaks->getChannelCount(), m_savedPeaks->getChannelCount());
    // The second channel is blended only when the new peaks have exactly two and the saved ones at
    // least two; otherwise channel 0 alone is.
    const std::uint32_t blended = peaks->getChannelCount() == 2 && channels == 2 ? 2 : std::min(channels, 1u);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t first = std::int64_t(i) * span / count + fromFrame;
        const std::int64_t last = std::int64_t(i + 1) * span / count + fromFrame - 1;
        // New peaks wholly outside the saved range keep their values.
        if (last < m_savedFirstFrame || first > m_savedLastFrame)
            continue;
        const std::uint32_t lower = savedIndex(first);
        // The upper index is exclusive, but at least one saved peak is read, even when first and
        // last fall in the same one.
        const std::uint32_t upper = std::max(lower + 1, savedIndex(last));
        for (std::uint32_t c = 0; c < blended; ++c) {
            loop::PeakValue saved { -INFINITY, INFINITY };
            for (std::uint32_t s = lower; s < std::min(upper, savedCount); ++s) {
                saved.maximum = std::max(saved.maximum, m_savedPeaks->getPeak(s, c).maximum);
                saved.minimum = std::min(saved.minimum, m_savedPeaks->getPeak(s, c).minimum);
            }
            if (!std::isfinite(saved.maximum) || !std::isfinite(saved.minimum))
                saved = { 0.0f, 0.0f };
            const loop::PeakValue now = peaks->getPeak(i, c);
            // At t = 0 this is the saved peak, at t = 1 the new one. From 0.8 to 0.2 at t = 0.71
            // it gives 0.8 - 0.6 * 0.71 = 0.374.
            peaks->setPeak(i, c,
                { float(saved.maximum - (saved.maximum - now.maximum) * t),
                    float(saved.minimum - (saved.minimum - now.minimum) * t) });
        }
    }
    return peaks;
}
