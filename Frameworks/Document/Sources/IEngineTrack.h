#pragma once
// loop::IEngineTrack: one audio track of the playback engine, fed from the feeders of the
// sections cued on it. Declared here because the model calls it; the playback engine implements
// it. As in IEngineTrackBase, the operations answer what a message to nil would, so the model's
// test doubles implement only what the model calls.

#include "CSequencedObject.h"
#include "IEngineSend.h"
#include "IEngineTrackBase.h"
#include "IMediaSource.h"

namespace loop
{

class IEngineTrack : public virtual IEngineTrackBase
{
public:
    ~IEngineTrack() noexcept(false) override = default;

    virtual void newAudioSection(const CSequencedObjectRef& /*section*/) { }
    // An empty section cues silence; a fade of -1.0 or 0.0 means none.
    virtual void cueAudioSection(const CSequencedObjectRef& /*section*/, double /*startBeats*/,
        double /*offsetBeats*/, double /*offsetSeconds*/, bool /*inSeconds*/, double /*lengthFactor*/,
        double /*tempoFactor*/, double /*crossfadeBeats*/)
    {
    }
    virtual void replaceAudioSection(
        const CSequencedObjectRef& /*oldSection*/, const CSequencedObjectRef& /*newSection*/)
    {
    }
    virtual void forgetAudioSection(const CSequencedObjectRef& /*section*/) { }
    virtual void reloadSectionsForAudioSource(const IMediaSourceRef& /*source*/) { }
    virtual void resetFeederTempoStates(double /*value*/) { }
    virtual void setTempo(float /*tempo*/, double /*frame*/) { }
    virtual IEngineTrackBaseRef getOutputBus() { return {}; }
    virtual std::uint32_t getNumSends() { return 0; }
    virtual IEngineSendRef getSend(std::uint32_t /*index*/) { return {}; }
    virtual IEngineSendRef newSendAtChainStart(const IEngineTrackBaseRef& /*destination*/) { return {}; }
    virtual IEngineSendRef newSendAtChainEnd(const IEngineTrackBaseRef& /*destination*/) { return {}; }
    virtual void deleteSend(IEngineSendRef /*send*/) { }
    virtual void moveSendToIndex(IEngineSendRef /*send*/, std::uint32_t /*index*/) { }
    virtual IEngineSendRef newSendAtInsertIndex(
        const IEngineTrackBaseRef& /*destination*/, std::uint32_t /*index*/)
    {
        return {};
    }
    virtual void setTrackInputSampleRate(double /*rate*/) { }
    virtual void setIsPreviewTrack(bool /*preview*/) { }
    virtual void reloadFeederForSection(
        const CSequencedObjectRef& /*section*/, const CSequencedObjectRef& /*replacement*/)
    {
    }
};

using IEngineTrackRef = rurize::CSharedObjectRef<IEngineTrack, IEngineTrackBase>;

} // namespace loop
