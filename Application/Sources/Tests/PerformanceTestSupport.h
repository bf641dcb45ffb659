#pragma once
// Shared by the performance tools' tests: a clock the test moves, the console lines the tools
// print, and a wait that keeps the main event loop turning.

#include "DrawingWatcher.h"

#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

namespace perftest
{

class ManualClock final : public DrawingWatcherClock
{
public:
    double now() override { return m_seconds.load(); }
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, double) override
    {
        condition.wait_for(lock, std::chrono::milliseconds(2));
    }
    void advance(double seconds)
    {
        m_seconds = m_seconds.load() + seconds;
        DrawingWatcher::sharedDrawingWatcher().wake();
    }

private:
    std::atomic<double> m_seconds { 1000.0 };
};

// Turns the main event loop until done answers yes or ten seconds have passed.
inline bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Turns the main event loop for ms milliseconds.
inline void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Collects what the code under test prints with qInfo and qWarning.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            const std::lock_guard hold(instance()->m_lock);
            instance()->m_lines << text;
        });
    }
    ~ConsoleCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList lines() const
    {
        const std::lock_guard hold(m_lock);
        return m_lines;
    }
    bool contains(const QString& line) const { return lines().contains(line); }

private:
    static ConsoleCapture*& instance()
    {
        static ConsoleCapture* current = nullptr;
        return current;
    }
    mutable std::mutex m_lock;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Installs a manual clock and a 1000 x 800 display for the watcher and records its notices
// ("first", "done") in order; ends a watch left running and restores both after.
struct WatcherSetUp {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QStringList notices;
    WatcherSetUp()
    {
        auto& watcher = DrawingWatcher::sharedDrawingWatcher();
        watcher.setClock(clock);
        watcher.setDisplaySizeOverride(QSize(1000, 800));
        auto& center = Foundation::NotificationCenter::defaultCenter();
        center.addObserver(this, DrawingWatcherFirstDrawingNotification, &watcher,
            [this](const Foundation::Notification&) { notices << QStringLiteral("first"); });
        center.addObserver(this, DrawingWatcherNoMoreDrawingNotification, &watcher,
            [this](const Foundation::Notification&) { notices << QStringLiteral("done"); });
    }
    ~WatcherSetUp()
    {
        auto& watcher = DrawingWatcher::sharedDrawingWatcher();
        if (watcher.isTiming()) {
            const auto done = notices.count(QStringLiteral("done"));
            clock->advance(DrawingWatcher::kEmergencySeconds + 1);
            waitFor([&] { return notices.count(QStringLiteral("done")) > done; });
        }
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        watcher.setClock(nullptr);
        watcher.setDisplaySizeOverride({});
    }
    // Moves the clock past the quiet period and waits for the end notice.
    bool endWatch(double seconds = 5.1)
    {
        const auto done = notices.count(QStringLiteral("done"));
        clock->advance(seconds);
        return waitFor([&] { return notices.count(QStringLiteral("done")) > done; });
    }
};

} // namespace perftest
