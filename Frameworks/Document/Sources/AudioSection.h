#pragma once
// AudioSection: the front of loop::CAudioSection, one placed clip of an AudioSource. Holds its
// source's front object while it plays it. Beats unless a name says seconds or frames. Main
// thread, or the model's lock.

#include "BeatRange.h"
#include "CAudioSection.h"
#include "NumericUtilities.h"
#include "SequencedObject.h"
#include <Foundation/KeyedArchiver.h>

#include <QString>

#include <optional>
#include <vector>

class LoopModel;
class LoopRow;

extern const QString DidChangeAudioSectionsNotification; // "Did Change Audio Sections"
// "Did Set Audio Section Playback Channels"
extern const QString DidSetAudioSectionPlaybackChannelsNotification;

// Posted with the source (or nil) when a looped section read from a document cannot loop it.
extern const QString kCouldNotMakeSourceLoopableNotification;

class AudioSection : public SequencedObject
{
public:
    // An empty section (no source).
    AudioSection();
    // A section of source (must be given) playing at most 6 channels.
    AudioSection(const std::shared_ptr<AudioSource>& source, double positionInBeats, double durationInBeats);
    explicit AudioSection(const loop::CAudioSectionRef& sectionRef);
    ~AudioSection() override;

    // ---- document archive (AudioSection+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    // Null when the source fails to load (other than for want of memory).
    static std::shared_ptr<AudioSection> initWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CAudioSectionRef sectionRef() const;

    AudioSource* audioSource() const;
    // -1: no limit. The mode is kept; the channel window is checked again.
    void setAudioSource(const std::shared_ptr<AudioSource>& source, std::int32_t maxPlaybackChannels);
    void setAudioSource(const std::shared_ptr<AudioSource>& source);
    void setAudioSourceWithNoPlaybackChannelLimit(const std::shared_ptr<AudioSource>& source);
    AudioSource* itemSource() const override { return audioSource(); }
    bool readAsSeparateTracks() const;
    std::int32_t numberOfTakes() const;

    // The user's name, else the source's display name.
    QString name() const;
    // "" and the display name store none; posts "Did Change Audio Sections".
    void _setName(const QString& name);
    // The same, undoable through the document's undo manager as "Rename Audio Clip".
    void setName(const QString& name);

    double offset() const;
    void setOffset(double offsetInBeats);
    void setOffsetAllowingNegativeOffset(double offsetInBeats);
    double offsetSeconds() const;
    void setOffsetSeconds(double seconds);
    double durationSeconds() const;
    void setDurationSeconds(double seconds);
    void setOffset(double offsetInBeats, LoopModel* model);
    using SequencedObject::setDuration;
    void setDuration(double durationInBeats, LoopModel* model);
    std::uint8_t mode() const;
    void setMode(std::uint8_t mode);
    void makeOneshotWithDuration(double seconds);
    // Sections of this program are never multi-clips: there is no multi-take action.
    std::shared_ptr<Foundation::Object> multitakeAction() const noexcept { return nullptr; }
    bool isMulticlip() const noexcept { return multitakeAction() != nullptr; }
    std::int32_t currentTake() const;
    void setCurrentTake(std::int32_t take);

    float speedMultiplier() const;
    void setSpeedMultiplier(float multiplier);
    float transpose() const;
    void setTranspose(float semitones);
    float pitchAt(double positionInBeats, std::int32_t globalKey) const;

    double fadeIn() const;
    void setFadeIn(double beats);
    double fadeOut() const;
    void setFadeOut(double beats);
    bool hasCustomFadeIn() const;
    void setHasCustomFadeIn(bool custom);
    bool hasCustomFadeOut() const;
    void setHasCustomFadeOut(bool custom);
    std::int32_t fadeInCurveType() const;
    void setFadeInCurveType(std::int32_t type);
    std::int32_t fadeOutCurveType() const;
    void setFadeOutCurveType(std::int32_t type);

    BeatRange selectedRange() const;
    void setSelectedRange(const BeatRange& range);
    FrameRange selectedFrameRange() const;

    // Stops a playing document's transport around the change, then posts "Did Set Audio Section
    // Playback Channels".
    void setPlaybackChannels(std::int32_t count, std::int32_t firstChannel);
    bool getPlaybackChannels(std::int32_t& count, std::int32_t& firstChannel) const;
    void resetPlaybackChannels();
    // A contiguous window from the first element; none (or an empty map) for all channels.
    void setPlaybackChannelMap(const std::optional<std::vector<std::int32_t>>& map);
    std::optional<std::vector<std::int32_t>> playbackChannelMap() const;

    void resetPlaybackContext();
    void prefetchFrom(std::int64_t startFrame, std::int64_t frameCount);
    void prefetchFrom(std::int64_t startFrame, std::int64_t frameCount, double expirationSeconds);

    QString uuidString() const;
    void setUUIDWithString(const QString& text);
    void assignNewUUID();
    // Opaque to the section: kept for the archive (retained).
    CFTypeRef itemHistory() const;
    void setItemHistory(CFTypeRef history);
    std::uint32_t conformID() const noexcept { return m_conformID; }
    void setConformID(std::uint32_t conformID) noexcept { m_conformID = conformID; }

    // The owner's row and its model; null without a row instance as owner.
    std::shared_ptr<LoopRow> loopRow() const;
    std::shared_ptr<LoopModel> model() const;
    bool clipOrTrackIsLocked() const;

    bool isEnabled() const noexcept { return m_enabled; }
    void setEnabled(bool enabled) noexcept { m_enabled = enabled; }
    bool isLocked() const noexcept { return m_locked; }
    void setLocked(bool locked) noexcept { m_locked = locked; }
    bool selectedWhenDropped() const noexcept { return m_selectedWhenDropped; }
    void setSelectedWhenDropped(bool selected) noexcept { m_selectedWhenDropped = selected; }
    std::int32_t color() const noexcept { return m_color; }
    void setColor(std::int32_t color) noexcept { m_color = color; }
    // Where the mouse is, for drawing: false in a new section and in a copy.
    bool isMouseOverCrossfade() const noexcept { return m_mouseOverCrossfade; }
    void setMouseOverCrossfade(bool over) noexcept { m_mouseOverCrossfade = over; }
    bool isMouseOverFadeOut() const noexcept { return m_mouseOverFadeOut; }
    void setMouseOverFadeOut(bool over) noexcept { m_mouseOverFadeOut = over; }
    // The source's display name, whatever name the section was given; empty without a source.
    QString toolTip() const;
    float animationValue() const noexcept { return m_animationValue; }
    void setAnimationValue(float value) noexcept;
    void incrementAnimationValue() noexcept { setAnimationValue(m_animationValue + 0.1f); }

    // Whether reloading a section's missing source may ask the user (the archive reader sets it).
    static void setShowOfflineDialog(bool show) noexcept { s_showOfflineDialog = show; }
    static bool showOfflineDialog() noexcept { return s_showOfflineDialog; }

    std::shared_ptr<SequencedObject> copy() const override;
    QString description() const override;

private:
    loop::CAudioSection& core() const;
    void holdSource(const std::shared_ptr<AudioSource>& source);
    void observeSourceChanges();
    void updatePlaybackChannels(const void* changedObject);

    std::shared_ptr<AudioSource> m_sourceHold;
    float m_animationValue = 1.0f;
    bool m_enabled = true;
    bool m_locked = false;
    bool m_selectedWhenDropped = true;
    bool m_mouseOverCrossfade = false;
    bool m_mouseOverFadeOut = false;
    std::int32_t m_color = 0;
    std::uint32_t m_conformID = 0;
    std::optional<QString> m_name;
    static inline bool s_showOfflineDialog = true;
};
