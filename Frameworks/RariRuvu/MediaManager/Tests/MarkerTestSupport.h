#pragma once
// A time mapper at a fixed tempo and sample rate, and a marker container around it, standing in
// for the document model's in the markers' tests.

#include "MarkerContainer.h"
#include "TimeMapper.h"

#include <cmath>
#include <memory>

class FixedTempoTimeMapper : public TimeMapper
{
public:
    FixedTempoTimeMapper(double beatsPerMinute, double sampleRate)
        : m_beatsPerMinute(beatsPerMinute)
        , m_sampleRate(sampleRate)
    {
    }

    double secondsToBeats(double seconds) override { return seconds * m_beatsPerMinute / 60.0; }
    double beatsToSeconds(double beats) override { return beats * 60.0 / m_beatsPerMinute; }
    std::int64_t secondsToFrames(double seconds) override { return std::llround(seconds * m_sampleRate); }
    double framesToSeconds(std::int64_t frames) override
    {
        return static_cast<double>(frames) / m_sampleRate;
    }
    std::int64_t beatsToFrames(double beats) override { return secondsToFrames(beatsToSeconds(beats)); }
    // One tempo everywhere: a duration converts the same at every position.
    double secondsToBeats(double duration, double) override { return secondsToBeats(duration); }
    double beatsToSeconds(double duration, double) override { return beatsToSeconds(duration); }

private:
    double m_beatsPerMinute;
    double m_sampleRate;
};

// No video source: the model of a container without video.
class FakeMarkerContainer : public MarkerContainer
{
public:
    explicit FakeMarkerContainer(
        std::shared_ptr<TimeMapper> mapper = std::make_shared<FixedTempoTimeMapper>(120.0, 44100.0))
        : m_mapper(std::move(mapper))
    {
    }

    std::shared_ptr<TimeMapper> timeMapper() const override { return m_mapper; }
    std::shared_ptr<Foundation::Object> model() const override { return m_model; }
    std::shared_ptr<Foundation::Object> firstVideoSource() const override { return nullptr; }
    AppKit::Image podcastEpisodeImage() const override { return m_podcastImage; }

    std::shared_ptr<TimeMapper> m_mapper;
    std::shared_ptr<Foundation::Object> m_model = std::make_shared<Foundation::Object>();
    AppKit::Image m_podcastImage;
};
