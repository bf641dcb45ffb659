/*
 * Repeats each change made to one parameter on a list of others. The overrides share one shape:
 * the base class handles the call on its own parameter first, then forEachDependent passes the
 * same arguments on. Dependents are called through the virtual interface, so one may itself be
 * linked and pass the call further; the links must therefore form no cycle, or a call would
 * recurse without end.
 */
#include "CEngineLinkedParameter.h"

#include <algorithm>
#include <cstdio>

namespace loop
{

CEngineLinkedParameter::CEngineLinkedParameter(QZParameter* parameter, IEngine* engine, int converterKind)
    : CEngineParameter(parameter, engine, converterKind)
{
}

void CEngineLinkedParameter::addDependentParameter(IEngineParameter* parameter)
{
    // Pointers are compared by identity. A second entry would give the dependent each call twice,
    // and one removal would leave the other entry behind.
    if (std::find(m_dependents.begin(), m_dependents.end(), parameter) != m_dependents.end()) {
        std::fputs("CEngineLinkedParameter::addDependentParameter -- Dependent already in list!\n", stderr);
        return;
    }
    m_dependents.push_back(parameter);
}

void CEngineLinkedParameter::removeDependentParameter(IEngineParameter* parameter)
{
    auto it = std::find(m_dependents.begin(), m_dependents.end(), parameter);
    // Erasing the end iterator is undefined, so an unlisted pointer has to leave here.
    if (it == m_dependents.end()) {
        std::fputs("CEngineLinkedParameter::removeDependentParameter -- Dependent not found!\n", stderr);
        return;
    }
    m_dependents.erase(it);
}

template <class Call> void CEngineLinkedParameter::forEachDependent(Call call)
{
    // A dependent may remove another while it is called: walk a copy.
    const std::vector<IEngineParameter*> dependents = m_dependents;
    // Additions and removals made during the walk take effect from the next call on.
    for (IEngineParameter* dependent : dependents)
        call(*dependent);
}

void CEngineLinkedParameter::setCurrentValue(float value)
{
    CEngineParameter::setCurrentValue(value);
    // With dependents A and B, setting 0.5 reaches the own parameter, then A, then B, each with
    // 0.5.
    forEachDependent([&](IEngineParameter& p) { p.setCurrentValue(value); });
}

void CEngineLinkedParameter::touch(bool begin)
{
    CEngineParameter::touch(begin);
    forEachDependent([&](IEngineParameter& p) { p.touch(begin); });
}

void CEngineLinkedParameter::resetTouchState()
{
    CEngineParameter::resetTouchState();
    forEachDependent([](IEngineParameter& p) { p.resetTouchState(); });
}

void CEngineLinkedParameter::postValueAtTime(float value, double positionInBeats)
{
    CEngineParameter::postValueAtTime(value, positionInBeats);
    forEachDependent([&](IEngineParameter& p) { p.postValueAtTime(value, positionInBeats); });
}

void CEngineLinkedParameter::postRamp(float fromValue, double fromBeats, float toValue, double toBeats)
{
    CEngineParameter::postRamp(fromValue, fromBeats, toValue, toBeats);
    forEachDependent([&](IEngineParameter& p) { p.postRamp(fromValue, fromBeats, toValue, toBeats); });
}

void CEngineLinkedParameter::flushRamps(double positionInBeats)
{
    CEngineParameter::flushRamps(positionInBeats);
    forEachDependent([&](IEngineParameter& p) { p.flushRamps(positionInBeats); });
}

void CEngineLinkedParameter::syncWithAudioUnit()
{
    CEngineParameter::syncWithAudioUnit();
    forEachDependent([](IEngineParameter& p) { p.syncWithAudioUnit(); });
}

} // namespace loop
