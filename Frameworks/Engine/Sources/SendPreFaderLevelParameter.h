#pragma once
// loop::SendPreFaderLevelParameter: a send module's pre-fader level, which repeats the owning
// track's level (a dependent of the track's level parameter while it lives).

#include "CEngineLinkedParameter.h"

namespace loop
{

class SendPreFaderLevelParameter : public CEngineLinkedParameter
{
public:
    // trackLevel may be null: the parameter then follows nothing.
    SendPreFaderLevelParameter(QZParameter* parameter, IEngine* engine, CEngineLinkedParameter* trackLevel);
    ~SendPreFaderLevelParameter() noexcept(false) override;

private:
    rurize::CSharedObjectRef<CEngineLinkedParameter, IEngineParameter> m_trackLevel;
};

} // namespace loop
