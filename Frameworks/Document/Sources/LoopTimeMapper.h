#pragma once
// LoopTimeMapper: the front of loop::CTimeMapper. Adds the tempo envelope (which it makes and
// holds), the video side (the user's frame rate and the document's video sequence) and the
// notifications of the pull-down factors and the user frame rate. The time mapper of a document
// and of every audio source; the timeline markers convert through it as a TimeMapper.
//
// Threads: the conversions run on any control thread (see loop::CTimeMapper); everything else
// on the main thread.

#include "BeatRange.h"
#include "CTimeMapper.h"

#include <Foundation/Object.h>
#include <TimeMapper.h>

#include <QString>

#include <cstdint>
#include <memory>

class Envelope;
class LoopModel;
class LoopSequence;
class LoopTimelineSettings;
struct LoopTimeMapperData;

// Posted with the time mapper as object.
extern const QString kDidChangeAudioPullDownNotification; // "Did Change Audio Pull Down"
extern const QString kDidChangeVideoPullDownNotification; // "Did Change Video Pull Down"
extern const QString kLoopDidChangeUserSetFrameRateNotification; // "LoopDidChangeUserSetFrameRate"

class LoopTimeMapper : public Foundation::Object, public TimeMapper
{
public:
    // A new peer with a fresh tempo envelope.
    LoopTimeMapper();
    // Wraps timeMapperRef (an empty one is reported and raises) and gives it a fresh tempo
    // envelope.
    explicit LoopTimeMapper(const loop::CTimeMapperRef& timeMapperRef);
    ~LoopTimeMapper() override;

    loop::CTimeMapperRef timeMapperRef() const;

    // Held by the time mapper; null when the peer has no tempo map.
    std::shared_ptr<Envelope> tempoEnvelope() const;
    // The envelope's peer must be a tempo map: another one raises and the old envelope stays.
    void setTempoEnvelope(const std::shared_ptr<Envelope>& envelope);
    // The tempo parameter's value.
    float tempo() const;
    void setTempo(float tempo);
    void updateTempoMap();
    float tempoAtBeat(double beats) const;
    float tempoEventAtBeat(double beats) const;

    double beatsToSeconds(double beats) override;
    double secondsToBeats(double seconds) override;
    std::int64_t secondsToFrames(double seconds) override;
    double framesToSeconds(std::int64_t frames) override;
    std::int64_t beatsToFrames(double beats) override;
    double framesToBeats(std::int64_t frames);
    double secondsToBeats(double durationInSeconds, double atPositionInBeats) override;
    double beatsToSeconds(double durationInBeats, double atPositionInBeats) override;

    // A rate or factor that is zero, negative or not finite is refused: the old one stays and
    // nothing is posted.
    float sampleRate() const;
    void setSampleRate(float sampleRate);
    float audioPullDown() const;
    void setAudioPullDown(float factor);
    float videoPullDown() const;
    void setVideoPullDown(float factor);
    bool playsAtNativeSpeed() const;
    // With the audio factor; frames truncate toward zero.
    std::int64_t toPullDownFrames(std::int64_t frames) const;
    std::int64_t fromPullDownFrames(std::int64_t frames) const;
    double toPullDownSeconds(double seconds) const;
    double fromPullDownSeconds(double seconds) const;
    double toPullDownBeats(double beats) const;
    double fromPullDownBeats(double beats) const;

    // The document's sequence of video sections; null in an audio source's time mapper. Through
    // it the time mapper reaches its model.
    std::shared_ptr<LoopSequence> videoSequence() const { return m_videoSequence; }
    void setVideoSequence(const std::shared_ptr<LoopSequence>& sequence);
    // The document's timeline settings (not retained): without video, a ruler on drop frames
    // makes the video drop frame, and a user rate that cannot drop frames moves the ruler to
    // non-drop frames.
    void setTimelineSettings(const std::shared_ptr<LoopTimelineSettings>& settings)
    {
        m_timelineSettings = settings;
    }
    bool hasVideo() const;
    // The last video section's rate while its source is online; else the user's rate.
    double videoFrameRate() const;
    // Ignored while the last video section's source is online.
    void setVideoFrameRate(double rate);
    double userSpecifiedFrameRate() const noexcept { return m_userSpecifiedFrameRate; }
    // A rate that is not whole snaps to the NTSC rate below its ceiling (29.97 to 30/1.001);
    // one that is not above zero or not finite is refused. Posts when the rate changes.
    void setUserSpecifiedFrameRate(double rate);
    bool videoIsDropFrame() const;
    bool videoFrameRateIsDropFrameCapable() const;
    double videoFramesToSeconds(std::int32_t videoFrames) const;
    double videoFramesToBeats(std::int32_t videoFrames) const;
    // Floored (to the frame that has begun); saturating at the 32-bit range.
    std::int32_t secondsToVideoFrames(double seconds) const;
    std::int32_t beatsToVideoFrames(double beats) const;

    // Whether a tempo point after the one in force at range.start, up to the first reaching
    // range.end, differs from it.
    bool tempoChangeExistsInRange(const BeatRange& range) const;

private:
    void createTempoMap();
    const loop::CTimeMapperRef& core() const;
    std::shared_ptr<LoopModel> model() const;

    std::unique_ptr<LoopTimeMapperData> m_data;
    std::shared_ptr<Envelope> m_tempoEnvelope;
    std::shared_ptr<LoopSequence> m_videoSequence;
    std::weak_ptr<LoopTimelineSettings> m_timelineSettings;
    double m_userSpecifiedFrameRate = 100.0;
};
