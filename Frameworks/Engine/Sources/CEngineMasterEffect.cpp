/*
 * Places an effect in the pre-level chain of the engine's mixer and puts it back there after a
 * detach. The base class creates the module, while this class finds the chain and inserts the
 * module itself, both at construction and in attachToEngine.
 */
#include "CEngineMasterEffect.h"

#include "AudioFileUtilities.h"
#include "CEngine.h"
#include "CException.h"
#include "MixerAPI.h"

namespace loop
{

CEngineMasterEffect::CEngineMasterEffect(
    CEngine* engine, const ComponentDescription* description, std::uint32_t index)
    : CEngineEffect(description)
    , m_engine(engine)
{
    // The engine is checked before its mixer is asked for the chain.
    if (!m_engine)
        rurize::raiseNullPointer("m_engine");
    if (!m_module)
        rurize::raiseNullPointer("m_insertModule");
    if (OSStatus status = QZMixerGetPreLevelInserts(m_engine->getMixer(), &m_chain))
        raiseStatus(status, "QZMixerGetPreLevelInserts failed with %ld", long(status));
    if (OSStatus status = QZModuleChainAddModuleAtIndex(m_chain, m_module, index))
        raiseStatus(status, "QZModuleChainAddModuleAtIndex failed with %ld", long(status));
    resetPrivateProperty();
}

CEngineMasterEffect::~CEngineMasterEffect() noexcept(false)
{
    // The engine's list held a reference, so an engine still set here no longer lists this
    // effect; the effect's destruction takes the module out of the chain.
    m_engine = nullptr;
}

IEngine* CEngineMasterEffect::engine() const
{
    return m_engine;
}

void CEngineMasterEffect::ownerIsInvalid()
{
    m_engine = nullptr;
}

void CEngineMasterEffect::attachToEngine(IEngine* engine, std::uint32_t index)
{
    auto* owning = dynamic_cast<CEngine*>(engine);
    // The cast also gives null for a null engine. An effect that is still attached returns here,
    // so no second module is made.
    if (!owning || !m_detached)
        return;
    m_engine = owning;
    m_detached = false;
    // Passing false leaves the module unplaced, since the mixer's chain is fetched only
    // afterwards.
    createModule(index, false);
    m_chain = nullptr;
    QZMixerGetPreLevelInserts(m_engine->getMixer(), &m_chain);
    if (OSStatus status = QZModuleChainAddModuleAtIndex(m_chain, m_module, index))
        raiseStatus(status, "QZModuleChainAddModuleAtIndex failed with %ld", long(status));
    // The saved state goes into the newly made module, so this must follow createModule.
    restoreState();
    resetPrivateProperty();
    setOfflineRender(m_offlineRender);
}

} // namespace loop
