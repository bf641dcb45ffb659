/*
 * Times the actions of timers made on a thread and reports which ran late or too long.
 * timerWithTimeInterval hands out a timer whose callback leads to vizuZozirProc, which looks the
 * timer up in m_entries, runs the stored action and appends a record of start, end and lateness.
 * Instances live in a mutex-guarded registry keyed by thread. Interception must be on before a
 * timer is made, because the factory checks the flag only then. On the termination notification an
 * instance prints its results and leaves the registry.
 */
#include "VizuZozir.h"

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <Foundation/NotificationCenter.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <pthread.h>

namespace
{

// The mutex guards the map. A slot stays until applicationWillTerminate erases it, even when its
// thread has already ended.
struct Registry {
    std::mutex mutex;
    // Ordered by thread; the registry owns the only reference to each instance.
    std::map<pthread_t, std::shared_ptr<VizuZozir>> byThread;
};

Registry& registry()
{
    static Registry* r = new Registry; // outlives every instance, whatever the exit order
    return *r;
}

timeval now()
{
    timeval t {};
    ::gettimeofday(&t, nullptr);
    return t;
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000000.0;
}

} // namespace

std::shared_ptr<VizuZozir> VizuZozir::timerForCurrentThread()
{
    std::lock_guard lock(registry().mutex);
    // A thread seen for the first time gets an empty slot here, which the next step fills in
    // place. The constructor therefore runs with the mutex held and must not call back into the
    // registry, since std::mutex is not recursive.
    auto& slot = registry().byThread[::pthread_self()];
    if (!slot)
        slot = std::make_shared<VizuZozir>(Token {});
    return slot;
}

VizuZozir::VizuZozir(Token)
{
    // The callback holds a raw this, so the destructor has to remove the observer, under the same
    // pointer, before the instance is gone.
    Foundation::NotificationCenter::defaultCenter().addObserver(this,
        AppKit::NSApplicationWillTerminateNotification, nullptr,
        [this](const Foundation::Notification&) { applicationWillTerminate(); });
}

VizuZozir::~VizuZozir()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

Foundation::TimerRef VizuZozir::timerWithTimeInterval(double seconds,
    const std::shared_ptr<Foundation::Object>& target, const QString& selector, Action action,
    QVariant userInfo, bool repeats)
{
    auto z = timerForCurrentThread();
    if (!z->interceptingNSTimer())
        return Foundation::Timer::timerWithTimeInterval(
            seconds, std::move(action), std::move(userInfo), repeats);
    // The timer can outlive the instance, which applicationWillTerminate releases. A strong
    // capture would keep the instance alive; with the weak one, a firing after that finds nothing
    // and the action is not run.
    std::weak_ptr<VizuZozir> weak = z;
    auto timer = Foundation::Timer::timerWithTimeInterval(
        seconds,
        [weak](Foundation::Timer& t) {
            if (auto self = weak.lock())
                self->vizuZozirProc(t);
        },
        userInfo, repeats);
    // The real action goes into the entry, since the timer itself holds just the lambda. userInfo
    // was copied into the timer above, so this last use may move it.
    z->addTimer(timer, seconds, target, selector, std::move(action), std::move(userInfo));
    return timer;
}

Foundation::TimerRef VizuZozir::scheduledTimerWithTimeInterval(double seconds,
    const std::shared_ptr<Foundation::Object>& target, const QString& selector, Action action,
    QVariant userInfo, bool repeats)
{
    auto timer
        = timerWithTimeInterval(seconds, target, selector, std::move(action), std::move(userInfo), repeats);
    timer->schedule();
    return timer;
}

bool VizuZozir::interceptingNSTimerForAnyThread()
{
    std::lock_guard lock(registry().mutex);
    return !registry().byThread.empty() && registry().byThread.begin()->second->interceptingNSTimer();
}

void VizuZozir::addTimer(const Foundation::TimerRef& timer, double interval,
    const std::shared_ptr<Foundation::Object>& target, const QString& selector, Action action,
    QVariant userInfo)
{
    // Entries are keyed by timer, so matching on target and selector takes a linear search.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.targetIdentity == target.get() && it->second.selector == selector) {
            // The same work on a new timer: the entry moves to it and keeps its records.
            Entry entry = std::move(it->second);
            m_entries.erase(it);
            // Restarts the lateness clock, so that the pause between the old timer and the new one
            // is not counted as a late call.
            entry.lastFire = now();
            entry.action = std::move(action);
            entry.userInfo = std::move(userInfo);
            entry.interval = interval;
            m_entries[timer.get()] = std::move(entry);
            return;
        }
    }
    Entry entry;
    entry.interval = interval;
    entry.target = target;
    // The address is only compared, never dereferenced, so the search above need not lock the weak
    // pointer.
    entry.targetIdentity = target.get();
    entry.selector = selector;
    entry.action = std::move(action);
    entry.userInfo = std::move(userInfo);
    entry.lastFire = now();
    // Assignment replaces any stale entry left under this key, as when a new timer gets the
    // address of a freed one.
    m_entries[timer.get()] = std::move(entry);
}

void VizuZozir::vizuZozirProc(Foundation::Timer& timer)
{
    auto it = m_entries.find(&timer);
    if (it == m_entries.end())
        return;
    const timeval start = now();
    // The strong reference lasts to the end of this method, so the target cannot be destroyed
    // while its action runs.
    auto target = it->second.target.lock();
    if (!target || !it->second.action) {
        removeTimerProc(&timer);
        return;
    }
    Action action = it->second.action; // the entry may go while the action runs
    action(timer);
    // The action may have removed this entry or moved it to another timer through addTimer, which
    // would leave the old iterator dangling. If the entry is gone from this key, the call goes
    // unrecorded.
    it = m_entries.find(&timer);
    if (it == m_entries.end())
        return;
    const timeval end = now();
    Entry& e = it->second;
    // With lastFire at 10.0 s and an interval of 0.5 s the call was due at 10.5, so a start at
    // 10.7 gives 0.2. An early start gives a negative error.
    const double error = seconds(start)
        - (static_cast<double>(e.lastFire.tv_sec) + e.interval
            + static_cast<double>(e.lastFire.tv_usec) / 1000000.0);
    e.records.push_back({ start, end, error });
    e.lastFire = now();
}

void VizuZozir::removeTimerProc(const Foundation::Timer* timer)
{
    m_entries.erase(timer);
}

void VizuZozir::clearStats()
{
    for (auto& [timer, e] : m_entries)
        e.records.clear();
}

std::vector<VizuZozir::CallRecord> VizuZozir::recordsForTimer(const Foundation::Timer* timer) const
{
    auto it = m_entries.find(timer);
    return it == m_entries.end() ? std::vector<CallRecord>() : it->second.records;
}

QString VizuZozir::dumpResults(bool showPanel)
{
    QString out;
    QString summary;
    out += QString::asprintf("--Dumping Results for VizuZozir = %lx\n",
        static_cast<unsigned long>(reinterpret_cast<quintptr>(this)));
    int totalMissed = 0, totalTooLong = 0;
    for (const auto& [timer, e] : m_entries) {
        const QByteArray name = e.selector.toUtf8();
        out += QString::asprintf("* Selector = %s\tinterval = %.5f secs.\t(every %.1f/60 seconds)\n",
            name.constData(), e.interval, e.interval * 60.0);
        int missed = 0, tooLong = 0;
        unsigned number = 0;
        for (const auto& r : e.records) {
            ++number;
            // The microsecond difference may be negative and still adds up: from 10 s 900000 to 11
            // s 100000 is 1 - 0.8 = 0.2 s.
            const double duration = static_cast<double>(r.end.tv_sec - r.start.tv_sec)
                + static_cast<double>(r.end.tv_usec - r.start.tv_usec) / 1000000.0;
            // Missed means late by more than a whole interval: at 0.5 s, an error of 0.7 counts
            // and one of 0.3 does not.
            const bool isMissed = r.error > e.interval;
            const bool isTooLong = duration > e.interval;
            missed += isMissed;
            tooLong += isTooLong;
            // Short calls that were not missed get no line but still advance number, so the
            // printed numbers can have gaps.
            if (duration >= 0.0005 || isMissed) {
                out += QString::asprintf("\t#%u.\tduration = %.5f secs.\terror = ", number, duration);
                out += std::fabs(r.error) < 0.0005 ? QStringLiteral("--")
                                                   : QString::asprintf("%.5f secs.", r.error);
                out += QString::asprintf("\t%s\t%s\n", isMissed ? "MISSED" : "", isTooLong ? "TOO LONG" : "");
            }
        }
        totalMissed += missed;
        totalTooLong += tooLong;
        if (showPanel) {
            const double count = static_cast<double>(e.records.size());
            summary += QString::asprintf("%s : every %.1f/60 sec.\n\t# missed = %d\t# too long = %d\n",
                name.constData(), e.interval * 60.0, missed, tooLong);
            summary += QString::asprintf("\tmissed = %.2f pct.\ttoo long = %.2f pct.\n",
                missed / count * 100.0, tooLong / count * 100.0);
        }
    }
    if (!m_entries.empty())
        out += QString::asprintf(
            "\n RESULTS: %d were called too late, %d selectors ran too long\n", totalMissed, totalTooLong);
    out += QString::asprintf("--Done dumping Results for VizuZozir = %lx\n",
        static_cast<unsigned long>(reinterpret_cast<quintptr>(this)));
    const QByteArray bytes = out.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    if (showPanel) {
        AppKit::Alert alert;
        alert.setMessageText(QStringLiteral("NSTimer performance results"));
        alert.setInformativeText(summary);
        alert.runModal();
    }
    return out;
}

void VizuZozir::applicationWillTerminate()
{
    dumpResults(false);
    // Drop the registry's reference last: it may be the one keeping this instance alive.
    std::shared_ptr<VizuZozir> last;
    // Declared after last, the lock is released first on return. The destructor can then run
    // without the mutex held, and nothing may touch a member after this block.
    std::lock_guard lock(registry().mutex);
    for (auto it = registry().byThread.begin(); it != registry().byThread.end(); ++it) {
        if (it->second.get() == this) {
            last = std::move(it->second);
            registry().byThread.erase(it);
            break;
        }
    }
}
