#pragma once
// PeaksAnimator: blends a source's waveform from its state before an edit to its state after it,
// at 40 steps a second over "PeaksAnimationTime" seconds, posting "LoopAnimateWaveform" with the
// changed frames at every step. Belongs to one PeaksManager. Main thread.

#include "CPeaksBuffer.h"

#include <Foundation/Object.h>

#include <QString>

#include <cstdint>
#include <memory>

class PeaksManager;
namespace Foundation
{
class Timer;
}

extern const QString LoopAnimateWaveformNotification; // "LoopAnimateWaveform"

class PeaksAnimator : public Foundation::Object
{
public:
    static constexpr int kStepsPerSecond = 40;

    // manager is not owned: it owns this animator.
    explicit PeaksAnimator(PeaksManager* manager);
    ~PeaksAnimator() override;

    bool isAnimating() const { return m_timer != nullptr; }
    // A duration of 0 or less animates nothing: the rebuilt waveform simply shows.
    void startAnimation();
    void stopAnimation();
    // One step (what the timer runs).
    void updateAnimation();
    // The displayed peaks of the range before the change; kept while an animation runs.
    void saveBufferFromFrame(std::int64_t firstFrame, std::int64_t lastFrame);
    // Blends peaks (new peaks over fromFrame to toFrame) towards the saved ones in place.
    loop::CPeaksBufferRef& animatePeaks(
        loop::CPeaksBufferRef& peaks, std::int64_t fromFrame, std::int64_t toFrame) const;

    const loop::CPeaksBufferRef& savedPeaks() const { return m_savedPeaks; }
    void setSavedPeaks(const loop::CPeaksBufferRef& peaks) { m_savedPeaks = peaks; }
    std::int64_t savedFirstFrame() const { return m_savedFirstFrame; }
    void setSavedFirstFrame(std::int64_t frame) { m_savedFirstFrame = frame; }
    std::int64_t savedLastFrame() const { return m_savedLastFrame; }
    void setSavedLastFrame(std::int64_t frame) { m_savedLastFrame = frame; }
    std::uint32_t animationStep() const { return m_animationStep; }
    std::uint32_t numberOfAnimationSteps() const { return m_numAnimationSteps; }
    double stepIntervalSeconds() const { return m_stepIntervalSeconds; }

private:
    PeaksManager* m_manager;
    std::shared_ptr<Foundation::Timer> m_timer;
    std::uint32_t m_animationStep = 0;
    std::uint32_t m_numAnimationSteps = 0;
    double m_stepIntervalSeconds = 0.0;
    loop::CPeaksBufferRef m_savedPeaks;
    std::int64_t m_savedFirstFrame = 0;
    std::int64_t m_savedLastFrame = 0;
};
