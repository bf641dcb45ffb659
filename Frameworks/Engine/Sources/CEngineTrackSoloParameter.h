#pragma once
// loop::CEngineTrackSoloParameter: a strip's solo switch. On a track or send bus each change has
// the engine re-evaluate who is held muted; on an output bus it counts as a request to solo the
// preview.

#include "CEngineParameter.h"

namespace loop
{

class IEngineTrackBase;

class CEngineTrackSoloParameter : public CEngineParameter
{
public:
    // track: the owning strip, not counted; detach forgets it.
    CEngineTrackSoloParameter(
        IEngineTrackBase* track, QZParameter* parameter, IEngine* engine, int converterKind);
    ~CEngineTrackSoloParameter() noexcept(false) override;

    void setCurrentValue(float value) override;
    void postValueAtTime(float value, double positionInBeats) override;
    void detach() override;

private:
    void soloStateChanged();
    void setOnTrack(float value);

    IEngineTrackBase* m_track;
    bool m_soloed = false;
};

} // namespace loop
