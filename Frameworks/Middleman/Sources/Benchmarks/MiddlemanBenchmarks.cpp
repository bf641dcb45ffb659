// The middleman's two latencies, each against a bare baseline measured in the same run:
// - a synchronous post's round trip against a two-thread condition-variable round trip;
// - the tick's lateness (p99 over 400 ticks) against a bare repeating timer of the same period on
//   an idle thread of the same priority.

#include "Configuration.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"
#include "MiddlemanCallRecorder.h"
#include "MiddlemanThread.h"
#include "MiddlemanTimer.h"

#include <CNSExceptionBridge.h>
#include <IEngine.h>
#include <LoopModel.h>
#include <LoopPattern.h>

#include <Foundation/Thread.h>
#include <Foundation/Timer.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "middleman-benchmarks";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
}

// A bare round trip: the caller wakes a waiting thread and waits for its answer.
class PingPong
{
public:
    PingPong()
        : m_thread([this] { serve(); })
    {
    }
    ~PingPong()
    {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void roundTrip()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_asked;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_answered == m_asked; });
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_answered != m_asked; });
            if (m_quit)
                return;
            m_answered = m_asked;
            m_changed.notify_all();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_asked = 0, m_answered = 0;
    bool m_quit = false;
    std::thread m_thread;
};

void BM_SynchronousPostRoundTrip(benchmark::State& state)
{
    ensureApplication();
    auto middleMan = MiddleMan::create();
    PingPong bare;
    double postSeconds = 0, bareSeconds = 0;
    constexpr int kBatch = 32;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            middleMan->postSequencerStart();
        postSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            bare.roundTrip();
        bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double posts = double(state.iterations()) * kBatch;
    state.counters["post_us"] = postSeconds / posts * 1e6;
    state.counters["bare_us"] = bareSeconds / posts * 1e6;
    state.counters["ratio_to_bare"] = postSeconds / bareSeconds;
}
BENCHMARK(BM_SynchronousPostRoundTrip)->UseRealTime()->MinTime(2.0);

// How late each firing came after the one before it: its interval beyond the period. (Against
// the first firing's schedule a timer's slow drift would add up and hide the jitter.)
std::vector<double> latenesses(const std::vector<Clock::time_point>& times, double period)
{
    std::vector<double> late;
    for (std::size_t i = 1; i < times.size(); ++i)
        late.push_back(
            std::max(0.0, std::chrono::duration<double>(times[i] - times[i - 1]).count() - period));
    return late;
}

double percentile99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

double meanPeriod(const std::vector<Clock::time_point>& times)
{
    return times.size() < 2
        ? 0.0
        : std::chrono::duration<double>(times.back() - times.front()).count() / double(times.size() - 1);
}

// An engine whose playhead stands below a tenth of a beat: each tick sends MIDI clock and stops.
// The master gain the builder sets when it binds a model.
class StillParameter : public loop::IEngineParameter
{
public:
    void setCurrentValue(float) override { }
    float getCurrentValue() override { return 0.0f; }
    float getCurrentValueFromAudioUnit() override { return 0.0f; }
    void touch(bool) override { }
    bool isTouched() override { return false; }
    void resetTouchState() override { }
    void postValueAtTime(float, double) override { }
    void postRamp(float, double, float, double) override { }
    void flushRamps(double) override { }
    void copyName(CFStringRef* name) override { *name = nullptr; }
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    void copyValueNames(CFArrayRef* names) override { *names = nullptr; }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { }
};

class StillEngine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    loop::IEngineParameterRef getMasterGainParameter() override { return m_gain; }

private:
    loop::IEngineParameterRef m_gain { new StillParameter };
};

void BM_TickLateness(benchmark::State& state)
{
    ensureApplication();
    constexpr int kTicks = 400;
    constexpr double kPeriod = MiddlemanTimer::kInterval;
    for (auto _ : state) {
        // The middleman's ticks, stamped where each one sends MIDI clock.
        std::mutex mutex;
        std::vector<Clock::time_point> ticks;
        InstallMiddlemanCallRecorder([&](const QString& call, double) {
            if (call == QLatin1String("sync.sendSyncTill")) {
                const std::lock_guard<std::mutex> guard(mutex);
                if (ticks.size() < std::size_t(kTicks))
                    ticks.push_back(Clock::now());
            }
        });
        auto middleMan = MiddleMan::create();
        auto configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        auto model = std::make_shared<LoopModel>();
        model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        configuration->matchMaker()->setEngine(loop::IEngineRef(new StillEngine));
        configuration->setCurrentModel(model.get());
        middleMan->prerollSequencer(model.get(), 0.0);
        middleMan->postSequencerStart();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::lock_guard<std::mutex> guard(mutex);
            if (ticks.size() >= std::size_t(kTicks))
                break;
        }
        InstallMiddlemanCallRecorder({});
        configuration.reset();
        middleMan.reset();

        // A bare timer of the same period on an idle thread of the same priority.
        std::vector<Clock::time_point> bare;
        std::atomic<bool> done { false };
        auto thread = std::make_shared<Foundation::Thread>(QStringLiteral("BareTimer"));
        thread->start();
        std::shared_ptr<Foundation::Timer> timer;
        thread->performAndWait([&] {
            MiddlemanThread::adjustThreadPriority(10);
            timer = Foundation::Timer::scheduledTimerWithTimeInterval(
                kPeriod,
                [&](Foundation::Timer& t) {
                    bare.push_back(Clock::now());
                    if (bare.size() >= std::size_t(kTicks)) {
                        t.invalidate();
                        done = true;
                    }
                },
                {}, true);
        });
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        thread->quit();

        const double tickP99 = percentile99(latenesses(ticks, kPeriod));
        const double bareP99 = percentile99(latenesses(bare, kPeriod));
        state.counters["tick_p99_ms"] = tickP99 * 1e3;
        state.counters["bare_p99_ms"] = bareP99 * 1e3;
        // A bare p99 of 0 would make the ratio meaningless: a tenth of a millisecond is the floor.
        state.counters["ratio_to_bare"] = tickP99 / std::max(bareP99, 1e-4);
        state.counters["tick_mean_period_ms"] = meanPeriod(ticks) * 1e3;
        state.counters["bare_mean_period_ms"] = meanPeriod(bare) * 1e3;
    }
}
BENCHMARK(BM_TickLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
