/*
 * Keeps process-wide feeder settings and miss totals in file-level atomics, so the setters and
 * getters take no lock. prepareRenderSide fills in the cache pointers and the overload slot that
 * the render-side calls use; until then a missing cache counts as 0 misses. A send offset passes
 * through three calls: setSendToEngineOffset makes it pending, setSendOffsetFrame supplies its
 * frame, and applySendOffsetAt makes it the applied one when a sample time reaches that frame.
 */
#include "CFeeder.h"
#include "FeederSettings.h"

#include "CDiskCache.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"

#include <CoreFoundation/RenderNotifications.h>

#include <atomic>

namespace loop
{

namespace
{

// Written on control threads, read on the render thread: relaxed, a block may see a change one
// block late.
std::atomic<bool> s_globalOption { false };
std::atomic<bool> s_scrubMode { false };
std::atomic<double> s_sendToEngineOffset { 0.0 };
std::atomic<double> s_appliedSendToEngineOffset { 0.0 };
std::atomic<std::uint32_t> s_playbackChannelBitmap { 0 };
std::atomic<std::uint32_t> s_savedPlaybackChannelBitmap { 0 };
std::atomic<bool> s_bitmapOverride { false };

// The offset whose frame updateSectionFades found, and that frame.
std::atomic<double> s_sendOffsetBeats { 0.0 };
std::atomic<double> s_sendOffsetFrame { 0.0 };

std::atomic<CDiskCache*> s_diskCache { nullptr };
std::atomic<CSampleCache*> s_sampleCache { nullptr };
std::atomic<CSRSampleCache*> s_rateCache { nullptr };
// The sample caches count misses without a reset: the totals already taken.
std::atomic<std::int32_t> s_sampleMissesTaken { 0 };
std::atomic<std::int32_t> s_rateMissesTaken { 0 };
std::atomic<cf::RenderNotificationSlot> s_diskOverloadSlot { cf::kNoRenderNotificationSlot };

std::int32_t takeDelta(const CSampleBlockCache* cache, std::atomic<std::int32_t>& taken) noexcept
{
    if (!cache)
        return 0;
    const std::int32_t now = cache->renderMisses();
    // With 9 misses already taken and a running total of 12, this answers 3 and leaves 12 as the
    // new mark, so the next call counts from there.
    return now - taken.exchange(now, std::memory_order_relaxed);
}

} // namespace

void setGlobalOption(bool on) noexcept
{
    s_globalOption.store(on, std::memory_order_relaxed);
}
bool globalOption() noexcept
{
    return s_globalOption.load(std::memory_order_relaxed);
}
void setScrubMode(bool on) noexcept
{
    s_scrubMode.store(on, std::memory_order_relaxed);
}
bool scrubMode() noexcept
{
    return s_scrubMode.load(std::memory_order_relaxed);
}

void setSendToEngineOffset(double beats) noexcept
{
    s_sendToEngineOffset.store(beats, std::memory_order_relaxed);
    // Zero applies at once, because applySendOffsetAt passes over a pending offset that is not
    // above 0 and would leave the old one in force.
    if (beats == 0.0)
        s_appliedSendToEngineOffset.store(0.0, std::memory_order_relaxed);
}

double sendToEngineOffset() noexcept
{
    return s_sendToEngineOffset.load(std::memory_order_relaxed);
}
double appliedSendToEngineOffset() noexcept
{
    return s_appliedSendToEngineOffset.load(std::memory_order_relaxed);
}

void setPlaybackChannelBitmap(std::uint32_t bitmap) noexcept
{
    // During an override the new bitmap is only put aside, to take effect when the override ends.
    if (s_bitmapOverride.load(std::memory_order_relaxed))
        s_savedPlaybackChannelBitmap.store(bitmap, std::memory_order_relaxed);
    else
        s_playbackChannelBitmap.store(bitmap, std::memory_order_relaxed);
}

void setPlaybackChannelBitmapOverride(bool on) noexcept
{
    // A second switch-on must stop here, or it would save the override's all-ones bitmap over the
    // real one.
    if (s_bitmapOverride.load(std::memory_order_relaxed) == on)
        return;
    if (on) {
        // Save before overwriting: with 0x5 set, the override plays 0xFFFFFFFF, and switching it
        // off brings back 0x5, or 0x3 if that was set in the meantime.
        s_savedPlaybackChannelBitmap.store(
            s_playbackChannelBitmap.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s_playbackChannelBitmap.store(0xFFFFFFFFu, std::memory_order_relaxed);
    } else {
        s_playbackChannelBitmap.store(
            s_savedPlaybackChannelBitmap.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    s_bitmapOverride.store(on, std::memory_order_relaxed);
}

std::uint32_t playbackChannelBitmap() noexcept
{
    return s_playbackChannelBitmap.load(std::memory_order_relaxed);
}

namespace feedersettings
{

void prepareRenderSide()
{
    prepareRetirement();
    // Each item is looked up only while still unset, so repeated calls are cheap. The release
    // stores pair with the acquire loads in takeCacheMisses and postDiskOverload.
    if (s_diskOverloadSlot.load(std::memory_order_acquire) == cf::kNoRenderNotificationSlot)
        s_diskOverloadSlot.store(
            cf::registerRenderNotification(CFSTR("Disk Overload")), std::memory_order_release);
    if (!s_diskCache.load(std::memory_order_acquire))
        s_diskCache.store(CDiskCache::instance(), std::memory_order_release);
    if (!s_sampleCache.load(std::memory_order_acquire))
        s_sampleCache.store(CSampleCache::instance(), std::memory_order_release);
    if (!s_rateCache.load(std::memory_order_acquire))
        s_rateCache.store(CSRSampleCache::instance(), std::memory_order_release);
}

std::int32_t takeCacheMisses() noexcept
{
    std::int32_t misses = 0;
    if (CDiskCache* disk = s_diskCache.load(std::memory_order_acquire))
        misses += disk->takeRenderMisses();
    misses += takeDelta(s_sampleCache.load(std::memory_order_acquire), s_sampleMissesTaken);
    misses += takeDelta(s_rateCache.load(std::memory_order_acquire), s_rateMissesTaken);
    return misses;
}

void setSendOffsetFrame(double offsetBeats, double frame) noexcept
{
    // The frame goes first and the beats follow with release: a reader that sees the new beats
    // through its acquire load also sees their frame.
    s_sendOffsetFrame.store(frame, std::memory_order_relaxed);
    s_sendOffsetBeats.store(offsetBeats, std::memory_order_release);
}

void applySendOffsetAt(double sampleTime) noexcept
{
    const double pending = s_sendToEngineOffset.load(std::memory_order_relaxed);
    // Written as a negated test so that NaN is turned away along with zero and negative offsets.
    if (!(pending > 0.0) || pending == s_appliedSendToEngineOffset.load(std::memory_order_relaxed))
        return;
    if (s_sendOffsetBeats.load(std::memory_order_acquire) != pending)
        return; // no frame found for this offset yet
    // For a frame of 22050, a call at 22000 leaves the old offset in force and one at 22512
    // applies the new one.
    if (sampleTime >= s_sendOffsetFrame.load(std::memory_order_relaxed))
        s_appliedSendToEngineOffset.store(pending, std::memory_order_relaxed);
}

void postDiskOverload() noexcept
{
    cf::postRenderNotification(s_diskOverloadSlot.load(std::memory_order_acquire));
}

} // namespace feedersettings

} // namespace loop
