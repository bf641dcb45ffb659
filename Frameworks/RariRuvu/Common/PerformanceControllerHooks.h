#pragma once
// The performance controller as lower layers reach it: the playback framework implements
// PerformanceControllerProtocol and installs it at start-up. With nothing installed every
// question answers false and nothing is logged. Main thread, except the plain hooks, which the
// engine calls from its control threads (never from the render thread).

#include <QString>

#include <memory>

class PerformanceControllerProtocol
{
public:
    virtual ~PerformanceControllerProtocol() = default;

    virtual bool performanceMonitoringEnabled() const = 0;
    // Each false while monitoring is disabled.
    virtual bool dumpEngineTimes() const = 0;
    virtual bool dumpPeaksManagerTimes() const = 0;
    // Logs whether or not monitoring is enabled: callers ask first.
    virtual void logItemKey(const QString& key, double doubleValue) = 0;
};

// Null uninstalls.
void InstallPerformanceController(std::shared_ptr<PerformanceControllerProtocol> controller);
// The installed controller, or null.
std::shared_ptr<PerformanceControllerProtocol> sharedPerformanceController();

// The plain hooks of core code (the playback engine's timings among them). With no controller
// installed they answer false and log nothing without a lock or an allocation.
bool PerformanceMonitoringEnabled();
bool PerformanceDumpEngineTimes();
void PerformanceLogItemDouble(const char* key, double value);
