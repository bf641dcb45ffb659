#include "PerformanceControllerHooks.h"

#include <mutex>

namespace
{
// Installed on the main thread, read by the engine's control threads too.
std::mutex gControllerLock;
std::shared_ptr<PerformanceControllerProtocol> gController;
} // namespace

void InstallPerformanceController(std::shared_ptr<PerformanceControllerProtocol> controller)
{
    const std::lock_guard<std::mutex> hold(gControllerLock);
    gController = std::move(controller);
}

std::shared_ptr<PerformanceControllerProtocol> sharedPerformanceController()
{
    const std::lock_guard<std::mutex> hold(gControllerLock);
    return gController;
}

bool PerformanceMonitoringEnabled()
{
    const auto controller = sharedPerformanceController();
    return controller && controller->performanceMonitoringEnabled();
}

bool PerformanceDumpEngineTimes()
{
    const auto controller = sharedPerformanceController();
    return controller && controller->dumpEngineTimes();
}

void PerformanceLogItemDouble(const char* key, double value)
{
    const auto controller = sharedPerformanceController();
    if (controller && key)
        controller->logItemKey(QString::fromUtf8(key), value);
}
