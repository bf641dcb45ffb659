#pragma once
// loop::CEngineSendBus: a send bus, a return track in the sub-mixer of its output bus that sums
// the sends aimed at it, runs its own inserts and plays into that bus. While the bus has no output
// channels the return track exists but stays disabled, and enable requests are ignored.
//
// Control threads only; the engine suspends its transport around every structural change.

#include "CEngineTrackBase.h"
#include "IEngineSendBus.h"

#include <cstdint>

namespace loop
{

class CEngine;

class CEngineSendBus : public CEngineTrackBase, public IEngineSendBus
{
public:
    // outputBus empty: the engine's main output bus, with the return track disabled.
    CEngineSendBus(CEngine* engine, const IEngineTrackBaseRef& outputBus, std::uint32_t numChannels);
    ~CEngineSendBus() noexcept(false) override;

    void trackIsInvalid() override;
    // Always refuses: a send bus keeps its width.
    void setNumChannels(std::uint32_t channels) override;
    void enable(bool immediate, double frame) override;
    // '2chn' on a six-channel output bus becomes the stereo pair the bus starts on.
    void setPannerUIMode(std::uint32_t mode) override;
    void attachInserts() override;

    IEngineTrackBaseRef getOutputBus() override { return m_outputBus; }
    // Re-reads whether the output bus is connected; enables only when it is.
    void enableIfConnected(bool immediate);
    void setTrackInputSampleRate(double rate);

    QZTrack* getReturnTrack() const { return m_track; }
    bool isDisabledToOutputBus() const { return m_disabledToOutputBus; }
    // Around a resize of the output bus: the return track goes, then comes back on outputBus with
    // its settings.
    void pullThePlug();
    void replug(const IEngineTrackBaseRef& outputBus);
    // The output bus is being deleted: the return track leaves its sub-mixer and the bus parks,
    // disabled, until disableToOutputBus gives it one.
    void outputBusIsGone();
    // A bus whose output bus was deleted moves to outputBus, without its inserts.
    void disableToOutputBus(const IEngineTrackBaseRef& outputBus);

private:
    void createReturnTrack(QZMixer* mixer, UInt32 features, bool startDisabled, const char* failure);
    void destroyReturnTrack(const char* failure);

    IEngineTrackBaseRef m_outputBus;
    bool m_disabledToOutputBus = false;
    double m_sampleRate = 0.0;
};

using CEngineSendBusRef = rurize::CSharedObjectRef<CEngineSendBus, IEngineTrackBase>;

} // namespace loop
