// The render notification around each cycle: render host time, the block caches' hooks and the
// rendering load of the last 88 cycles; and offline pulls, which bracket their cycles with the
// same cache hooks.

#include "CEngine.h"

#include "CDiskCache.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "MixerAPI.h"

#include <CoreAudio/HostTime.h>

namespace loop
{

OSStatus CEngine::renderNotify(void* engine, AudioUnitRenderActionFlags* flags,
    const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList*)
{
    if (!engine || !flags)
        return paramErr;
    auto* self = static_cast<CEngine*>(engine);
    if (*flags & kAudioUnitRenderAction_PreRender)
        self->preRender();
    if (*flags & kAudioUnitRenderAction_PostRender)
        self->postRender(timeStamp ? timeStamp->mSampleTime : 0.0, frames);
    return noErr;
}

void CEngine::preRender() noexcept
{
    const std::uint64_t now = AudioGetCurrentHostTime();
    m_renderHostTime.store(now, std::memory_order_relaxed);
    m_renderStartNanos = AudioConvertHostTimeToNanos(now);
    preRenderBlockCaches();
}

void CEngine::postRender(Float64 sampleTime, UInt32 frames) noexcept
{
    const std::uint64_t nowNanos = AudioConvertHostTimeToNanos(AudioGetCurrentHostTime());
    const double seconds = nowNanos > m_renderStartNanos ? double(nowNanos - m_renderStartNanos) / 1e9 : 0.0;
    recordRenderCycle(seconds, frames, sampleTime);
    postRenderBlockCaches();
}

void CEngine::preRenderBlockCaches() noexcept
{
    CDiskCache::instance()->preRender();
    CSampleCache::instance()->preRender();
    CSRSampleCache::instance()->preRender();
}

void CEngine::postRenderBlockCaches() noexcept
{
    CDiskCache::instance()->postRender();
    CSampleCache::instance()->postRender();
    CSRSampleCache::instance()->postRender();
}

OSStatus CEngine::pullOffline(AudioBufferList& list, UInt32& frames, Float64* time)
{
    // A device's cycle only try-locks the edit lock and stays silent while this holds it, so the
    // caches' render side is this thread's alone until the unlock gives it back.
    const AudioUnitGraphEditScope rendering;
    preRenderBlockCaches();
    const OSStatus status = QZMixerProcess(m_masterMixer, &list, &frames, time);
    postRenderBlockCaches();
    return status;
}

void CEngine::clearRenderTiming()
{
    m_renderStartNanos = 0;
    m_renderDurations.fill(0.0);
    m_renderFrames.fill(0);
    m_renderDurationSum = 0.0;
    m_renderFrameSum = 0;
    m_renderDurationIndex = 0;
}

// The load is the time spent rendering over the audio time those cycles covered, whatever the
// device's period.
void CEngine::recordRenderCycle(double durationSeconds, UInt32 frames, Float64 sampleTime) noexcept
{
    if (m_renderTimingReset.exchange(false, std::memory_order_acquire)) {
        // The index keeps its place.
        m_renderDurations.fill(0.0);
        m_renderFrames.fill(0);
        m_renderDurationSum = 0.0;
        m_renderFrameSum = 0;
    }
    const std::uint32_t slot = m_renderDurationIndex;
    m_renderDurationSum += durationSeconds - m_renderDurations[slot];
    m_renderFrameSum = m_renderFrameSum + frames - m_renderFrames[slot];
    m_renderDurations[slot] = durationSeconds;
    m_renderFrames[slot] = frames;
    m_renderDurationIndex = (slot + 1) % kRenderRingSize;
    const double rate = m_mixSampleRate.load(std::memory_order_relaxed);
    if (sampleTime > 0.0 && rate > 0.0 && m_renderFrameSum > 0)
        m_cpuPercent.store(
            m_renderDurationSum / (double(m_renderFrameSum) / rate) * 100.0, std::memory_order_relaxed);
}

double CEngine::getCPUPercent() const
{
    return m_cpuPercent.load(std::memory_order_relaxed);
}

} // namespace loop
