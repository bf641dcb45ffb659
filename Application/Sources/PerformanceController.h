#pragma once
// PerformanceController: the developer's performance tools. It holds the monitoring switch (the
// user default "PERFORMANCE_MONITORING", read once when the controller is made), six dump
// switches that tell other parts whether to log their timings, and logs through the "General"
// instrument of the measurement context. It times user actions by watching the screen draw,
// times scrolling with a held scroller press, records memory use, runs the benchmarks and prints
// statistics and a timeline of the current document. The program makes one at start-up and
// installs it for the lower layers (InstallPerformanceController).
//
// Main thread, except the dump accessors and the logging, which any thread but the render
// thread may call.

#include <PerformanceControllerHooks.h>

#include <AppKit/Responder.h>
#include <Foundation/Object.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class LoopModel;
class PMRInstrument;
class QAction;
class QMainWindow;

class PerformanceController : public Foundation::Object,
                              public PerformanceControllerProtocol,
                              public AppKit::Responder
{
public:
    // Reads "PERFORMANCE_MONITORING"; when it is on, configures the measurement context to tee
    // every instrument to its XML log and the console.
    static std::shared_ptr<PerformanceController> create();
    ~PerformanceController() override;

    // Moves the Performance menu of the form "Performance" into the main menu (loading the form
    // on first use). Nothing in the program calls it.
    void installPerformanceMenu();
    QAction* performanceMenuItem() const { return m_performanceMenuItem; }

    // The "General" instrument.
    PMRInstrument* PMRinstrument() const;

    // PerformanceControllerProtocol.
    bool performanceMonitoringEnabled() const override { return m_monitoring; }
    bool dumpAFETimes() const override
    {
        return m_monitoring && m_dumpAFETimes.load(std::memory_order_relaxed);
    }
    bool dumpAllEventTimes() const override
    {
        return m_monitoring && m_dumpAllEventTimes.load(std::memory_order_relaxed);
    }
    bool dumpEngineTimes() const override
    {
        return m_monitoring && m_dumpEngineTimes.load(std::memory_order_relaxed);
    }
    bool dumpPlaybackTimes() const override
    {
        return m_monitoring && m_dumpPlaybackTimes.load(std::memory_order_relaxed);
    }
    bool dumpPeaksManagerTimes() const override
    {
        return m_monitoring && m_dumpPeaksManagerTimes.load(std::memory_order_relaxed);
    }
    bool dumpSaveTimes() const override
    {
        return m_monitoring && m_dumpSaveTimes.load(std::memory_order_relaxed);
    }
    void logItemKey(const QString& key, double doubleValue) override;
    void logItemKeyValue(const QString& key, const QString& value) override;
    void logItemKeySInt64Value(const QString& key, std::int64_t value) override;
    void timeEvent(const QString& description) override;

    // The six toggles show their accessor's answer; the other actions of the menu are enabled;
    // anything else is not.
    bool validateMenuItem(const AppKit::MenuItem& item) override;

    // Menu actions (sender ignored).
    void performance_toggleDumpAFETimes(void* sender);
    void performance_toggleDumpAllEventTimes(void* sender);
    void performance_toggleDumpEngineTimes(void* sender);
    void performance_toggleDumpPlaybackTimes(void* sender);
    void performance_toggleDumpPeaksManagerTimes(void* sender);
    void performance_toggleDumpSaveTimes(void* sender);
    void performance_timeAnActivity(void* sender);
    void performance_horizontalScroll(void* sender);
    void performance_verticalScroll(void* sender);
    void performance_recordRAMUsage(void* sender);
    void performance_runPerformanceTests(void* sender);
    void printDocumentInfo(void* sender);
    void printTimelineXML(void* sender);

    // The activity timing: 0 idle, 1 waiting for a quiet screen before the signal, 2 waiting for
    // the user's action, 3 timing.
    int watcherState() const { return m_watcherState; }

    // The console lines of printDocumentInfo and the text of printTimelineXML for a model.
    static QStringList documentInfoLines(LoopModel& model, const QString& documentPath);
    static QString timelineXML(LoopModel& model);

    // Posts a press (mouseDown) or a release at the increment arrow of the current document's
    // horizontal or vertical timeline scroller; NO and nothing posted without a scroller.
    bool simulateMouseClickScroller(bool horizontal, bool mouseDown);

    PerformanceController();

private:
    void setCurrentEventDescription(const QString& description);
    void drawingWatcherBeginWatchingNow();
    void drawingWatcherBeginWatching();
    void drawingWatcherFirstDrawing();
    void drawingWatcherNoMoreDrawing();
    void scroll(bool horizontal);
    void log(const QString& line) const;

    QAction* m_performanceMenuItem = nullptr;
    std::unique_ptr<QMainWindow> m_menuForm;
    // Toggled on the main thread, read by the engine's threads too.
    std::atomic<bool> m_dumpAFETimes { true };
    std::atomic<bool> m_dumpAllEventTimes { true };
    std::atomic<bool> m_dumpEngineTimes { true };
    std::atomic<bool> m_dumpPlaybackTimes { true };
    std::atomic<bool> m_dumpPeaksManagerTimes { true };
    std::atomic<bool> m_dumpSaveTimes { true };
    bool m_monitoring = false;
    QString m_eventDescription;
    int m_watcherState = 0;
    double m_watcherStartTime = 0.0;
    bool m_simulatingClick = false;
    bool m_clickHorizontal = false;
    bool m_observing = false;
    mutable std::mutex m_logLock; // one instrument is not safe for concurrent calls
};
