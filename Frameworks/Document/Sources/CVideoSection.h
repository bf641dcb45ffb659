#pragma once
// loop::CVideoSection: the core peer of one movie placed on the document's video sequence: the
// movie's source, its length in seconds and the sequence of audio sections that plays its
// sound. Its beat length follows the model's tempo (converted from time 0); its stored beat
// duration stays as made (0), so its end position is its position. Main thread, or the
// model's lock.

#include "CSequence.h"
#include "CSequencedObject.h"
#include "IVideoSource.h"

#include <cstdint>

namespace loop
{

class CVideoSection : public CSequencedObject
{
public:
    // Position 0, duration 0, no source, no audio sequence.
    CVideoSection() noexcept;
    // The same source and the same audio sequence (shared, not copied); no owner.
    CVideoSection(const CVideoSection& other) noexcept;
    ~CVideoSection() noexcept(false) override;

    // The audio sequence joins the owner's model; without an audio sequence it raises the
    // null-reference exception (after the owner is stored).
    void setOwner(const CSequenceRef& owner) override;
    // In an owned section, the model's beats for durationSeconds from time 0; else as stored.
    double duration() const override;
    // A video section's length is set in seconds only: nothing changes.
    void setDuration(double durationInBeats) override;

    // The stored references themselves: a caller that keeps one copies it.
    const IVideoSourceRef& videoSource() const noexcept { return m_videoSource; }
    void setVideoSource(const IVideoSourceRef& source);
    // Nothing sets it.
    std::int32_t QTTrackID() const noexcept { return m_QTTrackID; }
    double durationSeconds() const noexcept { return m_durationSeconds; }
    void setDurationSeconds(double seconds) noexcept { m_durationSeconds = seconds; }
    const CSequenceRef& audioSequence() const noexcept { return m_audioSequence; }
    // A new sequence of an owned section joins the owner's model.
    void setAudioSequence(const CSequenceRef& sequence);

private:
    IVideoSourceRef m_videoSource;
    std::int32_t m_QTTrackID;
    double m_durationSeconds;
    CSequenceRef m_audioSequence;
};

using CVideoSectionRef = rurize::CSharedObjectRef<CVideoSection, CSequencedObject>;

} // namespace loop
