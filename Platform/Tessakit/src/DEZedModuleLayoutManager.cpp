/*
 * Remembers which view module was placed under each identifier and brings it to the front on
 * request. The entries are weak, so placing a module does not keep it alive.
 */
#include <Tessakit/DEZedModuleLayoutManager.h>

#include <Tessakit/DEZedViewModule.h>

DEZedModuleLayoutManager& DEZedModuleLayoutManager::sharedInstance()
{
    static DEZedModuleLayoutManager manager;
    return manager;
}

void DEZedModuleLayoutManager::placeViewModule(
    const QString& identifier, const std::shared_ptr<DEZedViewModule>& module)
{
    if (module)
        m_placed[identifier] = module;
    else
        m_placed.erase(identifier);
}

bool DEZedModuleLayoutManager::exposeViewModule(const QString& identifier)
{
    const auto found = m_placed.find(identifier);
    // A module destroyed since it was placed counts as not found.
    const std::shared_ptr<DEZedViewModule> module = found == m_placed.end() ? nullptr : found->second.lock();
    if (!module)
        return false;
    module->orderFront();
    return true;
}
