#pragma once
// Small doubles for the feeder tests: an owning track that is also the supplier callback's host,
// a feeder that renders a known ramp, and channel buffers pre-filled with garbage.

#include "CFeeder.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace feedertest
{

constexpr float kGarbage = 1234.5f;

// A track whose cue map is a queue of prepared cues; the host side counts its calls.
class FakeTrack : public loop::IEngineTrack, public loop::IFeederHost
{
public:
    struct Cue {
        loop::IFeederRef feeder;
        double switchFrame, endFrame;
        double offsetFrames = 0, offsetBeats = 0, startBeats = 0;
    };

    loop::IEngineParameterRef getParameter(std::uint32_t) override { return {}; }
    std::uint32_t getPannerUIMode() override { return pannerMode; }
    loop::IEngine* getEngine() override { return engine; }

    void reportRenderPosition(double sampleTime) override { lastReported = sampleTime, ++reports; }
    bool takeNextCue(double sampleTime) override
    {
        ++cueRequests;
        if (cueLockBusy || slot->next)
            return false;
        (void)sampleTime;
        if (nextCue == cues.size()) {
            slot->switchFrame = -1.0;
            return true;
        }
        const Cue cue = cues[nextCue++];
        slot->next = cue.feeder;
        slot->switchFrame = cue.switchFrame;
        slot->endFrame = cue.endFrame;
        slot->offsetFrames = cue.offsetFrames;
        slot->offsetBeats = cue.offsetBeats;
        slot->startBeats = cue.startBeats;
        cue.feeder->setStartTime(cue.switchFrame, cue.startBeats);
        cue.feeder->setSourceOffset(cue.offsetFrames, cue.offsetBeats);
        return true;
    }
    // Unless told to answer, the host cannot tell, as a host that keeps no such flag.
    bool cueWaiting() noexcept override { return !answersCueWaiting || nextCue < cues.size(); }
    loop::IFeederRef getSilentFeeder() override
    {
        if (!silent)
            silent = loop::createFeeder({}, this, 2, true, false, true);
        return silent;
    }
    loop::IFeeder* silentFeeder() noexcept override { return silent.get(); }
    loop::TrackTempoState* getTempoState() override { return &tempo; }
    // The record changed as the engine track changes it, on a control thread.
    void setTempo(float bpm)
    {
        tempo.change([bpm](loop::TrackTempo& record) { record.tempo = bpm; });
    }
    void setPendingTempo(float bpm, double frame)
    {
        tempo.change([=](loop::TrackTempo& record) {
            record.pendingTempo = bpm;
            record.pendingChangeFrame = frame;
        });
    }
    double getInputSampleRate() override { return inputRate; }
    void finishOneShotPreview() override { ++oneShotFinishes; }

    loop::FeederSlot* slot = nullptr;
    std::vector<Cue> cues; // taken in order, never erased (no allocation while rendering)
    std::size_t nextCue = 0;
    bool cueLockBusy = false;
    bool answersCueWaiting = false;
    loop::IFeederRef silent;
    loop::TrackTempoState tempo;
    loop::IEngine* engine = nullptr;
    double inputRate = 44100.0;
    std::uint32_t pannerMode = 0;
    double lastReported = -1;
    int reports = 0, cueRequests = 0, oneShotFinishes = 0;
};

// Renders value(engine frame) = base + frame on every channel (channel c adds 0.25 c); remembers
// the blocks it rendered and the fades it was given.
class RampFeeder : public loop::CSilentFeeder
{
public:
    RampFeeder(loop::IEngineTrack* track, float base)
        : loop::CSilentFeeder(track)
        , m_base(base)
    {
    }
    OSStatus render(double t, std::uint32_t channels, std::uint32_t frames, float** buffers) override
    {
        if (recording)
            blocks.push_back({ t, frames });
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t k = 0; k < frames; ++k)
                buffers[c][k] = value(t + k, c);
        return status;
    }
    void applyFades(double, std::uint32_t, std::uint32_t, float**) override { }
    float value(double frame, std::uint32_t channel) const { return m_base + float(frame) + 0.25f * channel; }
    void setCrossfadeIn(double start, double end) override { crossfadeIn = { start, end }; }
    void setCrossfadeOut(double start, double end) override { crossfadeOut = { start, end }; }
    bool isLooping() override { return looping; }
    void setSourceOffset(double frames, double beats) override { offset = { frames, beats }; }

    struct Block {
        double t;
        std::uint32_t frames;
    };
    std::vector<Block> blocks;
    std::pair<double, double> crossfadeIn { -1, -1 }, crossfadeOut { -1, -1 }, offset { 0, 0 };
    OSStatus status = 0;
    bool looping = false;
    bool recording = true;

private:
    float m_base;
};

// channels arrays of frames floats, pre-filled with garbage.
class Channels
{
public:
    Channels(std::uint32_t channels, std::uint32_t frames, float fill = kGarbage)
        : m_data(channels, std::vector<float>(frames, fill))
    {
        for (auto& channel : m_data)
            m_pointers.push_back(channel.data());
    }
    float** get() { return m_pointers.data(); }
    std::vector<float>& operator[](std::size_t c) { return m_data[c]; }
    std::uint32_t channels() const { return std::uint32_t(m_data.size()); }

private:
    std::vector<std::vector<float>> m_data;
    std::vector<float*> m_pointers;
};

} // namespace feedertest
