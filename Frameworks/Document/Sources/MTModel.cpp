/*
 * Builds a multitrack model in one of two ways: a new one takes its podcast flag and pull-down
 * factors from the preferences, while one that wraps a peer keeps the member defaults until its
 * caller sets them. Both hand the base class an MTTimelineSettings.
 */
#include "MTModel.h"

#include "MTTimelineSettings.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

MTModel::MTModel(LoopModelDocument* document)
    : LoopModel(document, std::make_shared<MTTimelineSettings>())
{
    setVideoTrackVisible(true);
    setPodcastTrackVisible(ZodiZerivazeriz::boolForKey(QStringLiteral("podcast track visible")));
    setTracksVisible(true);
    setSendBussesVisible(true);
    setOutputBussesVisible(true);
    setMixerTracksVisible(true);
    setMixerSendBussesVisible(true);
    setMixerOutputBussesVisible(true);
    // The preferences hold the factors times 1000; the product is taken in single precision.
    setAudioPullDown(float(ZodiZerivazeriz::intForKey(kDefaultAudioPulldownKey)) * 0.001f);
    // A stored 1001 gives a factor of about 1.001.
    setVideoPullDown(float(ZodiZerivazeriz::intForKey(kDefaultVideoPulldownKey)) * 0.001f);
}

MTModel::MTModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document)
    : LoopModel(modelRef, document, std::make_shared<MTTimelineSettings>())
{
}

MTModel::~MTModel() = default;

std::shared_ptr<MTTimelineSettings> MTModel::multitrackTimelineSettings() const
{
    // The unchecked cast holds because both constructors pass an MTTimelineSettings to the base.
    return std::static_pointer_cast<MTTimelineSettings>(timelineSettings());
}
