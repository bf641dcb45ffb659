#pragma once
// What an engine track shares with the feeders and the supplier callback: its tempo record and
// its feeder slot. The callback reaches the track only through IFeederHost, so feeders and the
// callback can be exercised without a mix engine.

#include "IFeeder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace loop
{

// A lock the render thread only tries, over state that control threads replace or rewrite while
// it renders: a busy lock costs the render thread that block's use of the state, never a wait.
// One word, no call and no fence on release, as render paths take it every block.
class CRenderTryLock
{
public:
    bool tryLock() noexcept
    {
        return !m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire);
    }
    // Control threads only. A render that waits for the disk (an offline pull) may hold it for
    // long: after a few turns the wait sleeps.
    void lock() noexcept
    {
        for (int turn = 0; !tryLock(); ++turn) {
            if (turn < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held { false };
};

// A small record that control threads write and the render thread reads, or changes, under a
// CRenderTryLock. When a control thread holds it, the render thread works from the record as it
// last saw it.
template <class Record> class RenderShared
{
public:
    RenderShared() = default;
    explicit RenderShared(const Record& record) noexcept
        : m_record(record)
        , m_seen(record)
    {
    }
    RenderShared(const RenderShared&) = delete;
    RenderShared& operator=(const RenderShared&) = delete;

    // Control threads.
    Record get() const noexcept
    {
        m_lock.lock();
        const Record record = m_record;
        m_lock.unlock();
        return record;
    }
    void set(const Record& record) noexcept
    {
        change([&](Record& held) { held = record; });
    }
    // change(Record&) runs under the lock.
    template <class Change> void change(Change change) noexcept
    {
        m_lock.lock();
        change(m_record);
        m_lock.unlock();
    }

    // Render thread: change(Record&) runs under the lock when it is free. Answers the record as
    // it is then, or as the render thread last saw it.
    template <class Change> const Record& renderChange(Change change) noexcept
    {
        if (m_lock.tryLock()) {
            change(m_record);
            m_seen = m_record;
            m_lock.unlock();
        }
        return m_seen;
    }
    const Record& renderRead() const noexcept
    {
        if (m_lock.tryLock()) {
            m_seen = m_record;
            m_lock.unlock();
        }
        return m_seen;
    }

private:
    mutable CRenderTryLock m_lock;
    Record m_record {};
    mutable Record m_seen {}; // the render thread's
};

// A track's tempo. With c the change frame, b the beats at the change and R a feeder's sample
// rate, engine frame f lies at beat b + (f - c) / R * tempo / 60.
struct TrackTempo {
    double changeFrame = 0.0;
    double beatsAtChange = 0.0;
    double frameOrigin = 0.0;
    float tempo = 120.0f; // beats per minute; below 0: none
    float pendingTempo = -1.0f; // below 0: none
    double pendingChangeFrame = -1.0; // below 0: none
};

// Shared by a track's feeders: control threads set tempos and reset it, the render thread applies
// a pending change once a block reaches it (a busy record leaves that to a later block).
using TrackTempoState = RenderShared<TrackTempo>;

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
    // Held by the supplier callback, which only tries it (a busy slot gives a silent block), and
    // by control threads while they rewrite the slot (a flush of the track's cues).
    CRenderTryLock lock;
    // The current feeder as the last callback left it, for control threads to compare with.
    std::atomic<const IFeeder*> playing { nullptr };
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
