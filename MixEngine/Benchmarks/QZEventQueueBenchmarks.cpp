// Posting: four threads post values at once, one of them also serving as the render side, into
// the parameter event queue, against a std::mutex-guarded std::deque of the same events in the
// same run; each round is called through a pointer the compiler cannot see through. Counters:
// queue_events_per_s, deque_events_per_s, ratio_to_deque.
// Render side: the cost of one due event with 64 events due in a 512-frame cycle (ns_per_event).

#include "QZEventQueue.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Two round types, one around the event queue and one around a locked deque, offer the same Post
// and Drain, so one timing template runs both with identical thread handling. Poster 0 drains
// while it posts and the calling thread drains after the joins, so two threads never drain one
// round at once. A second benchmark uses no threads: it spreads events over a render cycle and
// times only the render callbacks.
constexpr int kPosters = 4;
constexpr int kEventsPerPoster = 20000;
constexpr int kDrainEvery = 256;

struct SinkParameter : QZScheduledParameter {
    // Volatile makes each delivered value a real store, so the compiler cannot drop the work of
    // SetValue.
    volatile Float32 last = 0.0f;
    void SetValue(Float32 value, UInt32) override { last = value; }
};

AudioTimeStamp At(Float64 sampleTime)
{
    AudioTimeStamp stamp {};
    stamp.mSampleTime = sampleTime;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    return stamp;
}

struct QueueRound {
    QZParameterEventQueue queue;
    SinkParameter parameter;
    void Drain()
    {
        // Events are posted for time 0 and every drain renders frames 0 to 512, so whatever has
        // been posted is already due.
        const AudioTimeStamp stamp = At(0);
        queue.PreRender(kAudioUnitRenderAction_PreRender, &stamp, 0, 512, nullptr);
    }
    void Post(int poster)
    {
        for (int i = 0; i < kEventsPerPoster; ++i) {
            queue.PostValue(&parameter, 0, Float32(i));
            // With i running to 19999 this drains at 0, 256 and so on up to 19968, which is 79
            // times a round.
            if (poster == 0 && i % kDrainEvery == 0)
                Drain();
        }
    }
};

struct DequeRound {
    struct Event {
        SinkParameter* parameter;
        Float64 time;
        Float32 value;
    };
    std::mutex mutex;
    std::deque<Event> events;
    SinkParameter parameter;
    void Drain()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Event& event : events)
            event.parameter->SetValue(event.value, 0);
        events.clear();
    }
    void Post(int poster)
    {
        for (int i = 0; i < kEventsPerPoster; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back({ &parameter, 0, Float32(i) });
            }
            if (poster == 0 && i % kDrainEvery == 0)
                Drain();
        }
    }
};

template <class Round> double RunRound(Round& round)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&round, p] { round.Post(p); });
    for (std::thread& poster : posters)
        poster.join();
    // Takes what was posted since poster 0 last drained, inside the timed span, so both rounds pay
    // for delivery as well as posting.
    round.Drain();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using QueueProc = double (*)(QueueRound&);
using DequeProc = double (*)(DequeRound&);

void BM_PostFromFourThreads(benchmark::State& state)
{
    QueueRound queueRound;
    DequeRound dequeRound;
    QueueProc queueProc = &RunRound<QueueRound>;
    DequeProc dequeProc = &RunRound<DequeRound>;
    benchmark::DoNotOptimize(queueProc);
    benchmark::DoNotOptimize(dequeProc);
    queueProc(queueRound); // fills the free list, as a running queue has it
    // Starts above any real round; keeping the fastest one drops rounds slowed by other load on
    // the machine.
    double queueBest = 1e9, dequeBest = 1e9;
    for (auto _ : state) {
        queueBest = std::min(queueBest, queueProc(queueRound));
        dequeBest = std::min(dequeBest, dequeProc(dequeRound));
    }
    const double events = double(kPosters) * kEventsPerPoster;
    state.counters["queue_events_per_s"] = events / queueBest;
    state.counters["deque_events_per_s"] = events / dequeBest;
    // Above 1 the queue is faster: 10 ms for the deque against 4 ms for the queue gives 2.5.
    state.counters["ratio_to_deque"] = dequeBest / queueBest;
}
// Real time, because the posting threads' work would not show in the main thread's CPU time.
BENCHMARK(BM_PostFromFourThreads)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RenderSideDueEvents(benchmark::State& state)
{
    constexpr int kDue = 64;
    constexpr UInt32 kFrames = 512;
    QZParameterEventQueue queue;
    SinkParameter parameters[4];
    double seconds = 0;
    Float64 cycle = 0;
    long events = 0;
    for (auto _ : state) {
        // Events land 512 / 64 = 8 frames apart, at offsets 0 to 504, so all fall inside this
        // cycle, and each of the four parameters gets 16. Posting stays outside the clock.
        for (int i = 0; i < kDue; ++i)
            queue.PostValue(&parameters[i % 4], cycle + i * (kFrames / kDue), Float32(i));
        const AudioTimeStamp stamp = At(cycle);
        const auto start = std::chrono::steady_clock::now();
        queue.PreRender(kAudioUnitRenderAction_PreRender, &stamp, 0, kFrames, nullptr);
        queue.PostRender(kAudioUnitRenderAction_PostRender, &stamp, 0, kFrames, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cycle += kFrames;
        events += kDue;
    }
    state.counters["ns_per_event"] = seconds * 1e9 / double(events);
}
BENCHMARK(BM_RenderSideDueEvents);

} // namespace
