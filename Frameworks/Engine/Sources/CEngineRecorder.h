#pragma once
// loop::CEngineRecorder: the mix engine's inline-export module at the end of a strip's post-level
// insert chain, behind a panner of its own for strips of 1, 2 or 6 channels, so that what it hands
// to the client is panned as the strip is. loop::CEngineMasterRecorder taps the engine mixer's
// post-level chain instead, without panner.
//
// Made, driven and destroyed on the thread that edits the engine; the client callback runs where
// the mix engine renders.

#include "IEngineRecorder.h"
#include "IEngineTrackBase.h"

#include "MixerAPI.h"

#include <cstdint>
#include <map>

namespace loop
{

class CEngine;

class CEngineRecorder : public IEngineRecorder
{
public:
    // Without a track the recorder holds no module and can only be destroyed. owner is not
    // retained: it releases the recorder before it goes.
    CEngineRecorder(IEngineTrackBase* owner, QZTrack* track, EngineRecorderCallback callback, void* refcon,
        const AudioStreamBasicDescription* format);
    // Takes every module out and destroys it even when a step fails; failures are logged.
    ~CEngineRecorder() noexcept(false) override;

    void startRecording() override;
    void stopRecording() override;
    void setStartTime(double beats) override;
    void setStopTime(double beats) override;
    void setGain(float decibels) override;
    void setGainAtTime(float decibels, std::int64_t sampleTime) override;
    void setPannerUIMode(std::uint32_t mode) override;
    IEngineParameterRef getPannerParameter(int index) override;
    double beatsToFrames(double beats) override;

    // The owner's track is about to go: the modules leave its chain now, and the recorder
    // delivers nothing more.
    void ownerIsInvalid() noexcept;

    QZModule* getExportModule() const { return m_effectModule; }
    QZModule* getInsertPanner() const { return m_insertPanner; }

protected:
    // For the master variant: nothing placed yet.
    CEngineRecorder(EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format);
    // Appends the export module to chain and hands it the callback and the format.
    void installExportModule(QZModuleChain* chain);
    void checkTriggers() const;
    void setTimeProperty(AudioUnitPropertyID id, double beats);
    virtual IEngine* engine() const;
    void teardown() noexcept;

    IEngineTrackBase* m_owner = nullptr;
    QZTrack* m_track = nullptr;
    QZModule* m_effectModule = nullptr;
    QZModuleChain* m_chain = nullptr;
    QZParameter* m_startNowParameter = nullptr;
    QZParameter* m_stopNowParameter = nullptr;
    QZParameter* m_gainParameter = nullptr;
    EngineRecorderCallback m_callback = nullptr;
    void* m_refcon = nullptr;
    AudioStreamBasicDescription m_format {};
    QZModule* m_insertPanner = nullptr;
    std::map<int, IEngineParameterRef> m_pannerParameters;
    std::uint32_t m_savedPannerMode = 0;
};

class CEngineMasterRecorder : public CEngineRecorder
{
public:
    CEngineMasterRecorder(CEngine* engine, EngineRecorderCallback callback, void* refcon,
        const AudioStreamBasicDescription* format);

    double beatsToFrames(double beats) override;

protected:
    IEngine* engine() const override;

private:
    CEngine* m_engine;
    QZMixer* m_mixer = nullptr;
};

} // namespace loop
