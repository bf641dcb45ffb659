#pragma once
// What an engine track shares with the feeders and the supplier callback: its tempo record and
// its feeder slot. The callback reaches the track only through IFeederHost, so feeders and the
// callback can be exercised without a mix engine.

#include "IFeeder.h"

namespace loop
{

// Read and updated by the track's feeders on the render thread.
struct TrackTempoState {
    double changeFrame = 0.0;
    double beatsAtChange = 0.0;
    double frameOrigin = 0.0;
    float tempo = 120.0f;
    float pendingTempo = -1.0f; // below 0: none
    double pendingChangeFrame = -1.0; // below 0: none
};

// The track side of the supplier callback; every call comes on the render thread.
class IFeederHost
{
public:
    virtual void reportRenderPosition(double sampleTime) = 0;
    // Fills the slot's next feeder from the cue map; false when a next feeder waits or the cue
    // lock is busy.
    virtual bool takeNextCue(double sampleTime) = 0;
    virtual IFeederRef getSilentFeeder() = 0;

protected:
    ~IFeederHost() = default;
};

struct FeederSlot {
    IFeederHost* host = nullptr; // the owning track
    IFeederRef current;
    IFeederRef next;
    double switchFrame = -1.0; // negative: no switch pending
    double endFrame = 0.0;
    double offsetFrames = 0.0;
    double offsetBeats = 0.0;
    double startBeats = 0.0;
    double lengthFactor = 1.0;
    double tempoFactor = 1.0;
};

} // namespace loop
