#pragma once
// loop::SendPreFaderMuteParameter: a send module's pre-fader mute, which repeats the owning
// track's mute (a dependent of the track's mute parameter while it lives).

#include "CEngineTrackMuteParameter.h"

namespace loop
{

class SendPreFaderMuteParameter : public CEngineTrackMuteParameter
{
public:
    // trackMute may be null: the parameter then follows nothing.
    SendPreFaderMuteParameter(
        IEngineTrackBase* track, QZParameter* parameter, IEngine* engine, CEngineLinkedParameter* trackMute);
    ~SendPreFaderMuteParameter() noexcept(false) override;

private:
    rurize::CSharedObjectRef<CEngineLinkedParameter, IEngineParameter> m_trackMute;
};

} // namespace loop
