#pragma once
// PlaybackServices: what the model asks of the playback framework (its configuration, match
// maker, middleman and recording defaults). The framework subclasses it and installs its object
// at start with InstallPlaybackServices; until then every query answers what a message to nil
// would, except the recording defaults, which answer their own fallbacks.

#include "IEngine.h"
#include "IEngineTrackBase.h"

#include <QString>
#include <QVariantList>

#include <memory>

class PlaybackServices
{
public:
    virtual ~PlaybackServices();

    // The installed services, or a nil object; never null.
    static std::shared_ptr<PlaybackServices> current();

    // ---- configuration
    // Whether the framework has a match maker.
    virtual bool matchMaker() { return false; }
    // In beats.
    virtual double getPlayheadLocation() { return 0.0; }
    virtual bool playingTimeline() { return false; }
    virtual void pauseTransport() { }
    virtual void setPlayheadLocationAndStartTransport(double) { }
    // outputBusIndex: among the model's output buses.
    virtual loop::IEngineTrackBaseRef getOutputBusForRow(int) { return {}; }
    virtual bool soloMWEPreview() { return false; }
    virtual bool soloMWEPreviewEffect() { return false; }
    // Seconds.
    virtual double previewSectionDuration() { return 0.0; }

    // ---- match maker
    virtual loop::IEngineRef getEngine() { return {}; }
    // mixerObjectIndex: the row's index among the model's mixer objects.
    virtual loop::IEngineTrackBaseRef getTrackBaseForRow(int) { return {}; }

    // ---- middleman: beats up to which automation was sent to the engine.
    virtual double bufferedUpTo() { return 0.0; }

    // ---- recording defaults
    // Input channel numbers; 1 to 6 here.
    virtual QVariantList defaultInputChannelsArray();
    virtual QString userDefaultInputUID() { return QString(""); }
};

// Installs services for the whole process (null: the nil object again). Any thread.
void InstallPlaybackServices(std::shared_ptr<PlaybackServices> services);
