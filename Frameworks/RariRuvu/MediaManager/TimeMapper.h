#pragma once
// TimeMapper: the time conversions a timeline marker makes through its container. The document
// model's time mapper (LoopTimeMapper) implements it; the markers sit below the document model
// and know it only through this class.

#include <cstdint>

class TimeMapper
{
public:
    virtual ~TimeMapper() = default;

    virtual double secondsToBeats(double seconds) = 0;
    virtual double beatsToSeconds(double beats) = 0;
    // Sample frames at the mapper's sample rate, to the nearest frame.
    virtual std::int64_t secondsToFrames(double seconds) = 0;
    virtual double framesToSeconds(std::int64_t frames) = 0;
    virtual std::int64_t beatsToFrames(double beats) = 0;

    // Durations: the length of a span that starts at a position in beats.
    virtual double secondsToBeats(double durationInSeconds, double atPositionInBeats) = 0;
    virtual double beatsToSeconds(double durationInBeats, double atPositionInBeats) = 0;
};
