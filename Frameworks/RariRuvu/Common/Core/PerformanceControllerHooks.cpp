#include "PerformanceControllerHooks.h"

#include <Foundation/MainThread.h>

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

// The installed controller, or null; costs no lock while none is installed.
std::shared_ptr<PerformanceControllerProtocol> installedController()
{
    if (!gInstalled.load(std::memory_order_acquire))
        return nullptr;
    return sharedPerformanceController();
}

template <class Question> bool ask(Question question)
{
    const auto controller = installedController();
    return controller && ((*controller).*question)();
}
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
    return ask(&PerformanceControllerProtocol::performanceMonitoringEnabled);
}

bool PerformanceDumpEngineTimes()
{
    return ask(&PerformanceControllerProtocol::dumpEngineTimes);
}

bool PerformanceDumpAFETimes()
{
    return ask(&PerformanceControllerProtocol::dumpAFETimes);
}

bool PerformanceDumpAllEventTimes()
{
    return ask(&PerformanceControllerProtocol::dumpAllEventTimes);
}

bool PerformanceDumpSaveTimes()
{
    return ask(&PerformanceControllerProtocol::dumpSaveTimes);
}

void PerformanceLogItemDouble(const char* key, double value)
{
    if (const auto controller = installedController(); controller && key)
        controller->logItemKey(QString::fromUtf8(key), value);
}

void PerformanceLogItemValue(const char* key, const char* value)
{
    if (const auto controller = installedController(); controller && key)
        controller->logItemKeyValue(QString::fromUtf8(key), QString::fromUtf8(value ? value : ""));
}

void PerformanceLogItemSInt64(const char* key, std::int64_t value)
{
    if (const auto controller = installedController(); controller && key)
        controller->logItemKeySInt64Value(QString::fromUtf8(key), value);
}

void PerformanceTimeEvent(const char* description)
{
    const auto controller = installedController();
    if (!controller)
        return;
    const QString text = description ? QString::fromUtf8(description) : QString();
    if (Foundation::isMainThread()) {
        controller->timeEvent(text);
        return;
    }
    // The timing's state lives on the main thread; the caller does not wait for it.
    Foundation::runOnMainThread([controller, text] { controller->timeEvent(text); }, false);
}
