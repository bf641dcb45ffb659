/*
 * Fires an action after an interval, once or repeatedly, through a QTimer on the thread that
 * schedules it. While scheduled, the timer holds a strong reference to itself, so callers need not
 * keep one. invalidate breaks that cycle, stops the QTimer and is final; a one-shot timer
 * invalidates itself after its action. The mutex guards the QTimer pointer and the self reference,
 * and is not held while the action runs.
 */
#include <Foundation/Timer.h>

#include <Foundation/Exception.h>

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace Foundation
{

struct Timer::Impl {
    std::mutex mutex;
    QPointer<QTimer> qtimer;
    std::shared_ptr<Timer> selfWhileScheduled; // what the run loop's retain is in Cocoa
    // Atomic because fire and isValid read it without the mutex.
    std::atomic<bool> valid { true };
};

Timer::Timer(double intervalSeconds, Action action, QVariant userInfo, bool repeats)
    : m_impl(std::make_shared<Impl>())
    , m_interval(intervalSeconds)
    , m_action(std::move(action))
    , m_userInfo(std::move(userInfo))
    , m_repeats(repeats)
{
}

Timer::~Timer()
{
    invalidate();
}

std::shared_ptr<Timer> Timer::timerWithTimeInterval(
    double intervalSeconds, Action action, QVariant userInfo, bool repeats)
{
    return std::make_shared<Timer>(intervalSeconds, std::move(action), std::move(userInfo), repeats);
}

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(
    double intervalSeconds, Action action, QVariant userInfo, bool repeats)
{
    auto timer = timerWithTimeInterval(intervalSeconds, std::move(action), std::move(userInfo), repeats);
    timer->schedule();
    return timer;
}

void Timer::schedule()
{
    std::lock_guard lock(m_impl->mutex);
    // Scheduling twice has no further effect, and an invalidated timer cannot be started again.
    if (!m_impl->valid || m_impl->qtimer)
        return;
    auto* qtimer = new QTimer;
    qtimer->setTimerType(Qt::PreciseTimer);
    // Non-positive intervals fire as soon as possible, as a 0.1 ms timer does.
    const double ms = std::isfinite(m_interval) ? std::max(m_interval * 1000.0, 0.0) : 0.0;
    // The interval is an int in milliseconds: 0.25 s gives 250, and anything above 2147483647
    // (about 24.8 days) is capped, since the cast would overflow.
    qtimer->setInterval(static_cast<int>(std::min(ms, 2147483647.0)));
    // Throws unless a shared_ptr owns this timer. The connection holds it weakly, leaving
    // selfWhileScheduled as the only reference that scheduling adds.
    std::weak_ptr<Timer> weakSelf = std::static_pointer_cast<Timer>(shared_from_this());
    QObject::connect(qtimer, &QTimer::timeout, qtimer, [weakSelf] {
        // The event loop's edge: what the action throws is reported here.
        if (auto self = weakSelf.lock())
            performAtEventEdge("timer", [&self] { self->fire(); });
    });
    m_impl->qtimer = qtimer;
    m_impl->selfWhileScheduled = std::static_pointer_cast<Timer>(shared_from_this());
    qtimer->start();
}

void Timer::fire()
{
    if (!m_impl->valid)
        return;
    // Keep this timer alive through its action, which may drop the last outside reference.
    std::shared_ptr<Timer> keep;
    {
        std::lock_guard lock(m_impl->mutex);
        // Null when fire is called by hand on a timer that was not scheduled; the caller's own
        // reference must then last.
        keep = m_impl->selfWhileScheduled;
    }
    if (m_action) {
        try {
            m_action(*this);
        } catch (...) {
            // A one-shot timer whose action failed has still fired.
            if (!m_repeats)
                invalidate();
            throw;
        }
    }
    if (!m_repeats)
        invalidate();
}

void Timer::invalidate()
{
    // Declared outside the locked block so that the reference is dropped after the mutex is
    // released. If it is the last one, the destructor runs invalidate again, which takes the same
    // mutex.
    std::shared_ptr<Timer> release;
    QPointer<QTimer> qtimer;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->valid = false;
        qtimer = m_impl->qtimer;
        m_impl->qtimer = nullptr;
        release = std::move(m_impl->selfWhileScheduled);
    }
    if (qtimer) {
        // A QTimer may be stopped only from its own thread. It is deleted later rather than at
        // once because this may run inside its timeout signal.
        if (qtimer->thread() == QThread::currentThread()) {
            qtimer->stop();
            qtimer->deleteLater();
        } else {
            QMetaObject::invokeMethod(
                qtimer,
                [qtimer] {
                    // The QTimer may have been destroyed while the call was queued; the QPointer
                    // is then null.
                    if (qtimer) {
                        qtimer->stop();
                        qtimer->deleteLater();
                    }
                },
                Qt::QueuedConnection);
        }
    }
}

bool Timer::isValid() const
{
    return m_impl->valid;
}

const QString DefaultRunLoopMode = QStringLiteral("kCFRunLoopDefaultMode");
const QString RunLoopCommonModes = QStringLiteral("kCFRunLoopCommonModes");

RunLoop& RunLoop::currentRunLoop()
{
    thread_local RunLoop loop;
    return loop;
}

// The mode is ignored, and the timer runs on the thread that calls this, whichever RunLoop object
// it is called on.
void RunLoop::addTimer(const TimerRef& timer, const QString&)
{
    if (timer)
        timer->schedule();
}

} // namespace Foundation
