// The transport on the null device in stepping mode: each step is one render cycle with a host
// time the test chooses, so the cycle records, the translation of host times and the
// notifications can be checked exactly.

#include "AllocationCounter.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZTransport.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

// Runs during static initialization, before main, so the environment names the null device before
// a test touches CoreAudio. The comma expression makes the constant true once setenv has run. When
// thisFileRuns answers false the variable is left alone, and SetUp would fail on the constant.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

constexpr UInt32 kFrames = 512;
constexpr UInt64 kBaseHostTime = 1'000'000'000ULL;
constexpr UInt64 kCycleTicks = 10'000'000ULL;

// The constants are 64 bits wide, so the product does not overflow for large cycle numbers. Cycle
// 3 is at 1,030,000,000.
UInt64 HostTimeOfCycle(UInt32 cycle)
{
    return kBaseHostTime + cycle * kCycleTicks;
}

// A started 0xF9 mixer at the null device's rate, stepped by the test.
class SteppedTransport : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kUseNullDevice);
        // Stepping is switched on first, so the device runs no cycles of its own. The buffer size
        // is set before the mixer is built, so that each step of kFrames matches the device's
        // cycle.
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        UInt32 frames = kFrames;
        ASSERT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                      kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
            noErr);
        AudioStreamBasicDescription deviceFormat {};
        UInt32 size = sizeof deviceFormat;
        ASSERT_EQ(AudioDeviceGetProperty(
                      AudioNullDeviceID(), 0, false, kAudioDevicePropertyStreamFormat, &size, &deviceFormat),
            noErr);
        mixer = std::make_unique<QZMixer>();
        mixer->Initialize(0xF9);
        // The mix takes the device's own rate. One device frame is then one transport sample,
        // which makes the exact sample numbers in the tests possible.
        mixer->SetMixFormat(2, deviceFormat.mSampleRate, false);
        transport = mixer->GetTransport();
    }
    void TearDown() override
    {
        // The mixer goes while the device is still in stepping mode, so no cycle can start during
        // its destruction. From here on the transport pointer, which belongs to the mixer, must
        // not be used.
        mixer.reset();
        AudioNullDeviceSetStepping(false);
    }

    void Step(UInt32 cycle) { ASSERT_EQ(AudioNullDeviceStep(kFrames, HostTimeOfCycle(cycle)), noErr); }

    struct Answer {
        bool found;
        Float64 first, last;
    };
    Answer Translate(UInt64 hostTime)
    {
        Answer a { false, -1.0, -1.0 };
        a.found = transport->TranslateTime(hostTime, a.first, a.last);
        return a;
    }

    std::unique_ptr<QZMixer> mixer;
    QZTransport* transport = nullptr;
};

void Count(void* refCon)
{
    static_cast<std::atomic<int>*>(refCon)->fetch_add(1);
}

} // namespace

TEST_F(SteppedTransport, CyclesMapHostTimesToTheTimeModulesSamples)
{
    transport->SetStartTime(1000.0);
    transport->Start();
    EXPECT_FALSE(Translate(HostTimeOfCycle(0)).found) << "nothing before the first cycle";
    for (UInt32 cycle = 0; cycle < 3; ++cycle)
        Step(cycle);
    EXPECT_EQ(transport->GetCurrentLocation(), 1000.0 + 3 * kFrames);

    // Order matters in this table, because a lookup tries the record found last before it scans.
    // Each of the two shared boundaries follows a query that found the earlier record, and so it
    // is answered with that record. For example, the start of cycle 2 gives 1512, the first sample
    // of cycle 1.
    const struct {
        UInt64 hostTime;
        bool found;
        Float64 first;
    } cases[] = {
        { HostTimeOfCycle(0) - 1, false, 0 }, // before the first cycle: the cleared record is no answer
        { HostTimeOfCycle(0), true, 1000 },
        // Equal to the end of the record found last: found there (end included)...
        { HostTimeOfCycle(1), true, 1000 }, { HostTimeOfCycle(1) + 1, true, 1000 + kFrames },
        // ...while the scan alone excludes the end.
        { HostTimeOfCycle(2) - 1, true, 1000 + kFrames }, { HostTimeOfCycle(2), true, 1000 + kFrames },
        { HostTimeOfCycle(2) + 1, false, 0 }, // the cycle being filled is never read
    };
    for (const auto& c : cases) {
        const Answer a = Translate(c.hostTime);
        EXPECT_EQ(a.found, c.found) << c.hostTime;
        if (c.found && a.found) {
            EXPECT_EQ(a.first, c.first) << c.hostTime;
            // The last sample is included in the range: the first record covers 1000 to 1511.
            EXPECT_EQ(a.last, c.first + kFrames - 1) << c.hostTime;
        }
    }

    // Brings the total to 34 cycles, two more than the 32 records kept. Cycle 0 has been
    // overwritten, while cycle 30 is both closed and still held.
    for (UInt32 cycle = 3; cycle < 34; ++cycle)
        Step(cycle);
    EXPECT_FALSE(Translate(HostTimeOfCycle(0)).found) << "overwritten after 32 cycles";
    EXPECT_TRUE(Translate(HostTimeOfCycle(30)).found);

    transport->Stop();
    EXPECT_FALSE(transport->IsPlaying());
    EXPECT_FALSE(Translate(HostTimeOfCycle(30)).found) << "stopping clears the records";
}

TEST_F(SteppedTransport, StartTimeIsFlooredEverywhere)
{
    std::vector<Float64> located;
    // A lambda without captures converts to a plain function pointer. Keeping it in a variable
    // lets the same pointer be given to the add and the remove, which identify the observer by
    // function and refCon.
    auto record
        = [](void* refCon, Float64 time) { static_cast<std::vector<Float64>*>(refCon)->push_back(time); };
    transport->AddLocateObserver(record, &located);
    transport->SetStartTime(10.7);
    // The comparison covers the number of calls too: one locate, already floored when the observer
    // sees it.
    EXPECT_EQ(located, std::vector<Float64> { 10.0 });
    EXPECT_EQ(transport->GetStartTime(), 10.0);
    EXPECT_EQ(transport->GetStartLocation(), 10.0);
    EXPECT_EQ(transport->GetCurrentLocation(), 10.0);
    EXPECT_TRUE(transport->RemoveLocateObserver(record, &located));
    EXPECT_FALSE(transport->RemoveLocateObserver(record, &located));
    transport->SetEndTime(99.9);
    EXPECT_EQ(transport->GetEndTime(), 99.0);
}

TEST_F(SteppedTransport, StateKeepsTheCurrentLocation)
{
    transport->SetStartTime(300.0);
    CFMutableDictionaryRef state = transport->CopyState();
    // Moves the transport away from 300, so the checks below can pass only if RestoreState really
    // sets the location and the start time.
    transport->SetStartTime(0.0);
    transport->RestoreState(state);
    EXPECT_EQ(transport->GetCurrentLocation(), 300.0);
    EXPECT_EQ(transport->GetStartTime(), 300.0);
    CFDictionaryRemoveAllValues(state);
    try {
        transport->RestoreState(state);
        // Records the failure without leaving the function, so the state is still released at the
        // end.
        ADD_FAILURE() << "a state without a location was taken";
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, -1701);
    }
    CFRelease(state);
}

TEST_F(SteppedTransport, StopNotifierMayRemoveItself)
{
    struct Notified {
        QZTransport* transport;
        int selfRemoving = 0;
        int other = 0;
    } notified { transport };
    // The notifier needs its own address to remove itself, but a lambda that converts to a
    // function pointer cannot capture. A static variable can be named in it without a capture.
    static QZNotifierUPP sSelf = nullptr;
    sSelf = [](void* refCon) {
        auto* n = static_cast<Notified*>(refCon);
        ++n->selfRemoving;
        EXPECT_TRUE(n->transport->RemoveStopNotifier(sSelf, refCon));
    };
    auto other = [](void* refCon) { ++static_cast<Notified*>(refCon)->other; };
    transport->AddStopNotifier(sSelf, &notified);
    transport->AddStopNotifier(other, &notified);
    // The first call runs both notifiers, although the first removes itself during the walk; the
    // second call runs only the other. The counts are therefore 1 and 2, and a walk upset by the
    // removal would show as a lower count for the other.
    transport->NotifyStopped();
    transport->NotifyStopped();
    EXPECT_EQ(notified.selfRemoving, 1);
    EXPECT_EQ(notified.other, 2);
    EXPECT_FALSE(transport->RemoveStopNotifier(sSelf, &notified));
}

TEST_F(SteppedTransport, OverloadListenerLivesFromStartToStop)
{
    transport->Start();
    EXPECT_EQ(transport->GetOverloadDevice(), 0u) << "no notifier, no listener";
    transport->Stop();

    std::atomic<int> overloads { 0 };
    // The notifier is added before Start, because Start decides whether a listener is put on the
    // device.
    transport->AddOverloadNotifier(Count, &overloads);
    transport->Start();
    EXPECT_EQ(transport->GetOverloadDevice(), AudioNullDeviceID());
    AudioNullDeviceReportOverload();
    // The overload may be reported on another thread, so the test polls for up to 200 × 5 ms, one
    // second, and goes on as soon as the count changes.
    for (int i = 0; i < 200 && overloads.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(overloads.load(), 1);
    transport->Stop();
    EXPECT_EQ(transport->GetOverloadDevice(), 0u);
    AudioNullDeviceReportOverload();
    // Nothing signals that a notification did not come, so the test allows 50 ms for a late one
    // before it checks that the count is still 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(overloads.load(), 1);
}

TEST_F(SteppedTransport, DestroyingAPlayingMixerRemovesTheOverloadListener)
{
    std::atomic<int> overloads { 0 };
    transport->AddOverloadNotifier(Count, &overloads);
    transport->Start();
    Step(0);
    // Destroyed without a Stop, so the destructor alone has to take the listener off. TearDown's
    // own reset then finds an empty pointer and does nothing.
    mixer.reset();
    // With the listener left behind this would call into the freed transport.
    AudioNullDeviceReportOverload();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(overloads.load(), 0);
}

TEST_F(SteppedTransport, RenderPathAllocatesNothing)
{
    std::atomic<int> observed { 0 };
    // Time observers also receive the time, so this lambda drops it and passes the counter on to
    // Count.
    transport->AddTimeObserver([](void* refCon, Float64) { Count(refCon); }, &observed);
    transport->Start();
    Step(0); // the first cycle may size buffers
    {
        lwtest::AllocationScope scope;
        // 39 counted cycles are more than the 32 records, so reusing old records falls within the
        // count. With the first step the observer is called 40 times.
        for (UInt32 cycle = 1; cycle < 40; ++cycle)
            Step(cycle);
        Float64 first = 0, last = 0;
        transport->TranslateTime(HostTimeOfCycle(30), first, last);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(observed.load(), 40);
    transport->Stop();
}

TEST_F(SteppedTransport, ConcurrentTranslationOnlySeesWholeRecords)
{
    transport->SetStartTime(0.0);
    transport->Start();
    // The writer steps until the reader has answered often enough, not for a fixed count that a
    // fast build finishes before the reader has asked once.
    constexpr UInt32 kLeastCycles = 3000;
    constexpr UInt32 kAnswers = 1000;
    // Bounds the wait for the reader. If it never gets its answers, the loop ends after 30 seconds
    // and the check on the number of answers fails instead of the test hanging.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<UInt32> stepped { 0 };
    std::atomic<bool> done { false };
    std::atomic<UInt32> answers { 0 }, wrong { 0 };
    std::thread reader([&] {
        std::minstd_rand random(7);
        while (!done.load()) {
            // Two steps are needed before there is a closed record, since the newest cycle is
            // still being filled.
            const UInt32 latest = stepped.load();
            if (latest < 2)
                continue;
            // Reaches back up to 39 cycles, past the 32 that are kept, so some requests meet
            // records that are just being overwritten. The bound by latest keeps the subtraction
            // below from going under zero.
            const UInt32 back = random() % std::min<UInt32>(latest, 40);
            const UInt64 hostTime = HostTimeOfCycle(latest - 1 - back) + random() % kCycleTicks;
            Float64 first = 0, last = 0;
            if (!transport->TranslateTime(hostTime, first, last))
                continue;
            answers.fetch_add(1);
            // Cycle k starts at sample k × frames and at host time HostTimeOfCycle(k).
            const auto cycle = UInt32(first / kFrames);
            // A record mixed from two cycles fails at least one of these conditions. For first =
            // 1536 the cycle is 3, last must be 2047 and the host time must lie from 1,030,000,000
            // to 1,040,000,000. The end is included because the record found last also answers for
            // its end.
            const bool whole = first == Float64(cycle) * kFrames && last == first + kFrames - 1
                && HostTimeOfCycle(cycle) <= hostTime && hostTime <= HostTimeOfCycle(cycle + 1);
            if (!whole)
                wrong.fetch_add(1);
        }
    });
    for (UInt32 cycle = 0;
         cycle < kLeastCycles || (answers.load() < kAnswers && std::chrono::steady_clock::now() < cap);
         ++cycle) {
        Step(cycle);
        // Published after the step has returned, so the reader asks only about cycles that have
        // already run.
        stepped.store(cycle + 1);
    }
    done.store(true);
    // The reader has to finish before Stop, which clears the records, and before the atomics it
    // uses go out of scope.
    reader.join();
    transport->Stop();
    EXPECT_GE(answers.load(), kAnswers);
    EXPECT_EQ(wrong.load(), 0u);
}
