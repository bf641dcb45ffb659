// Surface events handed to the host's thread: 10,000 fader moves queued by the library's callback
// and then handled by ReceiveDeferredEvents, against the same 10,000 handled at once inside the
// callback (deferral off), in the same run, over the stand-in library built with the tests.
// Figures: nanoseconds per event for "direct", "queue" (the callback's share with deferral on) and
// "drain" (ReceiveDeferredEvents), with "drain_to_direct" (target: at most 2) and
// "queue_and_drain_to_direct".

#include "QZEuConPresence.h"
#include "QZEuConProcessors.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace
{

using namespace QZControlSurface;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 10000;

// A host with one track that keeps what the surface sets.
class LevelClient : public Client
{
public:
    explicit LevelClient(bool defer)
        : mDefer(defer)
    {
    }
    float GetMasterLevel() override { return 0.0f; }
    void SetMasterLevel(float) override { }
    std::uint32_t CountTracks() override { return 1; }
    float GetTrackLevel(TrackIndex) override { return 0.0f; }
    void SetTrackLevel(TrackIndex, float value) override
    {
        level = value;
        benchmark::DoNotOptimize(level);
    }
    float GetTrackPan(TrackIndex) override { return 0.5f; }
    void SetTrackPan(TrackIndex, float) override { }
    bool GetTrackMute(TrackIndex) override { return false; }
    void SetTrackMute(TrackIndex, bool) override { }
    bool GetTrackSolo(TrackIndex) override { return false; }
    void SetTrackSolo(TrackIndex, bool) override { }
    void HandlePlay() override { }
    void HandlePause() override { }
    void HandleStop() override { }
    void HandleFastForward() override { }
    void HandleRewind() override { }
    void HandleButton(DeviceButton, bool) override { }
    void HandleTrackButton(TrackIndex, TrackButton, bool) override { }
    void HandleMasterTouch(bool) override { }
    void HandleTrackTouch(TrackIndex, bool) override { }
    bool ShouldDeferReceivedEvents() override { return mDefer; }

    float level = 0.0f;

private:
    bool mDefer;
};

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void BM_DeferredFaderEvents(benchmark::State& state)
{
    setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
    if (!IsEuconPresent())
        throw std::runtime_error("the stand-in EuCon library did not load");
    LevelClient direct(false), deferring(true);
    EuConDevice device;
    device.SetClient(&direct, false);
    device.RefreshTracks(true);
    ExProcessorChannelStrip* strip = device.TrackStrips().at(0);

    // A fader primitive as the library passes it: 512 steps of -96..+12 dB.
    const LWEuConOperations& ops = *EuConOperations();
    LWEuObject* fader = ops.newControl(LWEuFader);
    LWEuObject* position = ops.primitive(fader, 0);
    ops.initializeValueTable(position, 1, 512);
    ops.loadValueTableInterpolated(position, -96.0, 12.0, 2);
    const auto move = [&](int i) {
        strip->OnPrimitiveCallback(43, 0, 0, 0, 0, position, std::uint16_t(i % 512), nullptr);
    };

    double directSeconds = 0.0, queueSeconds = 0.0, drainSeconds = 0.0;
    for (auto _ : state) {
        device.SetClient(&direct, false);
        const auto directStart = Clock::now();
        for (int i = 0; i < kEvents; ++i)
            move(i);
        const auto directEnd = Clock::now();

        device.SetClient(&deferring, false);
        const auto queueStart = Clock::now();
        for (int i = 0; i < kEvents; ++i)
            move(i);
        const auto queueEnd = Clock::now();
        device.ReceiveDeferredEvents();
        const auto drainEnd = Clock::now();

        directSeconds += seconds(directStart, directEnd);
        queueSeconds += seconds(queueStart, queueEnd);
        drainSeconds += seconds(queueEnd, drainEnd);
        state.SetIterationTime(seconds(queueEnd, drainEnd));
    }
    ops.deleteControl(fader);
    device.SetClient(nullptr, false);

    const double events = double(state.iterations()) * kEvents;
    state.counters["direct_ns"] = directSeconds / events * 1e9;
    state.counters["queue_ns"] = queueSeconds / events * 1e9;
    state.counters["drain_ns"] = drainSeconds / events * 1e9;
    state.counters["drain_to_direct"] = drainSeconds / directSeconds;
    state.counters["queue_and_drain_to_direct"] = (queueSeconds + drainSeconds) / directSeconds;
}
BENCHMARK(BM_DeferredFaderEvents)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
