#pragma once
// The tagging program's preview model played through Configuration on the real engine: one row,
// one pattern, the section of a click loop on row 0 (a click on every beat, one bar at 120 beats
// per minute, so 2 s), the loop on. The section reaches the engine as the tagging window puts it
// there, and the transport is toggled with pauseTransport.

#include "MatchMakerSupport.h"

#include <ConfigurationServices.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <MTModel.h>
#include <MatchMaker.h>
#include <MiddlemanThread.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <cmath>
#include <cstdlib>

namespace mmtest
{

// A stereo 48 kHz file of `beats` clicks 0.5 s apart: 5 ms of a 1 kHz sine at 0.8, then silence.
inline std::string clickLoopFile(const lwtest::ScratchDir& scratch, const std::string& name, int beats = 4)
{
    const std::string path = (scratch.path() / name).string();
    lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + path
        + "' synth 0.005 sine 1000 vol 0.8 pad 0 0.495 repeat " + std::to_string(beats - 1) + " 2>&1");
    return path;
}

class PreviewModelPlayback
{
public:
    // The framework as the program makes it, the tick driven by the caller (nonRealTime) or on
    // its own thread.
    explicit PreviewModelPlayback(const lwtest::ScratchDir& scratch, bool nonRealTime)
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        ZodiZerivazeriz::initializeDefaults();
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        if (nonRealTime) {
            middleMan->thread()->operateNonRealTime(true);
            middleMan->thread()->runtimeThread()->performAndWait([] {});
        }

        model = std::make_shared<MTModel>();
        model->createRowWithName(QStringLiteral("Preview"), 0);
        model->createPattern(QStringLiteral("Main"), 0);
        model->setTempo(120.0f);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
        model->updateTempoMap();
        model->setKey(12); // no key: the section plays at its own pitch
        model->setLoopTransport(true);
        source = AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
            lwtest::fileURL(clickLoopFile(scratch, "clicks.wav")), 0, false, false, false, false));
        configuration->setCurrentModel(model.get());
        section = std::make_shared<AudioSection>(source, 0.0, 4.0);
        section->setMode(loop::CAudioSection::kModeLoop);
        model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
        configuration->forgetAudioSection(section.get(), 0);
        configuration->newAudioSection(section.get(), 0);
        configuration->setPannerUIMode(MatchMaker::kPannerStereo, 0);
    }
    ~PreviewModelPlayback()
    {
        if (configuration && configuration->playingTimeline())
            configuration->pauseTransport();
        configuration.reset();
        middleMan.reset();
        model.reset();
    }

    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<MTModel> model;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<AudioSection> section;
};

// The frames at which a click starts: a sample above threshold after at least `gap` quiet frames.
inline std::vector<std::size_t> clickOnsets(
    const std::vector<float>& samples, float threshold, std::size_t gap)
{
    std::vector<std::size_t> onsets;
    std::size_t quiet = gap;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            if (quiet >= gap)
                onsets.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

} // namespace mmtest
