#pragma once
// Timer statistics for finding late or slow periodic work: a drop-in factory for timers that,
// while interception is on for the calling thread, times every call of the timer's action and
// keeps statistics per target and selector. Each thread that asks gets its own VizuZozir; a
// process-wide registry holds the only reference to each.

#include <Foundation/Object.h>
#include <Foundation/Timer.h>

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sys/time.h>
#include <vector>

class VizuZozir : public Foundation::Object
{
    struct Token {
    };

public:
    using Action = Foundation::Timer::Action;

    // The calling thread's instance, made on first request.
    static std::shared_ptr<VizuZozir> timerForCurrentThread();

    // The timer factory. `selector` names the action (statistics are kept per target and
    // selector); the target is not kept alive, and a timer whose target is gone stops being
    // timed. With interception off these are plain Foundation::Timer calls.
    static Foundation::TimerRef timerWithTimeInterval(double seconds,
        const std::shared_ptr<Foundation::Object>& target, const QString& selector, Action action,
        QVariant userInfo, bool repeats);
    static Foundation::TimerRef scheduledTimerWithTimeInterval(double seconds,
        const std::shared_ptr<Foundation::Object>& target, const QString& selector, Action action,
        QVariant userInfo, bool repeats);

    // The first registered instance's flag; false with none.
    static bool interceptingNSTimerForAnyThread();

    explicit VizuZozir(Token);
    ~VizuZozir() override;

    void setInterceptingNSTimer(bool intercepting) { m_interceptingNSTimer = intercepting; }
    bool interceptingNSTimer() const { return m_interceptingNSTimer; }

    // Runs on the timer's thread: calls the entry's action and records the call.
    void vizuZozirProc(Foundation::Timer& timer);
    // Forgets the timer's entry; the timer itself keeps running.
    void removeTimerProc(const Foundation::Timer* timer);
    void clearStats();
    // Prints the statistics to standard output and answers the text printed; with showPanel,
    // also shows a summary in an alert.
    QString dumpResults(bool showPanel);
    // Dumps, then drops this thread's instance from the registry (its last reference).
    void applicationWillTerminate();

    struct CallRecord {
        timeval start;
        timeval end;
        double error; // seconds late: start - (last fire + interval)
    };
    // Records of the entry of a timer (tests and diagnostics); empty when it has none.
    std::vector<CallRecord> recordsForTimer(const Foundation::Timer* timer) const;

private:
    void addTimer(const Foundation::TimerRef& timer, double interval,
        const std::shared_ptr<Foundation::Object>& target, const QString& selector, Action action,
        QVariant userInfo);

    struct Entry {
        double interval = 0;
        std::weak_ptr<Foundation::Object> target;
        const Foundation::Object* targetIdentity = nullptr;
        QString selector;
        Action action;
        QVariant userInfo;
        timeval lastFire {};
        std::vector<CallRecord> records;
    };
    // Keyed by the whole timer pointer (the timers themselves are not kept alive).
    std::map<const Foundation::Timer*, Entry> m_entries;
    bool m_interceptingNSTimer = false;
};
