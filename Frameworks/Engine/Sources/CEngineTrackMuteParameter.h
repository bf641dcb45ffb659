#pragma once
// loop::CEngineTrackMuteParameter: a strip's mute switch. It tells the strip, and while another
// strip is soloed it holds the mix-engine mute at 1.0 with the user's own state kept underneath,
// to come back when the solo ends.

#include "CEngineLinkedParameter.h"

namespace loop
{

class IEngineTrackBase;

class CEngineTrackMuteParameter : public CEngineLinkedParameter
{
public:
    // track: the owning strip, not counted; detach forgets it.
    CEngineTrackMuteParameter(
        IEngineTrackBase* track, QZParameter* parameter, IEngine* engine, int converterKind);
    ~CEngineTrackMuteParameter() noexcept(false) override;

    void setCurrentValue(float value) override;
    // While held by a solo: the user's own state (1.0 or 0.0).
    float getCurrentValue() override;
    float getCurrentValueFromAudioUnit() override;
    void postValueAtTime(float value, double positionInBeats) override;
    void detach() override;

    // The engine's solo evaluation: heldBySolo when some other strip is soloed. A strip that is
    // itself soloed is never held.
    void setMutedBySolo(bool heldBySolo);
    bool isMutedBySolo() const { return m_mutedBySolo; }

private:
    bool ownerIsSoloed();
    void applyToTrack(float value);
    // Runs a linked-parameter call that reaches the dependents but not the own parameter.
    template <class Call> void toDependentsOnly(Call call);

    IEngineTrackBase* m_track;
    bool m_mutedBySolo = false;
    bool m_muted = false;
};

} // namespace loop
