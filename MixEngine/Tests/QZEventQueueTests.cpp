// Event queues hooked on a level unit's render notifications: what each cycle applies, at which
// offsets, and that the render side allocates nothing.

#include "AUVolumeLevel.h"
#include "AllocationCounter.h"
#include "QZEventQueue.h"
#include "StripUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace strip;

namespace
{

// One SetValue call as the unit under test received it: which parameter, what value and at which
// frame of the cycle.
struct Applied {
    int parameter;
    Float32 value;
    UInt32 offset;
    bool operator==(const Applied&) const = default;
};

// Lets PrintToString show readable entries when a cycle applies the wrong number of values.
std::ostream& operator<<(std::ostream& out, const Applied& a)
{
    return out << "{p" << a.parameter << " " << a.value << " @" << a.offset << "}";
}

// Records every value set, without allocating, and passes it to the unit's level parameter.
struct RecordingParameter : QZScheduledParameter {
    int id;
    AudioUnit unit;
    // Both parameters of a rig write to one log through one counter, so entries keep the order in
    // which the queue applied them across parameters.
    Applied* log;
    UInt32* count;
    RecordingParameter(int parameterID, AudioUnit target, Applied* into, UInt32* counter)
        : id(parameterID)
        , unit(target)
        , log(into)
        , count(counter)
    {
    }
    void SetValue(Float32 value, UInt32 bufferOffset) override
    {
        // The limit is the size of the rig's array. Later values still reach the unit but are not
        // logged.
        if (*count < 256)
            log[(*count)++] = { id, value, bufferOffset };
        AudioUnitSetParameter(
            unit, AUVolumeLevel::kLevelParameter, kAudioUnitScope_Global, 0, value, bufferOffset);
    }
};

// A level unit fed by a counting source, with a parameter queue and a callback queue on its point.
struct QueueRig {
    // The order of the members matters. The unit, the log and its counter come before the
    // parameters that take their addresses, and the hook point comes last, so that it is destroyed
    // before the queues and the unit it refers to.
    PrivateUnit unit { 'vol ' };
    CountingSource source;
    RenderedList out;
    Applied applied[256] {};
    UInt32 appliedCount = 0;
    RecordingParameter p { 1, unit.unit, applied, &appliedCount };
    RecordingParameter q { 2, unit.unit, applied, &appliedCount };
    QZParameterEventQueue parameters;
    QZCallbackEventQueue callbacks;
    QZRenderHookPoint point;

    QueueRig()
    {
        EXPECT_EQ(unit.feed(source), noErr);
        EXPECT_EQ(AudioUnitInitialize(unit.unit), noErr);
        // Both queues hang on the same point, so one render of the unit drives the parameter
        // events and the callbacks.
        point.AttachToUnit(unit.unit);
        point.AddHook(&parameters);
        point.AddHook(&callbacks);
    }
    // The values applied by one cycle.
    std::vector<Applied> render(Float64 start, UInt32 frames)
    {
        // Starts the log afresh, so the result holds this cycle's values only.
        appliedCount = 0;
        EXPECT_EQ(out.render(unit.unit, start, frames), noErr);
        return std::vector<Applied>(applied, applied + appliedCount);
    }
};

void ExpectApplied(
    const std::vector<Applied>& got, const std::vector<Applied>& want, const char* name, int cycle)
{
    // Stops before the loop when the sizes differ, since the loop indexes both lists by the size
    // of one.
    ASSERT_EQ(got.size(), want.size()) << name << ", cycle " << cycle << ": " << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].parameter, want[i].parameter) << name << ", cycle " << cycle;
        EXPECT_NEAR(got[i].value, want[i].value, 1e-6) << name << ", cycle " << cycle << ", entry " << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << name << ", cycle " << cycle << ", entry " << i;
    }
}

// Returns twice the time it is asked for, so each logged value shows which sample the queue
// evaluated: 254 means sample 127.
Float32 Doubled(void*, Float64 sampleTime)
{
    return Float32(sampleTime * 2.0);
}

} // namespace

TEST(QZEventQueue, AppliesValuesAndRampsAtTheirSamples)
{
    struct Cycle {
        std::function<void(QueueRig&)> post; // before the cycle renders
        Float64 start;
        UInt32 frames;
        std::vector<Applied> applied;
    };
    struct Case {
        const char* name;
        std::vector<Cycle> cycles;
    };
    auto none = [](QueueRig&) {};
    // A ramp sets two values per cycle, at the first and the last frame it covers there. The ramp
    // from sample 100 to 300 gives 27 / 200 = 0.135 at sample 127, 0.14 at 128, 0.775 at 255 and
    // 0.78 at 256, then ends with 1.0 at offset 300 - 256 = 44.
    const Case cases[] = {
        { "equal times apply in posting order",
            { { [](QueueRig& r) {
                   r.parameters.PostValue(&r.p, 10, 0.25f);
                   r.parameters.PostValue(&r.p, 10, 0.75f);
               },
                0, 128, { { 1, 0.25f, 10 }, { 1, 0.75f, 10 } } } } },
        { "a past event applies at offset 0",
            { { [](QueueRig& r) { r.parameters.PostValue(&r.p, 50, 0.5f); }, 128, 128,
                { { 1, 0.5f, 0 } } } } },
        { "the cycle's last sample, then the next cycle's first",
            { { [](QueueRig& r) {
                   // Posted later value first. The cycle covers samples 0 to 127, so sample 128
                   // waits and lands at offset 0 of the next one.
                   r.parameters.PostValue(&r.p, 128, 0.2f);
                   r.parameters.PostValue(&r.p, 127, 0.1f);
               },
                  0, 128, { { 1, 0.1f, 127 } } },
                { none, 128, 128, { { 1, 0.2f, 0 } } } } },
        { "a linear ramp over three cycles",
            { { [](QueueRig& r) { r.parameters.PostRamp(&r.p, 0.0f, 100, 1.0f, 300); }, 0, 128,
                  { { 1, 0.0f, 100 }, { 1, 0.135f, 127 } } },
                { none, 128, 128, { { 1, 0.14f, 0 }, { 1, 0.775f, 127 } } },
                { none, 256, 128, { { 1, 0.78f, 0 }, { 1, 1.0f, 44 } } }, { none, 384, 128, {} } } },
        { "a ramp starting at a cycle's last sample starts in the next",
            { { [](QueueRig& r) { r.parameters.PostRamp(&r.p, 0.0f, 127, 1.0f, 227); }, 0, 128, {} },
                { none, 128, 128, { { 1, 0.01f, 0 }, { 1, 1.0f, 99 } } } } },
        { "a ramp wholly before its first cycle is dropped unapplied",
            { { [](QueueRig& r) { r.parameters.PostRamp(&r.p, 0.0f, 10, 1.0f, 20); }, 512, 128, {} },
                { none, 640, 128, {} } } },
        { "a function ramp takes its procedure's values, its own ends included",
            { { [](QueueRig& r) { r.parameters.PostFunctionRamp(&r.p, Doubled, nullptr, 100, 200); }, 0, 128,
                  { { 1, 200.0f, 100 }, { 1, 254.0f, 127 } } },
                { none, 128, 128, { { 1, 256.0f, 0 }, { 1, 400.0f, 72 } } } } },
        { "a flush by time touches only its parameter up to the time, and all its ramps",
            { { [](QueueRig& r) {
                   // The flush up to 300 removes the ramp, although it ends at 1000, and the value
                   // at 200. The value at 400 survives and lands at 400 - 256 = 144. The other
                   // parameter's value at 200 is untouched and lands at 200 - 128 = 72.
                   r.parameters.PostRamp(&r.p, 0.0f, 0, 1.0f, 1000);
                   r.parameters.PostValue(&r.p, 200, 0.3f);
                   r.parameters.PostValue(&r.p, 400, 0.4f);
                   r.parameters.PostValue(&r.q, 200, 0.6f);
               },
                  0, 128, { { 1, 0.0f, 0 }, { 1, 0.127f, 127 } } },
                { [](QueueRig& r) { r.parameters.FlushRamps(&r.p, 300); }, 128, 128, { { 2, 0.6f, 72 } } },
                { none, 256, 256, { { 1, 0.4f, 144 } } } } },
        { "a flush of all of a parameter's events",
            { { [](QueueRig& r) {
                   // This flush has no time limit, so the value at 400 goes too, and only the
                   // other parameter's value is applied, at 400 - 128 = 272.
                   r.parameters.PostRamp(&r.p, 0.0f, 0, 1.0f, 1000);
                   r.parameters.PostValue(&r.p, 400, 0.4f);
                   r.parameters.PostValue(&r.q, 400, 0.6f);
               },
                  0, 128, { { 1, 0.0f, 0 }, { 1, 0.127f, 127 } } },
                { [](QueueRig& r) { r.parameters.FlushAllRamps(&r.p); }, 128, 512, { { 2, 0.6f, 272 } } } } },
        { "values posted before a flush in the same cycle go with it",
            { { [](QueueRig& r) {
                   // Posts and flushes take effect in posting order: the flush takes the value
                   // before it and leaves the one after it.
                   r.parameters.PostValue(&r.p, 10, 0.1f);
                   r.parameters.FlushAllRamps(&r.p);
                   r.parameters.PostValue(&r.p, 20, 0.2f);
               },
                0, 128, { { 1, 0.2f, 20 } } } } },
        { "Clear drops everything not applied yet",
            { { [](QueueRig& r) {
                   // The value at 100 would fall due in the second cycle, which covers samples 64
                   // to 191, so the empty result shows that it was dropped.
                   r.parameters.PostRamp(&r.p, 0.0f, 0, 1.0f, 1000);
                   r.parameters.PostValue(&r.q, 100, 0.5f);
               },
                  0, 64, { { 1, 0.0f, 0 }, { 1, 0.063f, 63 } } },
                { [](QueueRig& r) { r.parameters.Clear(); }, 64, 128, {} } } },
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps leftover events from reaching the next case.
        QueueRig rig;
        int index = 0;
        for (const Cycle& cycle : c.cycles) {
            cycle.post(rig);
            ExpectApplied(rig.render(cycle.start, cycle.frames), cycle.applied, c.name, index++);
        }
    }
}

TEST(QZEventQueue, CallbacksRunBeforeAndAfterTheUnitRenders)
{
    // The times are, in order, the scheduled one, the one at which the call is made, and the
    // cycle's first and last sample.
    struct Call {
        Float64 times[4];
        UInt32 pullsSeen;
    };
    struct Calls {
        QueueRig* rig;
        Call calls[8] {};
        int count = 0;
    };
    QueueRig rig;
    Calls calls;
    calls.rig = &rig;
    // Captures nothing, so that it converts to a plain function pointer. Its state comes in
    // through the first argument.
    auto record = [](void* refCon, Float64 scheduled, Float64 called, Float64 first, Float64 last) {
        auto* c = static_cast<Calls*>(refCon);
        // The source's pull count at the moment of the call shows on which side of the render the
        // callback ran.
        c->calls[c->count++] = { { scheduled, called, first, last }, c->rig->source.pullCount };
    };
    // With false the callback runs before the unit renders, with true after it. Both are due in
    // the cycle of samples 256 to 383.
    rig.callbacks.PostCallback(record, &calls, 300, false);
    rig.callbacks.PostCallback(record, &calls, 300, true);
    rig.callbacks.PostCallback(record, &calls, 600, true); // a later cycle
    rig.render(256, 128);
    ASSERT_EQ(calls.count, 2);
    EXPECT_EQ(calls.calls[0].pullsSeen, 0u); // before the unit pulled its input
    EXPECT_EQ(calls.calls[1].pullsSeen, 1u);
    const Float64 before[4] = { 300, 256, 256, 383 };
    // The call before the render reports the cycle's first sample as its time, and the call after
    // it the last sample.
    const Float64 after[4] = { 300, 383, 256, 383 };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calls.calls[0].times[i], before[i]) << i;
        EXPECT_EQ(calls.calls[1].times[i], after[i]) << i;
    }
    // This cycle ends at sample 511, so the callback scheduled for 600 must wait for the next one.
    rig.render(384, 128);
    EXPECT_EQ(calls.count, 2);
    rig.render(512, 128);
    EXPECT_EQ(calls.count, 3);
}

TEST(QZEventQueue, TheRenderSideAllocatesNothing)
{
    QueueRig rig;
    auto nothing = [](void*, Float64, Float64, Float64, Float64) {};
    // Warm up: events come back to the free lists and are reused by the next posts.
    for (int round = 0; round < 2; ++round) {
        // The events of a round end by base + 1540, well within its 4096 samples, so all are
        // finished with before the next round posts.
        const Float64 base = round * 4096.0;
        for (int i = 0; i < 32; ++i) {
            rig.parameters.PostValue(&rig.p, base + i * 40, 0.5f);
            rig.parameters.PostRamp(&rig.q, 0.0f, base + i * 40, 1.0f, base + i * 40 + 300);
            rig.callbacks.PostCallback(nothing, nullptr, base + i * 40, i % 2 == 0);
        }
        rig.appliedCount = 0;
        OSStatus worst = noErr;
        for (Float64 t = base; t < base + 4096; t += 128) {
            if (t == base + 512)
                rig.parameters.FlushRamps(&rig.q, base + 1000); // posting may allocate; handling may not
            // Opened after the flush is posted, so that it spans the render alone. Both rounds are
            // checked, the first one included.
            lwtest::AllocationScope scope;
            // Combining the results keeps any failure visible after the loop.
            worst |= rig.out.render(rig.unit.unit, t, 128);
            EXPECT_EQ(scope.count(), 0u) << round << ", cycle " << t;
        }
        EXPECT_EQ(worst, noErr);
        // There are only 32 plain values, so a count above 64 needs ramp values as well.
        EXPECT_GT(rig.appliedCount, 64u); // values and ramps were applied
    }
}

namespace
{

// One poster's value parameter: records the sample each value lands on (render thread only).
struct LandingParameter : QZScheduledParameter {
    // Four times the 2000 values a poster sends, so that a value applied twice would still be
    // recorded and show up in the count.
    static constexpr UInt32 kCapacity = 8192;
    struct Landing {
        Float32 value;
        Float64 sample;
        Float64 cycleStart;
    };
    // A fixed array, because an allocation while recording would be charged to the render thread.
    Landing landings[kCapacity] {};
    UInt32 count = 0;
    // Points at the render thread's clock and must be set before the first value lands.
    const Float64* cycleStart = nullptr;
    void SetValue(Float32 value, UInt32 bufferOffset) override
    {
        // Turns the offset into an absolute sample, and keeps the cycle's start to tell late
        // values from punctual ones.
        if (count < kCapacity)
            landings[count++] = { value, *cycleStart + bufferOffset, *cycleStart };
    }
};

// Takes the ramps and the flushes, so that flushing cannot remove any of the counted values of a
// LandingParameter.
struct SilentParameter : QZScheduledParameter {
    void SetValue(Float32, UInt32) override { }
};

struct MeterHook : QZRenderHook {
    std::atomic<UInt32> calls { 0 };
    void PostRender(
        AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
    }
};

} // namespace

// Eight threads post to one queue while it renders and meters come and go on the same point.
TEST(QZEventQueue, EightPostersAndChangingHooksUnderLoad)
{
    constexpr int kPosters = 8;
    constexpr UInt32 kFrames = 128;
    constexpr int kValuesPerPoster = 2000;
    QueueRig rig;
    // Plain, because only the render thread uses it while the threads run. The posters read the
    // atomic copy below, stored after each cycle.
    Float64 cycleStart = 0.0;
    std::atomic<Float64> renderedTo { 0.0 };
    std::vector<std::unique_ptr<LandingParameter>> values;
    std::vector<std::unique_ptr<SilentParameter>> ramped;
    for (int i = 0; i < kPosters; ++i) {
        values.push_back(std::make_unique<LandingParameter>());
        values.back()->cycleStart = &cycleStart;
        ramped.push_back(std::make_unique<SilentParameter>());
    }
    // Sized before the threads start. Each poster appends to its own list, which is read only
    // after the joins.
    std::vector<std::vector<Float64>> posted(kPosters);
    std::atomic<int> postersLeft { kPosters };
    std::atomic<bool> renderAllocated { false };
    std::atomic<bool> renderFailed { false };

    std::thread render([&] {
        lwtest::AllocationScope scope;
        // Then past the latest time posted, so that every value falls due.
        for (int drain = 64; drain > 0; drain -= postersLeft.load() == 0 ? 1 : 0) {
            if (rig.out.render(rig.unit.unit, cycleStart, kFrames) != noErr)
                renderFailed = true;
            cycleStart += kFrames;
            renderedTo.store(cycleStart);
        }
        renderAllocated = scope.count() != 0;
    });
    std::atomic<bool> stopHooks { false };
    MeterHook meters[3];
    std::thread hooks([&] {
        // Adds and removes hooks on the very point the queue is being rendered from, until the
        // render thread has ended.
        while (!stopHooks.load()) {
            for (MeterHook& meter : meters)
                rig.point.AddHook(&meter);
            for (MeterHook& meter : meters)
                rig.point.RemoveHook(&meter);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs.
        posters.emplace_back([&, p] {
            unsigned seed = 7u + p;
            Float64 last = 0.0;
            for (int i = 0; i < kValuesPerPoster; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Ranges from -256 to 767 samples around the rendered position.
                const Float64 jitter = Float64(seed % 1024) - 256.0; // some arrive late
                // Times of one poster are whole samples and rise by at least one, so its values
                // must land in the order they were posted, even when the jitter jumps back.
                const Float64 time = std::max(last + 1.0, std::floor(renderedTo.load() + jitter));
                last = time;
                posted[p].push_back(time);
                // The value is its own index, which lets the check below spot a lost, repeated or
                // misplaced one.
                rig.parameters.PostValue(values[p].get(), time, Float32(i));
                if (i % 16 == 0)
                    rig.parameters.PostRamp(ramped[p].get(), 0.0f, time, 1.0f, time + 500);
                if (i % 64 == 0)
                    rig.parameters.FlushRamps(ramped[p].get(), time + 100);
                if (i % 256 == 0)
                    rig.parameters.FlushAllRamps(ramped[p].get());
            }
            // Comes after the poster's last post, so the final countdown of the render thread
            // cannot start while posts are still to come.
            postersLeft.fetch_sub(1);
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    // The render thread ends by itself once the posters are done. The hooks are stopped only
    // afterwards, so they keep changing through the whole render.
    render.join();
    stopHooks = true;
    hooks.join();

    EXPECT_FALSE(renderAllocated);
    EXPECT_FALSE(renderFailed);
    for (int p = 0; p < kPosters; ++p) {
        const LandingParameter& landed = *values[p];
        // Checked first, so that the index into the posted times below matches the landings one to
        // one.
        ASSERT_EQ(landed.count, UInt32(kValuesPerPoster)) << p;
        for (UInt32 i = 0; i < landed.count; ++i) {
            const auto& landing = landed.landings[i];
            ASSERT_EQ(landing.value, Float32(i)) << "poster " << p << ": once each, in time order";
            const Float64 time = posted[p][i];
            // A value still ahead when its cycle began must land on its exact sample. A late one
            // lands on the cycle's first: time 250, applied by the cycle starting at 256, lands at
            // 256.
            if (time >= landing.cycleStart)
                EXPECT_EQ(landing.sample, time) << "poster " << p << ", value " << i;
            else
                EXPECT_EQ(landing.sample, landing.cycleStart) << "poster " << p << ", late value " << i;
        }
    }
}
