#pragma once
// DrawingWatcher: tells when the screen starts drawing after an action and when it has stopped.
// While a watch runs, an application-wide event filter hands the painted rectangles of every
// window to screenRefreshed; a thread of the watch's own ends it one quiet period after the last
// counted redraw, or 600 seconds after it started. Both notices are posted on the main thread,
// with the shared watcher as object, and the watch thread waits until they are handled.
//
// What is timed is the program's own painting, not the compositor's presentation of it.

#include <Foundation/Object.h>

#include <QRect>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class QWidget;

extern const QString DrawingWatcherFirstDrawingNotification; // "DrawingWatcherFirstDrawing"
extern const QString DrawingWatcherNoMoreDrawingNotification; // "DrawingWatcherNoMoreDrawing"

// The clock of the watch, in seconds; tests replace it.
class DrawingWatcherClock
{
public:
    virtual ~DrawingWatcherClock() = default;
    virtual double now() = 0;
    // Waits on condition, with lock held, until deadline (seconds of this clock) or a wake-up.
    virtual void waitUntil(
        std::condition_variable& condition, std::unique_lock<std::mutex>& lock, double deadline)
        = 0;
};

class DrawingWatcher : public Foundation::Object
{
public:
    // Lives for the process.
    static DrawingWatcher& sharedDrawingWatcher();

    static constexpr double kEmergencySeconds = 600.0;
    // Redraws this close to the bottom of the display are not counted (the dock's row).
    static constexpr int kBottomMargin = 100;

    // Starts a watch unless one runs; sets the start time in any case. Main thread.
    void startWatching();
    // End time minus start time: the end time is the last counted redraw, roughly.
    double timeSpentDrawing() const;
    // When the last watch ended, on the watch's clock: its last counted redraw, or the
    // emergency ending less one quiet period.
    double endTime() const;
    bool isTiming() const;
    // Now on the watch's clock, in seconds.
    double clockSeconds() const;

    // The screen-refresh callback: rectangles in pixels of the display (origin at the top left
    // of the primary screen). Main thread.
    void screenRefreshed(const std::vector<QRect>& rects);

    // Null restores the steady clock. Only between watches.
    void setClock(std::shared_ptr<DrawingWatcherClock> clock);
    // Wakes the watch thread to look at its clock again (a replaced clock moved).
    void wake();
    // The display size the next watch assumes instead of the primary screen's (tests); an empty
    // size restores the screen's.
    void setDisplaySizeOverride(const QSize& size);

    // The quiet period the user default "PMR Watcher Timeout" gives: 5 s unless it is above 0.
    static double quietPeriodFromDefaults();

    // The event filter that reports painting while a watch runs; installed on the application
    // by startWatching, removed when the watch ends.
    QObject* paintFilter() const;

    DrawingWatcher();
    ~DrawingWatcher() override;

private:
    class PaintFilter;
    void run();
    void notifyOfFirstDrawing();
    void notifyDrawingIsAllDone();
    bool counts(const QRect& rect) const;
    double now() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<DrawingWatcherClock> m_clock;
    bool m_isTiming = false;
    double m_startTime = 0.0;
    double m_endTime = 0.0;
    double m_quietSeconds = 5.0;
    double m_nextQuietFire = 0.0;
    double m_emergencyAt = 0.0;
    QSize m_display;
    QSize m_displayOverride;
    float m_heightThreshold = 0.0f;
    float m_widthThreshold = 0.0f;
    bool m_firstDrawingPending = false;
    bool m_emergency = false;
    std::unique_ptr<PaintFilter> m_filter;
};

// Logs "Printing view stack:", then "<depth> <description>" for the view and each of its
// parents (depth 0 for the view). Main thread.
void printViewStack(const QWidget* view);
