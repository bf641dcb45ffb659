#pragma once
// A timer on the event loop of the thread that schedules it (the main thread or a
// Foundation::Thread). A scheduled timer keeps itself alive until it is invalidated; a
// non-repeating timer invalidates itself after it fired.
//
// Run-loop modes: a scheduled timer fires in every loop the thread runs, nested ones included
// (mouse tracking, modal panels, menus), so every mode is a common mode here. RunLoop keeps the
// calls that name the modes a timer is meant for.

#include <Foundation/Object.h>

#include <QVariant>

#include <functional>
#include <memory>

class QTimer;

namespace Foundation
{

class Timer : public Object
{
public:
    using Action = std::function<void(Timer&)>;

    // A timer that is not yet scheduled; schedule() puts it on the current thread's loop.
    static std::shared_ptr<Timer> timerWithTimeInterval(
        double intervalSeconds, Action action, QVariant userInfo, bool repeats);
    // A timer scheduled on the current thread's event loop.
    static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(
        double intervalSeconds, Action action, QVariant userInfo, bool repeats);

    ~Timer() override;

    // Call on the thread whose event loop shall fire the timer. Does nothing once invalidated.
    void schedule();
    // Calls the action now, on the caller's thread; a non-repeating timer is then invalidated.
    void fire();
    // Stops the timer for good; callable from any thread.
    void invalidate();
    bool isValid() const;

    double timeInterval() const { return m_interval; }
    const QVariant& userInfo() const { return m_userInfo; }
    bool repeats() const { return m_repeats; }

    Timer(double intervalSeconds, Action action, QVariant userInfo, bool repeats);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
    double m_interval;
    Action m_action;
    QVariant m_userInfo;
    bool m_repeats;
};

using TimerRef = std::shared_ptr<Timer>;

extern const QString DefaultRunLoopMode;
extern const QString RunLoopCommonModes;

class RunLoop
{
public:
    // The loop of the calling thread.
    static RunLoop& currentRunLoop();
    // Schedules the timer on this thread's loop; adding it again, for any mode, changes nothing.
    void addTimer(const TimerRef& timer, const QString& mode);
};

} // namespace Foundation
