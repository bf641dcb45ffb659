/*
 * Answers MIDI sync's questions by reading the Configuration, engine, model and sequencer directly
 * on the calling thread, while locate, start and stop requests are queued for the main thread.
 * setConfiguration() has to come first: hasEngine() and hasModel() test the pointer themselves,
 * but the other queries that go through m_configuration dereference it at once. A missing engine,
 * model or sequencer gives a zero or false answer instead.
 */
#include "ConfigurationSyncHost.h"

#include "Configuration.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"

#include <CallCore.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>

#include <Foundation/MainThread.h>

namespace
{

// Runs fn with the current model's document on the main thread, later.
void toDocument(std::function<void(LoopModelDocument&)> fn)
{
    // The document is looked up when the queued call runs, not when it is queued, so a model
    // unbound in between is not touched. fn outlives the function that made it, so its captures
    // have to be values, not references to locals.
    Foundation::runOnMainThread(
        [fn = std::move(fn)] {
            const auto configuration = Configuration::configuration();
            LoopModel* model = configuration ? configuration->currentModel() : nullptr;
            if (LoopModelDocument* document = model ? model->document() : nullptr)
                fn(*document);
        },
        false);
}

} // namespace

void ConfigurationSyncHost::setConfiguration(Configuration* configuration, MiddleMan* middleMan)
{
    // A null configuration turns hasConfiguration(), hasEngine() and hasModel() false; the
    // remaining queries through this pointer must not be called until another one is set.
    m_configuration = configuration;
    m_middleMan = middleMan;
}

double ConfigurationSyncHost::playheadLocation()
{
    return CallCore([&] { return m_configuration->getPlayheadLocation(); }, 0.0);
}

double ConfigurationSyncHost::playheadLocationSeconds()
{
    return CallCore([&] { return m_configuration->getPlayheadLocationSeconds(); }, 0.0);
}

double ConfigurationSyncHost::displayPlayheadLocation()
{
    return CallCore([&] { return m_configuration->getDisplayPlayheadLocation(); }, 0.0);
}

bool ConfigurationSyncHost::hasEngine()
{
    return m_configuration && m_configuration->getEngine();
}

double ConfigurationSyncHost::timelinePositionSeconds()
{
    // Asks the engine itself, where playheadLocationSeconds() goes through Configuration. The
    // local counted reference keeps the engine alive until the call returns.
    const auto engine = m_configuration->getEngine();
    return engine ? CallCore([&] { return engine->getPlayheadLocationSeconds(); }, 0.0) : 0.0;
}

double ConfigurationSyncHost::timelinePosition()
{
    const auto engine = m_configuration->getEngine();
    return engine ? CallCore([&] { return engine->getPlayheadLocation(); }, 0.0) : 0.0;
}

std::uint64_t ConfigurationSyncHost::transportHostTime()
{
    const auto engine = m_configuration->getEngine();
    // The fallback is spelled as a 64-bit value to match the lambda's result. 0 also stands for no
    // engine.
    return engine ? CallCore([&] { return engine->getTransportHostTime(); }, std::uint64_t(0)) : 0;
}

void ConfigurationSyncHost::setStartHostTime(std::uint64_t hostTime)
{
    // Without an engine the host time is dropped, not kept for an engine made later. The 0
    // returned by the lambda only gives CallCore a value to pass back; nobody reads it.
    if (const auto engine = m_configuration->getEngine())
        CallCore(
            [&] {
                engine->setEarliestStartHostTime(hostTime);
                return 0;
            },
            0);
}

bool ConfigurationSyncHost::hasModel()
{
    return m_configuration && m_configuration->currentModel();
}

double ConfigurationSyncHost::beatsToSeconds(double beats)
{
    LoopModel* model = m_configuration->currentModel();
    // Without a model any number of beats becomes 0.0, which looks the same as a true position at
    // beat 0; hasModel() tells the two apart.
    return model ? CallCore([&] { return model->beatsToSeconds(beats); }, 0.0) : 0.0;
}

double ConfigurationSyncHost::secondsToBeats(double seconds)
{
    LoopModel* model = m_configuration->currentModel();
    return model ? CallCore([&] { return model->secondsToBeats(seconds); }, 0.0) : 0.0;
}

bool ConfigurationSyncHost::loopTransport()
{
    LoopModel* model = m_configuration->currentModel();
    return model && model->loopTransport();
}

void ConfigurationSyncHost::loopRange(double& startBeats, double& endBeats)
{
    LoopModel* model = m_configuration->currentModel();
    // Both outputs are written in either case, so the caller need not set them beforehand; without
    // a model they come from a default BeatRange.
    const BeatRange range = model ? model->loopRange() : BeatRange {};
    startBeats = range.start;
    endBeats = range.end;
}

double ConfigurationSyncHost::audibleDuration()
{
    LoopModel* model = m_configuration->currentModel();
    // Only pattern 0 is measured. The null test covers both no model and a model without that
    // pattern.
    const auto pattern = model ? model->patternAtIndex(0) : nullptr;
    return pattern ? pattern->audibleDuration() : 0.0;
}

bool ConfigurationSyncHost::incomingSyncEnabled()
{
    LoopModel* model = m_configuration->currentModel();
    return model && model->incomingSyncEnabled();
}

bool ConfigurationSyncHost::sequencerPlaying()
{
    MiddleManSequencer* sequencer = m_configuration->sequencer();
    return sequencer && sequencer->isPlaying();
}

bool ConfigurationSyncHost::inAPBLoop()
{
    MiddleManSequencer* sequencer = m_configuration->sequencer();
    return sequencer && sequencer->inAPBLoop();
}

double ConfigurationSyncHost::mainTimelineLoopOffset()
{
    MiddleManSequencer* sequencer = m_configuration->sequencer();
    return sequencer ? sequencer->mainTimelineLoopOffset() : 0.0;
}

void ConfigurationSyncHost::realign(double newOffset)
{
    // Works on the shared instance rather than the unretained m_configuration: the local
    // shared_ptr keeps the Configuration alive across the three sequencer calls below. Without a
    // sequencer nothing is changed.
    const auto configuration = Configuration::configuration();
    MiddleManSequencer* sequencer = configuration ? configuration->sequencer() : nullptr;
    if (!sequencer)
        return;
    sequencer->forceVideoResync();
    sequencer->setMainTimelineLoopOffset(newOffset, true);
    sequencer->resetStartingPlaybackFlags(false);
}

void ConfigurationSyncHost::requestSetPlayhead(double beats)
{
    // Carried as a single-precision number, as the document has always been told.
    const double position = double(float(beats));
    // position is captured by value because the lambda runs after this function may have returned.
    // The narrowing above keeps 24 significant bits, so beat 1000.1 arrives as about 1000.09998,
    // while 4.5 arrives exactly.
    toDocument([position](LoopModelDocument& document) { document.setPlayheadWithObject(position); });
}

void ConfigurationSyncHost::requestStartTransport()
{
    toDocument([](LoopModelDocument& document) { document.startTransport(nullptr); });
}

void ConfigurationSyncHost::requestStopTransport()
{
    toDocument([](LoopModelDocument& document) { document.stopTransport(nullptr); });
}

void ConfigurationSyncHost::postMTCMessage(std::uint64_t hostTime, double seconds)
{
    // The message is dropped when there is no middleman at this moment.
    if (const auto middleMan = MiddleMan::middleman())
        middleMan->postMTCMessage(hostTime, seconds);
}
