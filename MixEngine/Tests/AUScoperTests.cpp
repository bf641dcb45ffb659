// The scoper: hard switches at scheduled sample times, pulls only while on, and a schedule that
// several control threads fill while the render thread runs.

#include "AUScoper.h"

#include "AllocationCounter.h"
#include "StripUnitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

using strip::CountingSource;
using strip::PrivateUnit;
using strip::RenderedList;

// Start of the slice in the single-render tests, which therefore covers 1000 to 1511. Times this
// small are exact as Float32, so samples can be compared for equality.
constexpr Float64 T = 1000.0;
constexpr UInt32 kFrames = 512;

// A connected and initialized unit that has not been switched on.
struct Scoper {
    PrivateUnit unit { 'scop' };
    CountingSource source;
    Scoper()
    {
        // With the constant part at zero and the ramp on, a sample equals its time, so a pull at
        // the wrong time shows up in the values.
        source.value[0] = source.value[1] = 0.0f;
        source.ramp = true; // every sample is its own sample time
        // EXPECT is used because ASSERT cannot return from a constructor.
        EXPECT_EQ(unit.feed(source), noErr);
        EXPECT_EQ(AudioUnitInitialize(unit.unit), noErr);
    }
    // Schedules a switch through the public property. The tests pass -1.0 to switch at once; the
    // status is returned so that each caller can judge it.
    OSStatus at(bool enable, Float64 sampleTime)
    {
        return AudioUnitSetProperty(unit.unit,
            enable ? kAudioUnitProperty_EnableTime : kAudioUnitProperty_DisableTime, kAudioUnitScope_Input, 0,
            &sampleTime, sizeof sampleTime);
    }
    AUScoper& object() { return unit.object<AUScoper>(); }
};

struct Switch {
    bool enable;
    Float64 offset; // from T; negative: at once
};
// Frame offsets within the slice; begin is inside the range and end is not.
struct Range {
    UInt32 begin, end;
};

// Frames inside on carry the input (their own sample time); the rest are zero.
void ExpectOnlyOn(const RenderedList& out, std::initializer_list<Range> on, const char* name)
{
    for (UInt32 c = 0; c < 2; ++c)
        for (UInt32 i = 0; i < kFrames; ++i) {
            bool inside = false;
            for (const Range& r : on)
                inside = inside || (i >= r.begin && i < r.end);
            // An empty list of ranges demands zeros in the whole slice. The ASSERT stops at the
            // first wrong frame instead of reporting up to 1024 of them.
            ASSERT_EQ(out.channel(c)[i], inside ? Float32(T + i) : 0.0f) << name << " frame " << i;
        }
}

} // namespace

TEST(AUScoper, NewScoperRendersSilenceWithoutPulling)
{
    Scoper s;
    RenderedList out;
    ASSERT_EQ(out.render(s.unit.unit, T, kFrames), noErr);
    // The silence flag and the samples are checked separately, since either could be wrong while
    // the other is right.
    EXPECT_TRUE(out.silent());
    EXPECT_EQ(s.source.pullCount, 0u);
    ExpectOnlyOn(out, {}, "new");
}

TEST(AUScoper, SwitchesAtExactSamplesWithOnePullPerOnPiece)
{
    struct Case {
        const char* name;
        bool onBefore;
        std::vector<Switch> switches;
        std::vector<CountingSource::Pull> pulls; // sample time, frames
        // Refers to an array that lives as long as the table does, so a copied Case must not
        // outlive it.
        std::initializer_list<Range> on;
        bool silent;
    };
    // Enabling at T+100 leaves 512 - 100 = 412 frames to pull. In the immediate case the scoper is
    // on from frame 0, the enable at 100 finds it on already and does not split the pull, and the
    // disable at 200 ends it: one pull of 200 frames. A switch at offset 512 belongs to the next
    // slice, whose first frame it is.
    const Case cases[] = {
        { "enable at T+100", false, { { true, 100 } }, { { T + 100, 412 } }, { { 100, 512 } }, false },
        { "enable T+10, disable T+20", false, { { true, 10 }, { false, 20 } }, { { T + 10, 10 } },
            { { 10, 20 } }, false },
        { "same time: the later wins", false, { { true, 50 }, { false, 50 } }, {}, {}, true },
        { "same time, other order", false, { { false, 50 }, { true, 50 } }, { { T + 50, 462 } },
            { { 50, 512 } }, false },
        { "redundant disable is dropped", false, { { false, 100 } }, {}, {}, true },
        { "disable mid-slice", true, { { false, 300 } }, { { T, 300 } }, { { 0, 300 } }, false },
        { "a past event applies at the start", true, { { false, -500 } }, {}, {}, true },
        { "immediate enable amid a schedule", false, { { true, 100 }, { false, 200 }, { true, -1 } },
            { { T, 200 } }, { { 0, 200 } }, false },
        { "switch at the slice end waits", false, { { true, 512 } }, {}, {}, true },
    };
    for (const Case& c : cases) {
        Scoper s;
        if (c.onBefore) {
            ASSERT_EQ(s.at(true, -1.0), noErr);
        }
        // Switches are scheduled in table order, which matters for equal times: enable then
        // disable at 50 ends off with no pull, the reverse ends on.
        for (const Switch& w : c.switches) {
            // -500 stands for a time already past; other negatives switch at once.
            const Float64 time = w.offset == -500 ? T - 10 : (w.offset < 0 ? -1.0 : T + w.offset);
            ASSERT_EQ(s.at(w.enable, time), noErr);
        }
        RenderedList out;
        ASSERT_EQ(out.render(s.unit.unit, T, kFrames), noErr) << c.name;
        // Must hold before the loop indexes the recorded pulls.
        ASSERT_EQ(s.source.pullCount, c.pulls.size()) << c.name;
        for (size_t i = 0; i < c.pulls.size(); ++i) {
            // A pull starts at the time of the switch, not at the start of the slice, so the
            // source stays aligned with the timeline.
            EXPECT_EQ(s.source.pulls[i].sampleTime, c.pulls[i].sampleTime) << c.name;
            EXPECT_EQ(s.source.pulls[i].frames, c.pulls[i].frames) << c.name;
        }
        ExpectOnlyOn(out, c.on, c.name);
        EXPECT_EQ(out.silent(), c.silent) << c.name;
    }
}

TEST(AUScoper, SteadilyOnHandsOnTheInputsPointers)
{
    Scoper s;
    ASSERT_EQ(s.at(true, -1.0), noErr);
    RenderedList out;
    ASSERT_EQ(out.render(s.unit.unit, T, kFrames), noErr);
    ASSERT_EQ(s.source.pullCount, 1u);
    // Equal addresses show that the input's buffer is passed on without copying the samples.
    EXPECT_EQ(out.list.mBuffers[0].mData, s.source.lastList->mBuffers[0].mData);
    ExpectOnlyOn(out, { { 0, kFrames } }, "on");
}

TEST(AUScoper, ResetDropsTheScheduleButKeepsTheState)
{
    Scoper s;
    ASSERT_EQ(s.at(true, -1.0), noErr);
    // Pending when the reset arrives. Had it survived, frames from 100 on would be zero.
    ASSERT_EQ(s.at(false, T + 100), noErr);
    ASSERT_EQ(AudioUnitReset(s.unit.unit, kAudioUnitScope_Global, 0), noErr);
    EXPECT_TRUE(s.object().IsEnabled());
    RenderedList out;
    ASSERT_EQ(out.render(s.unit.unit, T, kFrames), noErr);
    ExpectOnlyOn(out, { { 0, kFrames } }, "after reset");
    // The dropped disable gives its record back for reuse.
    EXPECT_EQ(s.object().CountFreeEvents(), 1u);
}

TEST(AUScoper, RefusesBadRequests)
{
    Scoper s;
    // NaN compares false with any number, so it could have no place among switches ordered by
    // time.
    const Float64 nan = std::nan("");
    EXPECT_EQ(AudioUnitSetProperty(
                  s.unit.unit, kAudioUnitProperty_EnableTime, kAudioUnitScope_Input, 0, &nan, sizeof nan),
        kAudioUnitErr_InvalidPropertyValue);
    // Four bytes where the property takes an eight-byte time.
    const Float32 shortTime = 5.0f;
    EXPECT_EQ(AudioUnitSetProperty(s.unit.unit, kAudioUnitProperty_EnableTime, kAudioUnitScope_Input, 0,
                  &shortTime, sizeof shortTime),
        kAudioUnitErr_InvalidPropertyValue);
    Float64 time = 0;
    UInt32 size = sizeof time;
    EXPECT_NE(AudioUnitGetProperty(
                  s.unit.unit, kAudioUnitProperty_EnableTime, kAudioUnitScope_Input, 0, &time, &size),
        noErr);
    // The refused requests above took no event records.
    EXPECT_EQ(s.object().CountAllocatedEvents(), 0u);

    PrivateUnit unfed('scop');
    ASSERT_EQ(AudioUnitInitialize(unfed.unit), noErr);
    RenderedList out;
    // A missing input is reported even though this scoper was never switched on and so had nothing
    // to pull.
    EXPECT_EQ(out.render(unfed.unit, T, kFrames), kAudioUnitErr_NoConnection);

    PrivateUnit mismatched('scop');
    CountingSource source;
    // Only the input becomes mono. Initializing still succeeds, and the mismatch is reported when
    // rendering.
    ASSERT_EQ(mismatched.setFormat(kAudioUnitScope_Input, 0, 1), noErr);
    ASSERT_EQ(mismatched.feed(source), noErr);
    ASSERT_EQ(AudioUnitInitialize(mismatched.unit), noErr);
    EXPECT_EQ(out.render(mismatched.unit, T, kFrames), kAudioUnitErr_FormatNotSupported);
}

TEST(AUScoper, SwitchingAllocatesNothingOnTheRenderThread)
{
    Scoper s;
    RenderedList out;
    for (int round = 0; round < 2; ++round) {
        // A round covers eight slices, so the second starts at 1000 + 4096 = 5096, right after the
        // first.
        const Float64 base = T + round * 8 * kFrames;
        for (UInt32 k = 0; k < 8; ++k) {
            ASSERT_EQ(s.at(true, base + k * kFrames + 17), noErr);
            ASSERT_EQ(s.at(false, base + k * kFrames + 300), noErr);
        }
        // Opened after the scheduling, so that only the renders are counted.
        lwtest::AllocationScope scope;
        for (UInt32 k = 0; k < 8; ++k)
            ASSERT_EQ(out.render(s.unit.unit, base + k * kFrames, kFrames), noErr);
        EXPECT_EQ(scope.count(), 0u);
    }
    // The second round reused the first round's records.
    EXPECT_EQ(s.object().CountAllocatedEvents(), 16u);
    // Two switches in each of eight slices make 16 records, returned once they have been applied.
    EXPECT_EQ(s.object().CountFreeEvents(), 16u);
}

TEST(AUScoper, ConcurrentSchedulersLoseNoSwitchAndKeepTheFreeStackWhole)
{
    Scoper s;
    constexpr int kThreads = 4;
    constexpr int kPairs = 200;
    // The renderer counts up from 0 in steps of 64, so these switches stay pending as long as it
    // has not come this far.
    constexpr Float64 kFuture = 1.0e9;
    std::atomic<bool> scheduling { true };
    std::thread renderer([&] {
        RenderedList out;
        Float64 time = 0;
        while (scheduling.load()) {
            EXPECT_EQ(out.render(s.unit.unit, time, 64, 2), noErr);
            time += 64;
        }
    });
    std::vector<std::thread> schedulers;
    for (int k = 0; k < kThreads; ++k)
        schedulers.emplace_back([&s, k] {
            for (int j = 0; j < kPairs; ++j) {
                // A switch already past, which the renderer recycles at once, so that the
                // schedulers keep popping records the renderer pushes.
                EXPECT_EQ(s.at(false, 0.0), noErr);
                // j * kThreads + k gives each pair its own number from 0 to 799. The pairs lie
                // four frames apart and are on for one frame, so no two of them touch.
                const Float64 t = kFuture + 4.0 * (j * kThreads + k);
                EXPECT_EQ(s.at(true, t), noErr);
                EXPECT_EQ(s.at(false, t + 1), noErr);
            }
        });
    // The schedulers finish first and only then is the renderer stopped, so rendering overlaps the
    // scheduling. After the last join this thread alone uses the unit and the source.
    for (std::thread& t : schedulers)
        t.join();
    scheduling.store(false);
    renderer.join();

    // Every pair gives exactly one pull of one frame at its own time.
    s.source.pullCount = 0;
    RenderedList out;
    UInt32 onePulls = 0;
    Float64 pulledTimes = 0;
    // The pairs span 4 * 800 = 3200 frames, which is 50 slices of 64 with 16 pairs in each.
    for (Float64 time = kFuture; time < kFuture + 4.0 * kThreads * kPairs; time += 64) {
        // Cleared for each slice, so the loop below reads only the pulls of this render.
        s.source.pullCount = 0;
        ASSERT_EQ(out.render(s.unit.unit, time, 64, 2), noErr);
        for (UInt32 p = 0; p < s.source.pullCount; ++p) {
            EXPECT_EQ(s.source.pulls[p].frames, 1u);
            ++onePulls;
            pulledTimes += s.source.pulls[p].sampleTime - kFuture;
        }
    }
    constexpr int n = kThreads * kPairs;
    EXPECT_EQ(onePulls, UInt32(n));
    // The offsets 0, 4, ... 3196 add up to 4 * 799 * 800 / 2 = 1278400. The sum catches a lost
    // pair hidden by a doubled one, which the count alone would miss.
    EXPECT_EQ(pulledTimes, 4.0 * (n - 1) * n / 2);
    EXPECT_FALSE(s.object().IsEnabled());
    // Equality means that no record was lost from the free stack or put on it twice.
    EXPECT_EQ(s.object().CountFreeEvents(), s.object().CountAllocatedEvents());
    // Each pass schedules three switches, 2400 in all; recycled records can only lower the number
    // allocated.
    EXPECT_LE(s.object().CountAllocatedEvents(), UInt32(3 * n));
}
