#pragma once
// loop::CStretchFeeder: the feeder that plays a loop at its track's tempo without changing its
// pitch. It reads the loop decoded whole in memory and builds every block from the stretch
// planner's op programs, one transient segment at a time. Everything else (sections, looping,
// fades, the supplier callback) is the plain feeder's.
//
// Loops it cannot stretch play through the plain looping path, decided at load: no quarter-note
// length (no time signature or no beat count), more than two channels per frame, or no decoded
// loop in memory. So does every block while the track has no tempo.
//
// Threads: a reload builds the new stretch state aside and swaps it in under m_readLock, which
// render only try-locks (silence for a block that finds it busy). A reset of the stretch state
// from any thread is a request that the render thread applies at the start of its next block.

#include "CFeeder.h"
#include "CStretchFeederPlanner.h"

#include <atomic>
#include <memory>
#include <vector>

namespace loop
{

class CMemoryFileContext;

class CStretchFeeder : public CFeeder
{
public:
    // Control threads. stretchParameter is what the factory passes; it changes nothing.
    CStretchFeeder(const CSequencedObjectRef& section, IEngineTrack* track, std::int32_t stretchParameter);
    // Copies the other feeder's reading and playback state, stretching on; the reload that
    // follows builds the stretch state.
    explicit CStretchFeeder(const IFeederRef& other);
    ~CStretchFeeder() noexcept(false) override;

    // Never throws.
    void setStretchingState(bool stretching) override;
    // Render thread; returns 0 (or what the plain path answers).
    OSStatus render(
        double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers) override;
    void resetTempoState(double value) override;
    void setSourceOffset(double offsetFrames, double offsetBeats) override;
    // Control threads. Raises CException type 1 when the loop has no transients, even after
    // detection, or several that all lie at frame 0; the plain feeder's part has then been
    // reloaded and the stretch state is left as it was.
    void reloadFromAudioSource() override;
    void setSampleRate(double rate) override;
    // Any thread: the next block starts without anchor and without segment.
    virtual void resetStretchState();

    // Whether the last load decided that the loop can be stretched.
    bool isStretchable();

    // Frames of the feeder's own right channel for tracks narrower than stereo.
    static constexpr std::uint32_t kMonoScratchFrames = 1024;

protected:
    // The decoded loop is read directly, so the reading contexts deliver one buffer per channel:
    // the plain looping path then reads them as the plain feeder does.
    bool interleavesReads() const override { return false; }

private:
    // What one load decided, built aside and swapped in whole under m_readLock.
    struct Stretch {
        bool stretchable = false;
        IFileContextRef context; // holds the decoded loop
        CMemoryFileContext* memory = nullptr;
        std::vector<std::uint32_t> transients;
        std::uint32_t channels = 0; // per decoded frame
        double sampleRate = 0;
        std::int32_t quarterNotes = 0;
        const float* frames = nullptr; // the decoded loop the planner's programs point into
        std::int64_t length = -1;
        CStretchFeederPlanner planner;
        std::unique_ptr<CStretchFeederPlanner::Intermediate> intermediate;
        std::unique_ptr<float[]> monoScratch;
    };

    // Control threads: a new stretch state for what the plain reload installed.
    std::unique_ptr<Stretch> prepareStretch();
    // Render thread, m_readLock held: the decoded loop as of now; a replaced one starts over.
    StretchLoop currentLoop(Stretch& stretch) noexcept;
    // Render thread: frames frames at tempo from track frame position into frames offset on.
    void renderAtTempo(Stretch& stretch, const StretchLoop& loop, double position, float tempo,
        std::uint32_t channels, std::uint32_t frames, float** buffers, std::uint32_t offset) noexcept;

    std::unique_ptr<Stretch> m_stretch;
    std::atomic<bool> m_stretchingOn { true };
    std::atomic<bool> m_resetRequested { false };
};

} // namespace loop
