/*
 * Keeps one process-wide maker function, replaced by each later install, and calls it anew for
 * every controller requested.
 */
#include "KQUIControllerProtocol.h"

namespace
{
KQUIControllerMaker& installedMaker()
{
    static KQUIControllerMaker maker;
    return maker;
}
} // namespace

void InstallKQUIControllerMaker(KQUIControllerMaker maker)
{
    installedMaker() = std::move(maker);
}

std::shared_ptr<KQUIControllerProtocol> KQMakeUIController()
{
    const auto& maker = installedMaker();
    return maker ? maker() : nullptr;
}
