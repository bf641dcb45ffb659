/*
 * Keeps one process-wide services pointer under a mutex and hands out shared copies, so a caller's
 * object outlives a later install.
 */
#include "ILoopFileUtilities.h"

#include <mutex>

namespace loop
{

namespace
{
std::mutex installedMutex;
std::shared_ptr<ILoopFileUtilities> installed;

const std::shared_ptr<ILoopFileUtilities>& nilUtilities()
{
    // The base class itself serves as nil object, through its default answers.
    static const auto nil = std::make_shared<ILoopFileUtilities>();
    return nil;
}
} // namespace

ILoopFileUtilities::~ILoopFileUtilities() = default;

std::shared_ptr<ILoopFileUtilities> ILoopFileUtilities::current()
{
    std::lock_guard lock(installedMutex);
    return installed ? installed : nilUtilities();
}

void ILoopFileUtilities::install(std::shared_ptr<ILoopFileUtilities> utilities)
{
    std::lock_guard lock(installedMutex);
    installed = std::move(utilities);
}

} // namespace loop
