#pragma once
// loop::CAudioSection: the core peer of one placed clip of an audio source: offset into the
// source, loop or one-shot, speed and transpose, fades, selected range, channel window and the
// reading context the engine streams through. Beats unless a name says seconds or frames.
//
// Threads: edited on the main thread; control threads (the middleman) read it under the model's
// lock and may make the reading context. The render thread reads only through CFeederReadScope,
// which never locks, allocates or drops a reference. Objects the main thread replaces stay alive
// until the feeder has begun a read after the replacement. One feeder reads a section at a time.

#include "CSequencedObject.h"
#include "CUUID.h"
#include "IAudioSource.h"
#include "IFileContext.h"

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace loop
{

class CRowInstance;

class CAudioSection : public CSequencedObject
{
public:
    enum Mode : std::uint8_t { kModeOneShot = 0, kModeLoop = 1, kModeFromThirdSourceType = 2 };
    static constexpr double kMinimumDuration = 0.03; // beats, and seconds for one-shots
    static constexpr std::int32_t kDefaultMaxPlaybackChannels = 6;

    // A new empty section: position 0, minimum duration, no source.
    CAudioSection();
    // A section of source (may be empty); the mode follows the source type and the channel
    // window is limited to maxPlaybackChannels (-1: no limit).
    CAudioSection(const IAudioSourceRef& source, double positionInBeats, double durationInBeats,
        std::int32_t maxPlaybackChannels);
    // Custom fades only; no reading context; shares the UUID object and the item history.
    CAudioSection(const CAudioSection& other);
    ~CAudioSection() noexcept(false) override;

    // The reading side of the render thread: the source, the existing context (null until a
    // control thread made one) and the channel window as of the scope's start.
    class CFeederReadScope
    {
    public:
        explicit CFeederReadScope(const CAudioSection& section) noexcept
            : m_section(section)
            , m_generation(section.m_publishedGeneration.load(std::memory_order_acquire))
            , m_source(section.m_feederSource.load(std::memory_order_acquire))
            , m_context(section.m_fileContext.load(std::memory_order_acquire))
        {
            unpackChannels(section.m_playbackChannels.load(std::memory_order_acquire), m_count, m_first);
        }
        // What was retired before m_generation was published may go now: this read saw its
        // replacement, and every earlier read of this (single) feeder has ended. Written only
        // when it moves, so that steady reads leave the line shared with the writer.
        ~CFeederReadScope()
        {
            if (m_section.m_feederSeenGeneration.load(std::memory_order_relaxed) != m_generation)
                m_section.m_feederSeenGeneration.store(m_generation, std::memory_order_release);
        }
        CFeederReadScope(const CFeederReadScope&) = delete;
        CFeederReadScope& operator=(const CFeederReadScope&) = delete;

        IAudioSource* source() const noexcept { return m_source; }
        IFileContext* fileContext() const noexcept { return m_context; }
        // True when a channel count is set (not -1).
        bool getPlaybackChannels(std::int32_t& count, std::int32_t& first) const noexcept
        {
            count = m_count, first = m_first;
            return m_count != -1;
        }

    private:
        const CAudioSection& m_section;
        std::uint64_t m_generation;
        IAudioSource* m_source;
        IFileContext* m_context;
        std::int32_t m_count;
        std::int32_t m_first;
    };

    // Overrides: in one-shot mode with a model, the beat values follow the seconds.
    double duration() const override;
    void setDuration(double durationInBeats) override;
    double endPosition() const override;

    IAudioSourceRef source() const;
    // Replaces the source and the limit, drops the reading context and applies the channel rule
    // again to the stored window. The mode is kept.
    void setSource(const IAudioSourceRef& source, std::int32_t maxPlaybackChannels);

    std::uint8_t mode() const noexcept { return m_mode.load(std::memory_order_relaxed); }
    // Main thread. A section that becomes a loop, or stops being one, drops its reading context.
    void setMode(std::uint8_t mode);
    float transpose() const noexcept { return m_transpose; }
    void setTranspose(float semitones) noexcept { m_transpose = semitones; }
    float speedMultiplier() const noexcept { return m_speedMultiplier; }
    // 0 stores 1.0.
    void setSpeedMultiplier(float multiplier) noexcept
    {
        // A speed that is not a number would reach every length and position division.
        if (!std::isfinite(multiplier))
            return;
        m_speedMultiplier = multiplier == 0.0f ? 1.0f : multiplier;
    }

    // Beats; in one-shot mode with a model derived from (and stored after) the seconds.
    double offset();
    // Raises the value to 0 first.
    void setOffset(double offsetInBeats);
    void setOffsetAllowingNegativeOffset(double offsetInBeats);
    double offsetSeconds() const noexcept { return m_offsetSeconds; }
    void setOffsetSeconds(double seconds);
    double durationSeconds() const noexcept { return m_durationSeconds; }
    void setDurationSeconds(double seconds);
    // As an archive holds it, unfloored: a one-shot of 0 seconds gets the seconds of its beats
    // when a row instance with a model receives it.
    void restoreDurationSeconds(double seconds) noexcept { m_durationSeconds = seconds; }
    // One-shot of at least the minimum length; the owner is not told.
    void makeOneShot(double seconds);
    // Through model instead of the owner's; in one-shot mode they set only the seconds.
    void setOffset(double offsetInBeats, CLoopModel* model);
    void setDuration(double durationInBeats, CLoopModel* model);

    std::int32_t currentTake() const;
    void setCurrentTake(std::int32_t take);

    // The ratio the section plays at under key (the global key, 0..11); a source without a
    // root note (0) takes the transpose only.
    float pitchAt(double positionInBeats, std::int32_t key) const;

    double fadeIn() const noexcept { return m_fadeIn; }
    void setFadeIn(double beats) noexcept { m_fadeIn = beats; }
    double fadeOut() const noexcept { return m_fadeOut; }
    void setFadeOut(double beats) noexcept { m_fadeOut = beats; }
    bool hasCustomFadeIn() const noexcept { return m_hasCustomFadeIn; }
    void setHasCustomFadeIn(bool custom) noexcept { m_hasCustomFadeIn = custom; }
    bool hasCustomFadeOut() const noexcept { return m_hasCustomFadeOut; }
    void setHasCustomFadeOut(bool custom) noexcept { m_hasCustomFadeOut = custom; }
    std::int32_t fadeInCurveType() const noexcept { return m_fadeInCurveType; }
    void setFadeInCurveType(std::int32_t type) noexcept { m_fadeInCurveType = type; }
    std::int32_t fadeOutCurveType() const noexcept { return m_fadeOutCurveType; }
    void setFadeOutCurveType(std::int32_t type) noexcept { m_fadeOutCurveType = type; }

    // Start and end in beats; (0, 0) is no selection.
    std::pair<double, double> selectedRange() const noexcept { return m_selectedRange; }
    // Clipped to the section; (0, 0) when nothing is left.
    void setSelectedRange(double startInBeats, double endInBeats);
    // Source frames of the selection counted from the section's start; (0, 0) without a
    // selection or a model.
    std::pair<std::int64_t, std::int64_t> selectedFrameRange() const;

    // The channel rule; a count or first channel below -1 counts as -1.
    void setPlaybackChannels(std::int32_t count, std::int32_t firstChannel);
    bool getPlaybackChannels(std::int32_t& count, std::int32_t& firstChannel) const noexcept;
    std::int32_t maxPlaybackChannels() const noexcept { return m_maxPlaybackChannels; }

    // Control threads: the reading context, made on first use from the source's file data (a
    // source without file data raises the null-reference exception); empty without a source.
    IFileContextRef fileContext();
    // The next use makes a new context.
    void resetPlaybackContext();
    // deadline: host-clock ticks, 0 for none.
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint64_t deadline);

    // Raises the null-reference exception when there is none.
    const rurize::CUUIDRef& uuid() const;
    void setUUID(const rurize::CUUIDRef& uuid) noexcept { m_uuid = uuid; }
    void assignNewUUID();
    CFTypeRef itemHistory() const noexcept { return m_itemHistory; }
    // Retains the new object, releases the old.
    void setItemHistory(CFTypeRef history);

    // The owning row instance, or null.
    CRowInstance* rowInstance() const;

private:
    static void unpackChannels(std::uint64_t packed, std::int32_t& count, std::int32_t& first) noexcept
    {
        count = std::int32_t(std::uint32_t(packed >> 32));
        first = std::int32_t(std::uint32_t(packed));
    }
    // Model with a time mapper, or null.
    CLoopModel* timeModel() const;
    void invalidateOwnerPatternDuration() const;
    void applyChannelRule(std::int32_t count, std::int32_t firstChannel);
    // Main thread, under m_controlMutex: keeps object alive until the feeder read past now.
    void retire(rurize::CSharedObjectRef<rurize::CSharedObject> object);
    void collectRetired();
    IFileContext* exchangeContext(IFileContext* context);

    IAudioSourceRef m_source;
    std::atomic<std::uint8_t> m_mode;
    float m_transpose;
    double m_offset;
    double m_durationSeconds;
    double m_offsetSeconds;
    float m_speedMultiplier;
    double m_fadeIn;
    double m_fadeOut;
    bool m_hasCustomFadeIn;
    bool m_hasCustomFadeOut;
    std::pair<double, double> m_selectedRange;
    std::int32_t m_fadeInCurveType;
    std::int32_t m_fadeOutCurveType;
    std::atomic<std::uint64_t> m_playbackChannels; // count in the high half, first in the low
    rurize::CUUIDRef m_uuid;
    CFTypeRef m_itemHistory;
    std::int32_t m_maxPlaybackChannels;

    // What the feeder reads: mirrors of m_source and the context (one retain held here).
    std::atomic<IAudioSource*> m_feederSource;
    std::atomic<IFileContext*> m_fileContext;
    std::atomic<std::uint64_t> m_publishedGeneration;
    mutable std::atomic<std::uint64_t> m_feederSeenGeneration;
    // A one-shot's beats, converted from its seconds at its start: kept with what they were
    // converted from (model, start, seconds and the tempo change count), since the sequencer
    // asks for every section's duration on every slice.
    mutable std::atomic<const CLoopModel*> m_beatsModel { nullptr };
    mutable std::atomic<double> m_beatsStart { 0.0 };
    mutable std::atomic<double> m_beatsSeconds { -1.0 };
    mutable std::atomic<std::uint64_t> m_beatsCount { 0 }; // the tempo change count it was made at
    std::mutex m_controlMutex; // control threads only: context creation, source and retirement
    std::vector<std::pair<std::uint64_t, rurize::CSharedObjectRef<rurize::CSharedObject>>> m_retired;
};

using CAudioSectionRef = rurize::CSharedObjectRef<CAudioSection, CSequencedObject>;

} // namespace loop
