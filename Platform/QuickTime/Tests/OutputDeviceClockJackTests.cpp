// The output-device clock on a private JACK server: while the default output device plays, it
// reads the device's sample clock at the device's rate, and a time base that follows it runs with
// the server.

#include <QuickTime/TimeBases.h>

#include "Eventually.h"
#include "JackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace
{

using OutputDeviceClockJack = lwtest::JackServerTest;

Component clockOf(OSType subtype)
{
    ComponentDescription d { clockComponentType, subtype, 0, 0, 0 };
    return FindNextComponent(nullptr, &d);
}

// Plays silence: the device runs while this procedure is started.
OSStatus silence(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList* out, const AudioTimeStamp*, void*)
{
    for (UInt32 i = 0; out && i < out->mNumberBuffers; ++i)
        if (out->mBuffers[i].mData)
            std::memset(out->mBuffers[i].mData, 0, out->mBuffers[i].mDataByteSize);
    return noErr;
}

SInt64 valueOf(const TimeRecord& record)
{
    return SInt64((UInt64(UInt32(record.value.hi)) << 32) | record.value.lo);
}

// Waits for the server's cycles, not for time: at most 10 s.
inline bool eventually(const std::function<bool()>& pred)
{
    return lwtest::eventually(pred, std::chrono::seconds(10), std::chrono::milliseconds(1));
}

TEST_F(OutputDeviceClockJack, ReadsTheDefaultOutputsSampleClockAndDrivesATimeBase)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    ComponentInstance clock = OpenComponent(clockOf(kOutputDeviceClockSubType));
    ASSERT_TRUE(clock);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(m_device, silence, nullptr, &proc), noErr);
    ASSERT_EQ(AudioDeviceStart(m_device, proc), noErr);
    TimeRecord running {};
    ASSERT_TRUE(eventually([&] { return ClockGetTime(clock, &running) == noErr; }));

    // The device's sample time, between two readings of the clock.
    TimeRecord before {}, after {};
    AudioTimeStamp device {};
    ASSERT_EQ(ClockGetTime(clock, &before), noErr);
    ASSERT_EQ(AudioDeviceGetCurrentTime(m_device, &device), noErr);
    ASSERT_EQ(ClockGetTime(clock, &after), noErr);
    EXPECT_EQ(before.scale, 48000);
    EXPECT_LE(valueOf(before), SInt64(device.mSampleTime));
    EXPECT_LE(SInt64(device.mSampleTime), valueOf(after));

    // It moves as the server runs.
    const SInt64 start = valueOf(after);
    TimeRecord now {};
    EXPECT_TRUE(
        eventually([&] { return ClockGetTime(clock, &now) == noErr && valueOf(now) >= start + 2 * 256; }));
    EXPECT_EQ(now.scale, 48000);

    // A time base that follows it starts at 0 and runs at its rate with the server.
    TimeBase tb = NewTimeBase();
    ASSERT_TRUE(tb);
    SetTimeBaseMasterClock(tb, clockOf(kOutputDeviceClockSubType), nullptr);
    EXPECT_EQ(GetTimeBaseTime(tb, 48000, nullptr), 0);
    SetTimeBaseRate(tb, 0x10000);
    EXPECT_TRUE(eventually([&] { return GetTimeBaseTime(tb, 48000, nullptr) >= 2 * 256; }));
    // A wait on it ends once the server has played to the time asked for.
    const TimeValue target = GetTimeBaseTime(tb, 48000, nullptr) + 256;
    EXPECT_TRUE(TimeBaseWaitUntil(tb, target, 48000, nullptr));
    EXPECT_GE(GetTimeBaseTime(tb, 48000, nullptr), target);
    DisposeTimeBase(tb);
    AudioDeviceStop(m_device, proc);
    AudioDeviceDestroyIOProcID(m_device, proc);
    CloseComponent(clock);
}

} // namespace
