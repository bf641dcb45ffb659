#pragma once
// A procedure that stops its own device from inside its cycle, as the hardware layer allows, and
// what every device must then do: the stop returns inside the cycle, the device still running,
// having taken no lock and allocated nothing (so it never waited for the cycle it was made in);
// the device stops after that cycle and its listeners hear of it; the procedure hears nothing more
// until it is started again, and then runs from sample time 0.

#include <CoreAudio/CoreAudio.h>

#include "AllocationCounter.h"
#include "Eventually.h"
#include "LockCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class SelfStoppingProc
{
public:
    static constexpr int kStopAt = 3; // the call that stops the device
    static constexpr int kKept = 64; // calls whose sample times are kept

    AudioDeviceIOProcID id = nullptr;
    std::atomic<int> calls { 0 };
    std::array<Float64, kKept> sampleTimes {};

    struct Stop {
        bool made = false;
        OSStatus status = -1;
        UInt32 deviceRunningAsItReturned = 0;
        std::uint64_t locksAndAllocations = 0;
    };
    // The stop as the procedure made it, once it has returned.
    bool waitForStop(Stop& out)
    {
        std::unique_lock lock(m_mutex);
        const bool made = m_madeStop.wait_for(lock, std::chrono::seconds(10), [&] { return m_stop.made; });
        out = m_stop;
        return made;
    }

    static OSStatus proc(AudioObjectID device, const AudioTimeStamp*, const AudioBufferList*,
        const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp* outTime, void* client)
    {
        auto* self = static_cast<SelfStoppingProc*>(client);
        const int call = self->calls.fetch_add(1);
        if (call < kKept)
            self->sampleTimes[call] = outTime->mSampleTime;
        if (call + 1 != kStopAt)
            return noErr;
        Stop stop { .made = true };
        {
            lwtest::AllocationScope allocations;
            lwtest::BlockingLockScope locks;
            stop.status = AudioDeviceStop(device, self->id);
            stop.locksAndAllocations = allocations.count() + allocations.frees() + locks.count();
        }
        UInt32 size = sizeof stop.deviceRunningAsItReturned;
        AudioDeviceGetProperty(
            device, 0, false, kAudioDevicePropertyDeviceIsRunning, &size, &stop.deviceRunningAsItReturned);
        std::lock_guard lock(self->m_mutex);
        self->m_stop = stop;
        self->m_madeStop.notify_all();
        return noErr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_madeStop;
    Stop m_stop;
};

inline OSStatus countRunningNotices(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
{
    ++*static_cast<std::atomic<int>*>(client);
    return noErr;
}

// The whole course on a device that is stopped, with nothing else started on it.
inline void expectAStopFromInsideTheCycleToTakeEffectAfterIt(AudioDeviceID device)
{
    UInt32 frames = 0, size = sizeof frames;
    ASSERT_EQ(
        noErr, AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &frames));
    Float64 rate = 0;
    size = sizeof rate;
    ASSERT_EQ(
        noErr, AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate));
    const auto isRunning = [&] {
        UInt32 value = 1, valueSize = sizeof value;
        EXPECT_EQ(noErr,
            AudioDeviceGetProperty(
                device, 0, false, kAudioDevicePropertyDeviceIsRunning, &valueSize, &value));
        return value != 0;
    };
    std::atomic<int> runningNotices { 0 };
    const AudioObjectPropertyAddress running { kAudioDevicePropertyDeviceIsRunning,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    ASSERT_EQ(noErr, AudioObjectAddPropertyListener(device, &running, countRunningNotices, &runningNotices));

    SelfStoppingProc p;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(device, SelfStoppingProc::proc, &p, &p.id));
    ASSERT_EQ(noErr, AudioDeviceStart(device, p.id));
    SelfStoppingProc::Stop stop;
    EXPECT_TRUE(p.waitForStop(stop)) << "the procedure was not called " << SelfStoppingProc::kStopAt
                                     << " times";
    EXPECT_EQ(stop.status, noErr);
    EXPECT_EQ(stop.locksAndAllocations, 0u) << "the stop locked or allocated on the I/O thread";
    EXPECT_EQ(stop.deviceRunningAsItReturned, 1u)
        << "the stop did not return inside the cycle it was made in";
    EXPECT_TRUE(lwtest::eventually([&] { return !isRunning(); })) << "the device still runs";
    // Its start and its stop.
    EXPECT_TRUE(lwtest::eventually([&] { return runningNotices.load() >= 2; }));
    // Cycles would have come meanwhile, had the device gone on running.
    std::this_thread::sleep_for(std::chrono::duration<double>(4.0 * frames / rate));
    EXPECT_EQ(p.calls.load(), SelfStoppingProc::kStopAt) << "the procedure was called after its stop";

    EXPECT_EQ(noErr, AudioDeviceStart(device, p.id));
    EXPECT_TRUE(lwtest::eventually([&] { return p.calls.load() >= SelfStoppingProc::kStopAt + 2; }))
        << "started again, the device does not run";
    EXPECT_TRUE(isRunning());
    EXPECT_EQ(noErr, AudioDeviceStop(device, p.id));
    EXPECT_EQ(noErr, AudioDeviceDestroyIOProcID(device, p.id));
    EXPECT_FALSE(isRunning());
    EXPECT_EQ(
        noErr, AudioObjectRemovePropertyListener(device, &running, countRunningNotices, &runningNotices));
    EXPECT_EQ(p.sampleTimes[SelfStoppingProc::kStopAt], 0.0) << "the first cycle after the start again";
    EXPECT_EQ(p.sampleTimes[SelfStoppingProc::kStopAt + 1], Float64(frames));
}
