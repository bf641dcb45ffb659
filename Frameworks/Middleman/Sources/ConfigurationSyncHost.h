#pragma once
// ConfigurationSyncHost: what MIDI sync asks of the program, answered by the shared Configuration,
// its engine, its bound model and the middleman thread's sequencer. Requests reach the bound
// model's document on the main thread without waiting; a model without a document ignores them.
// A core error raises the front exception, as Configuration's own queries do.

#include "CSync.h"

class ConfigurationSyncHost : public SyncHost
{
public:
    // Set under CSync's lock; neither is retained.
    void setConfiguration(Configuration* configuration, MiddleMan* middleMan);

    bool hasConfiguration() override { return m_configuration != nullptr; }
    double playheadLocation() override;
    double playheadLocationSeconds() override;
    double displayPlayheadLocation() override;
    bool hasEngine() override;
    double timelinePositionSeconds() override;
    double timelinePosition() override;
    std::uint64_t transportHostTime() override;
    void setStartHostTime(std::uint64_t hostTime) override;
    bool hasModel() override;
    double beatsToSeconds(double beats) override;
    double secondsToBeats(double seconds) override;
    bool loopTransport() override;
    void loopRange(double& startBeats, double& endBeats) override;
    double audibleDuration() override;
    bool incomingSyncEnabled() override;
    bool sequencerPlaying() override;
    bool inAPBLoop() override;
    double mainTimelineLoopOffset() override;
    void realign(double newOffset) override;
    void requestSetPlayhead(double beats) override;
    void requestStartTransport() override;
    void requestStopTransport() override;
    void postMTCMessage(std::uint64_t hostTime, double seconds) override;

private:
    Configuration* m_configuration = nullptr;
    MiddleMan* m_middleMan = nullptr;
};
