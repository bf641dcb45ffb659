#pragma once
// The performance controller as lower layers reach it: the program implements
// PerformanceControllerProtocol and installs it at start-up. With nothing installed every
// question answers false and nothing is logged. Main thread, except the plain hooks, which the
// engine calls from its control threads (never from the render thread).

#include <QString>

#include <cstdint>
#include <memory>

class PerformanceControllerProtocol
{
public:
    virtual ~PerformanceControllerProtocol() = default;

    // Read once, when the controller is made; any thread.
    virtual bool performanceMonitoringEnabled() const = 0;
    // The dump switches, any thread; each false while monitoring is disabled.
    virtual bool dumpEngineTimes() const = 0;
    virtual bool dumpPeaksManagerTimes() const = 0;
    virtual bool dumpPlaybackTimes() const { return false; }
    virtual bool dumpAFETimes() const { return false; }
    virtual bool dumpAllEventTimes() const { return false; }
    virtual bool dumpSaveTimes() const { return false; }
    // Log whether or not monitoring is enabled: callers ask first. Any thread but the render
    // thread.
    virtual void logItemKey(const QString& key, double doubleValue) = 0;
    virtual void logItemKeyValue(const QString& /*key*/, const QString& /*value*/) { }
    virtual void logItemKeySInt64Value(const QString& /*key*/, std::int64_t /*value*/) { }
    // Times the drawing the described event causes, from now until the screen is quiet; nothing
    // while monitoring is off or a timing runs. Main thread.
    virtual void timeEvent(const QString& /*description*/) { }
};

// Null uninstalls.
void InstallPerformanceController(std::shared_ptr<PerformanceControllerProtocol> controller);
// The installed controller, or null.
std::shared_ptr<PerformanceControllerProtocol> sharedPerformanceController();

// The plain hooks of core code (the playback engine's timings among them). Byte strings are
// UTF-8. With no controller installed they answer false and do nothing, without a lock or an
// allocation.
bool PerformanceMonitoringEnabled();
bool PerformanceDumpEngineTimes();
bool PerformanceDumpAFETimes();
bool PerformanceDumpAllEventTimes();
bool PerformanceDumpSaveTimes();
void PerformanceLogItemDouble(const char* key, double value);
void PerformanceLogItemValue(const char* key, const char* value);
void PerformanceLogItemSInt64(const char* key, std::int64_t value);
// From any thread but the render thread; the timing itself starts on the main thread.
void PerformanceTimeEvent(const char* description);
