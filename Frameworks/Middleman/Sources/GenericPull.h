#pragma once
// GenericPull: lets a client (the video layer's output devices) take the engine's rendered output
// block by block instead of the hardware. It borrows the ReWire publisher: while a pull run is
// open the publisher is active, the engine plays into its pulled output unit, and each pull
// renders into the run's own buffers on the caller's thread. All GenericPull objects share one
// process-wide state, made by the first and freed by the last.

#include <Foundation/Object.h>

#include <AudioUnit/AUComponent.h>

#include <memory>

class CGenericPull;

class GenericPull : public Foundation::Object
{
public:
    GenericPull();
    ~GenericPull() override;

    // Opens a pull run: channels buffers of maxPull frames at rate. Nothing without a bound
    // model and an engine, or while a run is open.
    void startAtRate(long rate, long channels, long maxPull);
    void stop();
    // Renders frames of the mix into the run's buffers; more than the maximum pull renders the
    // maximum (and says so in the log, once).
    void pullThisManySamples(long frames);
    // The buffer of that channel of the last pull run, readable after stop; null outside it.
    float* getBufferForChannelIndex(long channel);

    // For the publisher, main thread. Before the engine is replaced: the open run stops using the
    // old unit. After a new engine is bound: an open run takes the new unit's entry point and
    // hands it its record; false when no run is open.
    static void detachOpenRun();
    static bool reattachOpenRun(AudioUnit unit);

private:
    std::shared_ptr<CGenericPull> m_pull;
};
