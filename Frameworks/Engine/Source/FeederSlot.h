#pragma once
// What an engine track shares with the feeders and the supplier callback: its tempo record and
// its feeder slot. The callback reaches the track only through IFeederHost, so feeders and the
// callback can be exercised without a mix engine.

#include "IFeeder.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace loop
{

// Read and updated by the track's feeders on the render thread.
struct TrackTempoState {
    double changeFrame = 0.0;
    double beatsAtChange = 0.0;
    double frameOrigin = 0.0;
    float tempo = 120.0f;
    float pendingTempo = -1.0f; // below 0: none
    double pendingChangeFrame = -1.0; // below 0: none
};

// The track side of the supplier callback; every call comes on the render thread.
class IFeederHost
{
public:
    virtual void reportRenderPosition(double sampleTime) = 0;
    // Fills the slot's next feeder from the cue map; false when a next feeder waits or the cue
    // lock is busy.
    virtual bool takeNextCue(double sampleTime) = 0;
    // Whether takeNextCue could do more than clear the switch frame; lock-free. A missed switch
    // is caught up only then: with nothing waiting, the catch-up would undo itself.
    virtual bool cueWaiting() noexcept { return true; }
    virtual IFeederRef getSilentFeeder() = 0;
    // The same feeder without taking a reference, for the callback's every-call comparisons: the
    // track makes its silent feeder before its first callback and holds it for its whole life.
    virtual IFeeder* silentFeeder() noexcept = 0;

    // What the track's feeders read of it. Control threads: tempo state and input rate; render
    // thread: finishOneShotPreview, when a one-shot feeder has run out of audio.
    virtual TrackTempoState* getTempoState() { return nullptr; }
    virtual double getInputSampleRate() { return 0.0; }
    virtual void finishOneShotPreview() { }

protected:
    ~IFeederHost() = default;
};

// Where the next feeder renders during a hand-over, with two rows of per-frame gains for the
// feeders' fades. Each slot owns its own, so engines that render on different threads never share
// it. Sized on a control thread (track creation, a wider track), never while the slot renders;
// blocks longer than it are handed over in pieces.
class FeederScratch
{
public:
    static constexpr std::uint32_t kMinimumFrames = 4096;
    static constexpr std::uint32_t kGainRows = 2;

    FeederScratch() { reserve(2, kMinimumFrames); }
    FeederScratch(const FeederScratch&) = delete;
    FeederScratch& operator=(const FeederScratch&) = delete;

    // Grows to at least channels arrays of at least frames (and kMinimumFrames) floats.
    void reserve(std::uint32_t channels, std::uint32_t frames)
    {
        frames = std::max({ frames, m_frames, kMinimumFrames });
        channels = std::max(channels, m_channels);
        if (frames == m_frames && channels == m_channels)
            return;
        auto storage = std::make_unique<float[]>(std::size_t(frames) * (channels + kGainRows));
        auto pointers = std::make_unique<float*[]>(channels);
        for (std::uint32_t c = 0; c < channels; ++c)
            pointers[c] = storage.get() + std::size_t(c) * frames;
        m_storage = std::move(storage);
        m_pointers = std::move(pointers);
        m_channels = channels;
        m_frames = frames;
    }
    std::uint32_t channels() const noexcept { return m_channels; }
    std::uint32_t frames() const noexcept { return m_frames; }
    float** buffers() const noexcept { return m_pointers.get(); }
    // Gain row 0 or 1, frames() floats.
    float* gains(std::uint32_t row) const noexcept
    {
        return m_storage.get() + std::size_t(m_channels + row) * m_frames;
    }

private:
    std::unique_ptr<float[]> m_storage;
    std::unique_ptr<float*[]> m_pointers;
    std::uint32_t m_channels = 0;
    std::uint32_t m_frames = 0;
};

struct FeederSlot {
    IFeederHost* host = nullptr; // the owning track
    IFeederRef current;
    IFeederRef next;
    double switchFrame = -1.0; // negative: no switch pending
    double endFrame = 0.0;
    double offsetFrames = 0.0;
    double offsetBeats = 0.0;
    double startBeats = 0.0;
    double lengthFactor = 1.0;
    double tempoFactor = 1.0;
    FeederScratch scratch;
};

} // namespace loop
