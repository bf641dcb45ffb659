/*
 * Edits the chain of effects on the master mix: adding, removing and reordering. The order is held
 * both in m_masterEffects and in the mixer's module chain, and each edit has to leave the two in
 * step. Edits run with the transport suspended, saving the effects' states beforehand and
 * restoring them afterwards, and then recompute the mix's tail time.
 */
#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngineMasterEffect.h"
#include "CEngineTrackBase.h"
#include "CException.h"
#include "CTransportSuspension.h"
#include "MixerAPI.h"

#include <algorithm>

namespace loop
{

namespace
{

void saveStates(std::vector<IEngineInsertRef>& effects)
{
    for (auto& insert : effects)
        if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert))
            effect->saveState();
}

void restoreStates(std::vector<IEngineInsertRef>& effects)
{
    for (auto& insert : effects)
        if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert))
            effect->restoreState();
}

} // namespace

IEngineInsertRef CEngine::newMasterEffectAtIndex(const ComponentDescription* description, std::uint32_t index)
{
    // An index equal to the size is accepted and means append.
    if (index > m_masterEffects.size())
        rurize::CParamException(
            "CEngine::newMasterEffectAtIndex index %u is past the end of the chain (%u effects)",
            unsigned(index), unsigned(m_masterEffects.size()))
            .raise();
    // Worked out before the insertion, since the chain's size changes there. An append passes
    // false to the lock below, an insertion ahead of existing effects passes true.
    const bool atEnd = index == m_masterEffects.size();
    CTransportSuspension suspension(*this);
    saveStates(m_masterEffects);
    IEngineInsertRef made(new CEngineMasterEffect(this, description, index));
    {
        rurize::CAutoMutex hold(m_graphMutex, !atEnd);
        m_masterEffects.insert(m_masterEffects.begin() + index, made);
        // The new effect is already in the vector, so it gets a restoreState call along with the
        // others.
        restoreStates(m_masterEffects);
        computeMixTailTime(false);
        suspension.resume();
    }
    return made;
}

IEngineInsertRef CEngine::newMasterEffectAtChainStart(const ComponentDescription* description)
{
    return newMasterEffectAtIndex(description, 0);
}

IEngineInsertRef CEngine::newMasterEffectAtChainEnd(const ComponentDescription* description)
{
    return newMasterEffectAtIndex(description, std::uint32_t(m_masterEffects.size()));
}

void CEngine::removeMasterEffect(IEngineInsertRef insert)
{
    IEngineEffect* effect = CEngineTrackBase::effectOf(insert);
    // An insert without an effect or a module is ignored here, whereas moveEffectToIndex raises
    // for it.
    if (!effect || !effect->getModule())
        return;
    // Module and chain are fetched before the effect is told its owner is gone and is detached.
    QZModule* module = effect->getModule();
    QZModuleChain* chain = effect->getChain();
    {
        CTransportSuspension suspension(*this);
        saveStates(m_masterEffects);
        effect->ownerIsInvalid();
        // The effect's destruction finds no module to take out any more.
        if (auto* master = dynamic_cast<CEngineEffect*>(effect))
            master->detachFromTrack();
        else if (chain) {
            QZModuleChainRemoveModule(chain, module);
            QZModuleDestroy(module);
        }
        m_masterEffects.erase(
            std::remove(m_masterEffects.begin(), m_masterEffects.end(), insert), m_masterEffects.end());
        // The removed effect has left the vector, so only the remaining ones are restored.
        restoreStates(m_masterEffects);
        suspension.resume();
    }
    computeMixTailTime(false);
}

void CEngine::moveEffectToIndex(IEngineInsertRef insert, std::uint32_t index)
{
    // Unlike insertion, the size itself is refused, because the moved effect is already counted:
    // with 3 effects the valid targets are 0 to 2.
    if (index >= m_masterEffects.size())
        rurize::CParamException(
            "CEngine::moveEffectToIndex given index is greater than num of effects in chain.")
            .raise();
    IEngineEffect* effect = CEngineTrackBase::effectOf(insert);
    if (!effect || !effect->getModule())
        rurize::CParamException("CEngine::moveEffectToIndex given effect has a NULL module.").raise();
    rurize::CAutoMutex hold(m_graphMutex);
    auto found = std::find(m_masterEffects.begin(), m_masterEffects.end(), insert);
    if (found == m_masterEffects.end())
        rurize::CParamException(
            "CEngine::moveEffectToIndex given module is not part of the engine's effect chain.")
            .raise();
    // An effect already in place returns here, before any state is saved or the transport
    // suspended.
    if (std::size_t(found - m_masterEffects.begin()) == index)
        return;
    saveStates(m_masterEffects);
    // The index means the position after the move. Moving A to 2 in A B C leaves B C, then gives B
    // C A. The erase invalidates found, so the insertion starts again from begin().
    m_masterEffects.erase(found);
    m_masterEffects.insert(m_masterEffects.begin() + index, insert);
    {
        CTransportSuspension suspension(*this);
        if (OSStatus status = QZModuleChainMoveModule(effect->getChain(), effect->getModule(), index))
            raiseStatus(status, "QZModuleChainMoveModule failed with %ld", long(status));
        restoreStates(m_masterEffects);
        suspension.resume();
    }
    computeMixTailTime(false);
}

} // namespace loop
