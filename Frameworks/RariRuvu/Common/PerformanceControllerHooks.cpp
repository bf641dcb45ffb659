#include "PerformanceControllerHooks.h"

#include <atomic>
#include <mutex>

namespace
{
// Installed on the main thread, read by the engine's control threads too.
std::mutex gControllerLock;
std::shared_ptr<PerformanceControllerProtocol> gController;
// Read first by the plain hooks: with nothing installed they answer without a lock or an
// allocation.
std::atomic<bool> gInstalled { false };
} // namespace

void InstallPerformanceController(std::shared_ptr<PerformanceControllerProtocol> controller)
{
    const std::lock_guard<std::mutex> hold(gControllerLock);
    gController = std::move(controller);
    gInstalled.store(gController != nullptr, std::memory_order_release);
}

std::shared_ptr<PerformanceControllerProtocol> sharedPerformanceController()
{
    const std::lock_guard<std::mutex> hold(gControllerLock);
    return gController;
}

bool PerformanceMonitoringEnabled()
{
    if (!gInstalled.load(std::memory_order_acquire))
        return false;
    const auto controller = sharedPerformanceController();
    return controller && controller->performanceMonitoringEnabled();
}

bool PerformanceDumpEngineTimes()
{
    if (!gInstalled.load(std::memory_order_acquire))
        return false;
    const auto controller = sharedPerformanceController();
    return controller && controller->dumpEngineTimes();
}

void PerformanceLogItemDouble(const char* key, double value)
{
    if (!gInstalled.load(std::memory_order_acquire))
        return;
    const auto controller = sharedPerformanceController();
    if (controller && key)
        controller->logItemKey(QString::fromUtf8(key), value);
}
