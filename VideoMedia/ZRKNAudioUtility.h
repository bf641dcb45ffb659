#pragma once
// How many audio samples belong to each video frame. At the NTSC rates the count varies from frame
// to frame in a fixed cycle, so that every cycle holds a whole number of samples.
// Frames are video frames (signed); samples are sample frames of one channel. Stateless.

#include <cstdint>

class ZRKNAudioUtility
{
public:
    static std::uint32_t audioSamplesPerVideoFrame(
        std::int32_t frame, std::int32_t framebase, bool ntscrate, double audioRate);
    static std::uint32_t maxAudioSamplesPerVideoFrameForAudioRate(
        double audioRate, std::int32_t framebase, bool ntscrate);
    // The first sample of frame (negative for negative frames).
    static double soundSampleFromFrame(
        std::int32_t frame, std::int32_t framebase, bool ntscrate, double sampleRate);
    // The samples covered by the span of frame frames that ends at phaseFrame.
    static double soundSampleFromFrame(std::int32_t frame, std::int32_t framebase, bool ntscrate,
        double sampleRate, std::int32_t phaseFrame);
    // The frame holding sample; sampleRemainder (optional) receives the samples into that frame.
    static std::int32_t soundFrameFromSample(double sample, double sampleRate, std::int32_t framebase,
        bool ntscrate, double* sampleRemainder = nullptr);
};
