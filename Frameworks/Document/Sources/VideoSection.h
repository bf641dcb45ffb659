#pragma once
// VideoSection: the front of loop::CVideoSection, one movie placed on the document's video
// sequence, with the sequence of audio sections that plays its sound. Holds its video source's
// front object and the front of its audio sequence. Positions and beat durations are beats;
// the section's length is kept in seconds. Main thread, or the model's lock.

#include "CVideoSection.h"
#include "LoopVideoTiming.h"
#include "SequencedObject.h"
#include <Foundation/KeyedArchiver.h>

#include <QString>

#include <memory>

class LoopSequence;
class VideoSource;

namespace AppKit
{
class Movie;
}

class VideoSection : public SequencedObject, public LoopVideoTiming
{
public:
    // An empty section (no source) with a new empty audio sequence.
    VideoSection();
    // The section of source at positionInBeats, durationInSeconds long.
    VideoSection(
        const std::shared_ptr<VideoSource>& source, double positionInBeats, double durationInSeconds);
    // Wraps sectionRef and becomes its front object; holds the front of its audio sequence.
    explicit VideoSection(const loop::CVideoSectionRef& sectionRef);
    ~VideoSection() override;

    // ---- document archive (VideoSection+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VideoSection> initWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CVideoSectionRef videoSectionRef() const;

    // The front of the core source; null without one.
    std::shared_ptr<VideoSource> videoSource() const;
    // A movie already made for the old source is kept.
    void setVideoSource(const std::shared_ptr<VideoSource>& source);
    // Null without one.
    std::shared_ptr<LoopSequence> audioSequence() const;
    void setAudioSequence(const std::shared_ptr<LoopSequence>& sequence);
    // A new audio sequence holding the movie's sound as one one-shot at position 0: as long as
    // the sound, or as this section when the movie is offline. Empty without sound. The sound's
    // source counts one more document use, which nothing gives back.
    void restoreAudioSequence();

    double durationSeconds() const;
    // Stored as given.
    void setDurationSeconds(double seconds);
    // The source's; 0.0 and false without one.
    double frameRate() const override;
    bool isDropFrame() const override;
    // The source is there and not offline.
    bool isVideoOnline() const override;
    // Made over the source's movie on first use and kept; null without a source. A source
    // without a movie raises the null-reference exception.
    std::shared_ptr<AppKit::Movie> movie();
    long QTTrackID() const;

    // The same source and the same audio sequence; the movie is made anew.
    std::shared_ptr<SequencedObject> copy() const override;
    // "<%p> position=%.2f, duration=%.2f beats, selected=%d, name=%@" ("nil" without a source).
    QString description() const override;

private:
    loop::CVideoSection& core() const;

    std::shared_ptr<VideoSource> m_videoSource;
    std::shared_ptr<AppKit::Movie> m_movie;
    std::shared_ptr<LoopSequence> m_audioSequence;
};
