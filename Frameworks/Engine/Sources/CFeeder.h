#pragma once
// loop::CFeeder: the plain feeder. Plays one audio section on one engine track: positions the
// section's audio at the engine's sample time, loops it when asked, applies the section's fades
// and the crossfades the supplier callback sets, spreads or folds channels to the track's width
// and reads through the section's reading context. loop::CSilentFeeder plays silence for a track.
//
// Threads: control threads (track cueing, the middleman) create, reload and configure feeders;
// the render thread calls render, applyFades, readFrames, applyPendingTempoChange, the timing
// setters and supplierProc, which take no lock but a try-lock and never allocate or free.

#include "FeederSlot.h"
#include "IFeeder.h"

#include "CAudioSection.h"
#include "CRWLock.h"
#include "IEngineTrack.h"
#include "IFileContext.h"
#include "IFileData.h"
#include "IFileParser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

struct FrameGains;

namespace loop
{

class CMemoryFileContext;

class CFeeder : public IFeeder
{
public:
    CFeeder(const CSequencedObjectRef& section, IEngineTrack* track);
    // Copies the other feeder's reading and playback state; crossfade regions start at (-1, -1)
    // and section fades at 0. An empty reference raises the null-reference exception.
    explicit CFeeder(const IFeederRef& other);
    ~CFeeder() noexcept(false) override;

    // The one supplier callback of every track; slot is the track's FeederSlot. Render thread.
    static OSStatus supplierProc(void* slot, Float64 sampleTime, UInt32 channels, UInt32 frames,
        Float32** buffers, Boolean* isSilence);

    IEngineTrack* getTrack() override;
    bool isLooping() override;
    void setLooping(bool looping) override;
    bool getStretchingState() override;
    // Plain and silent feeders raise CParamException: only a stretching feeder stretches.
    void setStretchingState(bool stretching) override;
    void getFormat(AudioStreamBasicDescription* format) override;
    void addSection(const CSequencedObjectRef& section) override;
    bool containsSection(const CSequencedObjectRef& section) override;
    FeederSupplierProc getSupplierProc() override;
    // Render thread. -50 when the block starts before the section's first frame.
    OSStatus render(
        double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers) override;
    void setCrossfadeIn(double start, double end) override;
    void setCrossfadeOut(double start, double end) override;
    void applyFades(
        double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers) override;
    // Render thread: what applyFades would scale every channel of frames frames from sampleTime
    // by, where one fade at most reaches them: scale gives 1 for each where none does; with curve,
    // a curved fade over the whole block as a curve the kernels compute; else gains, which then
    // hold a gain per frame. False where two fades reach the block.
    bool fadeGains(
        double sampleTime, std::uint32_t frames, float* gains, FrameGains& scale, bool curve = false);

    // Where the supplier callback wants a block scaled by a gain per frame: into outputs, stored
    // or added to what they hold. done says whether the read went there.
    struct GainedRead {
        const float* gains = nullptr;
        float* const* outputs = nullptr;
        std::uint32_t frames = 0;
        bool add = false;
        bool done = false;
    };
    // A stereo block of a plain feeder's audio, whole and in memory, held open for one pass over
    // it: the read lock and the section's read scope stay taken while it lives.
    class DirectBlock
    {
    public:
        DirectBlock() noexcept { }
        DirectBlock(const DirectBlock&) = delete;
        DirectBlock& operator=(const DirectBlock&) = delete;
        ~DirectBlock() { close(); }
        // The block's interleaved frames, or null.
        const float* frames() const noexcept { return m_frames; }
        void close() noexcept;

    private:
        friend class CFeeder;
        CFeeder* m_feeder = nullptr;
        const float* m_frames = nullptr;
        bool m_hasScope = false;
        // Made only when a block opens: a block that stays shut, or has no section, costs no
        // initialisation of it.
        union {
            CAudioSection::CFeederReadScope m_scope;
        };
    };
    // Render thread: opens the block render(sampleTime, 2, frames) would read whole from memory,
    // and moves the feeder on as that render would: a block closed unread may still be rendered,
    // with the same result. False, leaving nothing for render to redo, where that render would do
    // anything else: another layout, a wrap, the end of the audio, a cut by the section's
    // fade-out, a busy lock, the preview track.
    bool openDirectBlock(double sampleTime, std::uint32_t frames, DirectBlock& block);

    // Render thread: render, except that a stereo block read whole and straight from memory is
    // deinterleaved, scaled and stored or added into read.outputs in one pass, and read.done set;
    // buffers then hold nothing of it. Any other block lands in buffers as render puts it.
    OSStatus renderGained(
        double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers, GainedRead& read);
    void resetTempoState(double value) override;
    void setStartTime(double startFrame, double startBeats) override;
    void setSourceOffset(double offsetFrames, double offsetBeats) override;
    void setLengthFactor(double factor) override;
    void setTempoFactor(double factor) override;
    double beatsToFrames(double beats) override;
    void setFadeShapes(std::int32_t fadeInShape, std::int32_t fadeOutShape) override;
    void removeSection(const CSequencedObjectRef& section) override;
    bool isEmpty() override;
    bool usesSource(const IMediaSourceRef& source) override;
    void refreshFormat() override;
    void reloadFromAudioSource() override;
    void setSampleRate(double rate) override;

    // Control threads: the owning track's preview flag.
    void setPreviewFlag(bool preview) noexcept { m_previewFlag.store(preview, std::memory_order_relaxed); }
    bool previewFlag() const noexcept { return m_previewFlag.load(std::memory_order_relaxed); }
    // Control threads: the section's own fades in engine frames, from its position, duration and
    // fade lengths (beats) plus the applied send-to-engine offset.
    void updateSectionFades();
    // Render thread: frames first ... last of the section's audio into frames outOffset ... of
    // outChannels buffers. The source channel count, format and buffer list are taken only under
    // the acquired try-lock; a busy lock gives silence for those frames.
    void readFrames(std::int32_t first, std::int32_t last, std::uint32_t outChannels, float** buffers,
        std::uint32_t outOffset);
    // Render thread: applies the track's pending tempo change as of its change frame (a record
    // a control thread holds keeps it for a later block).
    void applyPendingTempoChange();
    CSequencedObjectRef getSection() const { return m_section; }

    // What the supplier callback reads of a plain or stretching feeder.
    std::int32_t startFrame() const noexcept { return m_startFrame.load(std::memory_order_relaxed); }
    double sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_relaxed); }
    TrackTempoState* tempoState() const noexcept { return m_tempoState; }
    // Render thread: beat position of engine frame f in the track's tempo state; f / R * 2 without
    // one.
    double framesToBeats(double frame) const noexcept;
    // Control threads: the section fade regions as updateSectionFades left them.
    void getSectionFades(double fadeIn[2], double fadeOut[2]) const noexcept;

    // Frames of the fold-down scratch per extra source channel: reads that fold more frames go in
    // pieces of this size.
    static constexpr std::uint32_t kFoldDownChunkFrames = 1024;
    // The longest read the render thread asks of a reading context: longer blocks read in pieces.
    static constexpr std::uint32_t kReadChunkFrames = 4096;

protected:
    // Render thread, the slot's lock held: the supplier callback's work.
    static OSStatus renderSlot(FeederSlot* slot, Float64 sampleTime, UInt32 channels, UInt32 frames,
        Float32** buffers, Boolean* isSilence);

    // What reading uses, replaced as a whole under m_readLock (blocking) by a reload and only
    // read under its acquired try-lock.
    struct ReadState {
        IFileDataRef fileData;
        IFileContextRef context;
        CMemoryFileContext* memory = nullptr; // context, when read without its converter
        AudioStreamBasicDescription format {};
        std::uint32_t channelCount = 1;
        std::unique_ptr<std::byte[]> bufferListStorage; // AudioBufferList of channelCount entries
        AudioBufferList* bufferList = nullptr;
        // Fold-down scratch: channelCount - 1 arrays of kFoldDownChunkFrames floats, made here so
        // the render thread never allocates; extra source channel c reads into array c - 1.
        std::unique_ptr<float[]> foldDown;
    };

    // Render thread, m_readLock held: one read of at most kFoldDownChunkFrames frames when it
    // folds channels; answers the frames delivered.
    std::int64_t readPiece(std::int64_t first, std::int64_t count, std::uint32_t outChannels, float** buffers,
        std::uint32_t outOffset);
    // Render thread: after a short read, reports a disk overload once per start of the timeline.
    void reportShortRead();
    // Builds a new read state for count channels of format and swaps it in under the lock; the
    // old one is released here, off the render thread.
    // directMemory: a memory context holding exactly the channels delivered is copied from
    // directly.
    void installReadState(const IFileDataRef& data, const IFileContextRef& context,
        const AudioStreamBasicDescription& format, std::uint32_t count, std::int64_t length,
        bool directMemory = false);
    // Render thread, m_readLock held: count frames from first of the memory context, source
    // channel c into output(c).
    // With gained (stereo only), the copy is scaled by its gains and stored or added.
    template <class Output>
    std::int64_t copyFromMemory(
        std::int64_t first, std::int64_t count, Output output, const GainedRead* gained = nullptr) noexcept;
    // Control thread: one read of kReadChunkFrames frames, so the render thread's reads find the
    // context's buffers sized.
    void primeContext(IFileContext& context, const AudioStreamBasicDescription& format, std::uint32_t count);
    // The fade-in and fade-out spans in force for a block from t: a section's own fades take the
    // crossfades' place where they apply.
    void fadeSpans(double t, double fadeIn[2], double fadeOut[2]) const noexcept;
    // The last entry of m_sections, under the read lock.
    CSequencedObjectRef lastSection();
    // m_format at rate with the channel count given, interleaved when interleavesReads.
    AudioStreamBasicDescription buildFormat(std::uint32_t channels, double rate) const;
    // Whether the formats this feeder builds deliver interleaved frames: while stretching.
    virtual bool interleavesReads() const { return m_stretching; }
    // The owner as the track side of the supplier callback, or null.
    IFeederHost* host() const noexcept;
    // The owner's engine, or null.
    IEngine* engine() const noexcept;
    // Render thread: phase % length for a looping block of frames, remembering where the next
    // consecutive block starts.
    std::int64_t wrapPhase(std::int64_t phase, std::int32_t length, std::uint32_t frames) noexcept;
    // Render thread: step 5 of rendering, shared with the silent feeder.
    void applyTempoChangeInBlock(double sampleTime, std::uint32_t frames);
    // tempo's pending change applied as of its change frame, at sample rate rate.
    static void applyPendingTempoChange(TrackTempo& tempo, double rate) noexcept;

    // The section's own fades in engine frames: set on control threads as the section is cued,
    // read by every block.
    struct SectionFades {
        double in[2] = { 0.0, 0.0 };
        double out[2] = { 0.0, 0.0 };
    };

    CSequencedObjectRef m_section;
    std::vector<CSequencedObjectRef> m_sections;
    CRWLockRef m_sectionsLock;
    CAudioSection* m_readSection = nullptr; // m_section as an audio section, kept alive by it
    IFileParserRef m_parser;
    ReadState m_read;
    std::atomic<bool> m_hasData { false }; // m_read.fileData is set; read without the lock
    IEngineTrack* m_track;
    std::atomic<double> m_sampleRate { 44100.0 }; // of m_read.format, also read outside the lock
    std::int32_t m_quarterNotes = 4;
    std::atomic<bool> m_looping { true };
    bool m_stretching = false;
    // The playback state below is the render thread's; a copy made on a control thread reads it.
    std::atomic<std::int32_t> m_position { 0 };
    double m_crossfadeIn[2] = { -1.0, -1.0 };
    double m_crossfadeOut[2] = { -1.0, -1.0 };
    std::atomic<std::int32_t> m_fadeInShape { 0 }; // set on control threads as the section is cued
    std::atomic<std::int32_t> m_fadeOutShape { 0 };
    std::atomic<std::int32_t> m_length { 512 };
    std::atomic<std::int32_t> m_startFrame { 0 };
    std::atomic<double> m_sourceOffset { 0.0 };
    std::atomic<double> m_startBeats { 0.0 };
    std::atomic<double> m_offsetBeats { 0.0 };
    std::atomic<double> m_lengthFactor { 1.0 };
    std::atomic<double> m_tempoFactor { 1.0 };
    TrackTempoState* m_tempoState = nullptr; // the owner's, set at construction
    std::atomic<bool> m_previewFlag { false };
    RenderShared<SectionFades> m_sectionFades;
    // The read state's lock: the render thread only tries it, control threads wait on it for the
    // moment a swap takes.
    CRenderTryLock m_readLock;
    // Render thread: the phase and length of the block wrapPhase expects next, and its position.
    std::int64_t m_nextPhase = 0;
    std::int64_t m_nextPhasePosition = 0;
    std::int32_t m_nextPhaseLength = 0;
    GainedRead* m_gainedRead = nullptr; // render thread, inside renderGained
};

using CFeederRef = rurize::CSharedObjectRef<CFeeder, IFeeder>;

// Silence for a track: contains only the empty section, never reads.
class CSilentFeeder : public CFeeder
{
public:
    explicit CSilentFeeder(IEngineTrack* track);
    // The section is kept; the integer is not used.
    CSilentFeeder(const CSequencedObjectRef& section, IEngineTrack* track, std::int32_t unused);
    explicit CSilentFeeder(const IFeederRef& other);

    bool containsSection(const CSequencedObjectRef& section) override;
    OSStatus render(
        double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers) override;
    void setSampleRate(double rate) override;
};

// Control threads. The kind follows the flags, silent before stretching; the feeder comes back
// reloaded. Tracks pass 2 as stretchParameter.
IFeederRef createFeeder(const CSequencedObjectRef& section, IEngineTrack* track,
    std::int32_t stretchParameter, bool looping, bool stretching, bool silent);
// A copy of feeder of the kind the flags choose, reloaded.
IFeederRef cloneFeeder(const IFeederRef& feeder, bool looping, bool stretching, bool silent);

// Render thread: drops the reference without ever freeing the feeder there; the last release
// happens on the main loop (or in releaseRetiredFeeders).
void releaseFeederLater(IFeederRef& feeder) noexcept;
// Control threads: releases the feeders the render threads handed over.
void releaseRetiredFeeders();

// Process-wide feeder settings: written on control threads, read on the render thread; a block
// may see a change one block late.
// The engine plays an audio-editor model: mono audio on six-channel tracks is not spread.
void setGlobalOption(bool on) noexcept;
bool globalOption() noexcept;
// Scrubbing: section fades off, whole-block fades at hand-overs on.
void setScrubMode(bool on) noexcept;
bool scrubMode() noexcept;
// Beats the sequencer adds to the times it sends; 0 also clears the applied offset.
void setSendToEngineOffset(double beats) noexcept;
double sendToEngineOffset() noexcept;
double appliedSendToEngineOffset() noexcept;
// Bit i set: output channel i of every track is audible. While the override is on, the bitmap
// is all ones and new bitmaps wait for it to go off.
void setPlaybackChannelBitmap(std::uint32_t bitmap) noexcept;
void setPlaybackChannelBitmapOverride(bool on) noexcept;
std::uint32_t playbackChannelBitmap() noexcept;

} // namespace loop
