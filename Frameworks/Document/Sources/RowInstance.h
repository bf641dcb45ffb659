#pragma once
// RowInstance: the front of loop::CRowInstance, the audio sections one row plays in one
// pattern. Adds the row, the conversions of sections when their source is renamed and the
// playback framework's last-played state. Main thread, or the model's lock.

#include "CRowInstance.h"
#include "LoopSequence.h"
#include <Foundation/KeyedArchiver.h>

class AudioSection;
class AudioSource;
class LoopRow;

class RowInstance : public LoopSequence
{
public:
    RowInstance();
    explicit RowInstance(const loop::CRowInstanceRef& rowInstanceRef);
    ~RowInstance() override;

    // ---- document archive (RowInstance+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<RowInstance> initWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CRowInstanceRef rowInstanceRef() const;

    std::shared_ptr<LoopRow> row() const;
    // Reports a row of another model than this row instance's; the model is kept.
    void setRow(LoopRow* row);

    std::shared_ptr<AudioSection> audioSectionAtIndex(std::uint32_t index) const;
    bool hasLongOneShots() const;
    bool automaticallyCrossfades() const;
    void setAutomaticallyCrossfades(bool automatically);
    bool needToRegenerateFades() const;

    // Converts this row instance's sections of source to what the source now is (a loop file or
    // a one-shot file); YES when any section plays source.
    bool didRenameAudioSource(AudioSource* source);

    // The playback framework's last-played state (its own thread; not archived, not copied).
    AudioSection* lastPlayedSection() const noexcept { return m_lastPlayedSection; }
    void setLastPlayedSection(AudioSection* section) noexcept { m_lastPlayedSection = section; }
    float lastPlayedOffset() const noexcept { return m_lastPlayedOffset; }
    void setLastPlayedOffset(float offset) noexcept { m_lastPlayedOffset = offset; }
    float lastPlayedPitch() const noexcept { return m_lastPlayedPitch; }
    void setLastPlayedPitch(float pitch) noexcept { m_lastPlayedPitch = pitch; }
    double lastPlayedOneShotDuration() const noexcept { return m_lastPlayedOneShotDuration; }
    void setLastPlayedOneShotDuration(double seconds) noexcept { m_lastPlayedOneShotDuration = seconds; }
    bool lastPlayedSectionEnabled() const noexcept { return m_lastPlayedSectionEnabled; }
    void setLastPlayedSectionEnabled(bool enabled) noexcept { m_lastPlayedSectionEnabled = enabled; }
    bool startingPlayback() const noexcept { return m_startingPlayback; }
    void setStartingPlayback(bool starting) noexcept { m_startingPlayback = starting; }

    QString description() const override;

protected:
    // Copies keep the row and the pattern.
    std::shared_ptr<LoopSequence> newEmptySequence() const override;

private:
    loop::CRowInstance& core() const;

    AudioSection* m_lastPlayedSection = nullptr;
    float m_lastPlayedOffset = 0.0f;
    float m_lastPlayedPitch = 0.0f;
    double m_lastPlayedOneShotDuration = 0.0;
    bool m_lastPlayedSectionEnabled = false;
    bool m_startingPlayback = false;
};
