/*
 * Feeds known samples into a track and pulls the engine's mix into memory, so that a test can
 * measure it without a device's cycle. A test fills a supplier's channels, installs it on a track,
 * then renders and inspects the interleaved result. The track keeps only a raw pointer to the
 * supplier, so the supplier must stay alive and in place while the track can still pull from it.
 */
#pragma once
// Offline renders of an engine's whole mix, fed by planar samples installed on an engine track.

#include "CEngine.h"
#include "CEngineTrack.h"
#include "MixerAPI.h"
#include <CoreAudio/CanonicalFormat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace enginetest
{

// Plays planar samples (one vector per channel) from frame 0 on, then silence.
struct SampleSupplier {
    std::vector<std::vector<Float32>> channels;

    static OSStatus supply(void* refcon, Float64 startFrame, UInt32 channels, UInt32 frames,
        Float32** buffers, Boolean* isSilence)
    {
        auto& self = *static_cast<SampleSupplier*>(refcon);
        for (UInt32 c = 0; c < channels; ++c) {
            // Channels past the last vector repeat it, so one vector feeds both sides of a stereo
            // track; there must be at least one.
            const std::vector<Float32>& source
                = self.channels[std::min<std::size_t>(c, self.channels.size() - 1)];
            for (UInt32 i = 0; i < frames; ++i) {
                const std::size_t at = std::size_t(startFrame) + i;
                buffers[c][i] = at < source.size() ? source[at] : 0.0f;
            }
        }
        *isSilence = false;
        return 0;
    }
    // Replaces the track's feeders with these samples.
    void installOn(loop::CEngineTrack& track, Float64 rate)
    {
        ASSERT_EQ(QZTrackSetInput(track.getQZTrack(), supply, this, track.getNumChannels(), rate), 0);
    }
};

// The engine mixer's whole mix, interleaved float, pulled offline from frame 0.
inline std::vector<Float32> renderOffline(
    loop::CEngine& engine, UInt32 frames, UInt32 channels, const std::function<void()>& beforeStop = {})
{
    QZTransport* transport = nullptr;
    QZMixerGetTransport(engine.getMixer(), &transport);
    QZTransportSetStartTime(transport, 0.0);
    QZTransportSetEndTime(transport, frames);
    const AudioStreamBasicDescription format = interleavedFloatFormat(engine.getEngineSampleRate(), channels);
    std::vector<Float32> mix;
    EXPECT_EQ(QZMixerStartProcessing(engine.getMixer(), &format, 0), 0);
    std::vector<Float32> block(std::size_t(512) * channels);
    OSStatus status = 0;
    while (status == 0 && mix.size() < std::size_t(frames) * channels) {
        AudioBufferList list { 1, { { channels, UInt32(block.size() * 4), block.data() } } };
        // Goes in as the block's room in frames and is read back as the frames rendered, so a
        // short pull adds only its own samples.
        UInt32 got = 512;
        status = engine.pullOffline(list, got, nullptr);
        mix.insert(mix.end(), block.begin(), block.begin() + std::size_t(got) * channels);
    }
    // Runs after the last pull but before processing stops, so a caller can look at the mixer
    // while it is still started.
    if (beforeStop)
        beforeStop();
    QZMixerStopProcessing(engine.getMixer());
    return mix;
}

// Steps by whole frames: channel 1 of a stereo mix reads samples 1, 3, 5. An empty mix answers 0.
inline float peakOf(const std::vector<Float32>& mix, UInt32 channels, UInt32 channel)
{
    float peak = 0.0f;
    for (std::size_t i = channel; i < mix.size(); i += channels)
        peak = std::max(peak, std::fabs(mix[i]));
    return peak;
}

} // namespace enginetest
