/*
 * Forwards playback questions from lower layers to the shared Configuration, its match maker and
 * its sequencer; the two recording-input answers come from RecordingManager and need no
 * Configuration. The service object has no fields: a call looks the Configuration up afresh and
 * holds it in a local shared_ptr, so it cannot be destroyed halfway through the call.
 */
#include "ConfigurationServices.h"

#include "Configuration.h"
#include "MatchMaker.h"
#include "MiddleManSequencer.h"
#include "RecordingManager.h"

#include <PlaybackActivity.h>
#include <PlaybackServices.h>

namespace
{

class ConfigurationPlaybackServices : public PlaybackServices
{
public:
    bool matchMaker() override
    {
        // Tells only whether a match maker exists; the pointer itself is not handed out.
        auto c = Configuration::configuration();
        return c && c->matchMaker();
    }
    double getPlayheadLocation() override
    {
        auto c = Configuration::configuration();
        return c ? c->getPlayheadLocation() : 0.0;
    }
    bool playingTimeline() override
    {
        auto c = Configuration::configuration();
        return c && c->playingTimeline();
    }
    void pauseTransport() override
    {
        if (auto c = Configuration::configuration())
            c->pauseTransport();
    }
    void setPlayheadLocationAndStartTransport(double beats) override
    {
        if (auto c = Configuration::configuration())
            c->setPlayheadLocationAndStartTransport(beats);
    }
    bool soloMWEPreview() override
    {
        auto c = Configuration::configuration();
        return c && c->soloMWEPreview();
    }
    bool soloMWEPreviewEffect() override
    {
        auto c = Configuration::configuration();
        return c && c->soloMWEPreviewEffect();
    }
    double previewSectionDuration() override
    {
        auto c = Configuration::configuration();
        return c ? c->previewSectionDuration() : 0.0;
    }
    loop::IEngineRef getEngine() override
    {
        auto c = Configuration::configuration();
        return c ? c->getEngine() : loop::IEngineRef();
    }
    loop::IEngineTrackBaseRef getOutputBusForRow(int outputBus) override
    {
        auto c = Configuration::configuration();
        return c ? loop::IEngineTrackBaseRef(c->getOutputBusForRow(outputBus)) : loop::IEngineTrackBaseRef();
    }
    loop::IEngineTrackBaseRef getTrackBaseForRow(int mixerObject) override
    {
        auto c = Configuration::configuration();
        // The raw pointer is good only while c, which owns the match maker, is in scope.
        MatchMaker* matchMaker = c ? c->matchMaker() : nullptr;
        return matchMaker ? matchMaker->getTrackBaseForRow(mixerObject) : loop::IEngineTrackBaseRef();
    }
    double bufferedUpTo() override
    {
        auto c = Configuration::configuration();
        // No Configuration and no sequencer both give 0.0, so a caller cannot tell them from an
        // empty buffer.
        MiddleManSequencer* sequencer = c ? c->sequencer() : nullptr;
        return sequencer ? sequencer->bufferedUpTo() : 0.0;
    }
    // New rows' recording input.
    QVariantList defaultInputChannelsArray() override
    {
        return RecordingManager::defaultInputChannelsArray();
    }
    QString userDefaultInputUID() override { return RecordingManager::userDefaultInputUID(); }
};

} // namespace

void InstallConfigurationServices()
{
    InstallPlaybackServices(std::make_shared<ConfigurationPlaybackServices>());
    // The lambda captures nothing, so it can be installed before a Configuration exists and stays
    // valid when one is replaced.
    InstallPlaybackActivityQuery([] { return Configuration::isAnythingPlaying(); });
}
