#pragma once
// loop::CEngineLinkedParameter: an engine parameter that repeats whatever is set, posted,
// ramped, touched or synced on it on each dependent, in the order they were added, in user units
// (each dependent converts for itself). Reading looks at its own mix-engine parameter only.
// Dependents are not retained: each removes itself before it goes.

#include "CEngineParameter.h"

#include <vector>

namespace loop
{

class CEngineLinkedParameter : public CEngineParameter
{
public:
    CEngineLinkedParameter(QZParameter* parameter, IEngine* engine, int converterKind);

    // A dependent already listed, or one not listed, is reported on stderr and changes nothing.
    void addDependentParameter(IEngineParameter* parameter);
    void removeDependentParameter(IEngineParameter* parameter);

    void setCurrentValue(float value) override;
    void touch(bool begin) override;
    void resetTouchState() override;
    void postValueAtTime(float value, double positionInBeats) override;
    void postRamp(float fromValue, double fromBeats, float toValue, double toBeats) override;
    void flushRamps(double positionInBeats) override;
    void syncWithAudioUnit() override;

private:
    template <class Call> void forEachDependent(Call call);

    std::vector<IEngineParameter*> m_dependents;
};

} // namespace loop
