// Time bases over clock components.

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreAudio/AudioHardware.h>
#include <QuickTime/TimeBases.h>
#include <mach/mach_time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct TimeBaseRecord {
    ComponentInstance master = nullptr;
    Fixed rate = 0;
    // The base's time, in nanoseconds, at the clock's anchor time.
    __int128 anchorBaseNanos = 0;
    __int128 anchorClockNanos = 0;
};

namespace
{

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::mutex g_timeMutex;
std::condition_variable g_timeChanged;
std::atomic<std::uint64_t> g_steppedNanos { 0 };

enum class ClockKind { host, outputDevice, stepped };

ComponentResult outputDeviceTime(TimeRecord* out)
{
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 size = sizeof device;
    AudioObjectPropertyAddress address { kAudioHardwarePropertyDefaultOutputDevice,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    OSStatus status
        = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device);
    if (status != noErr)
        return status;
    Float64 rate = 0;
    size = sizeof rate;
    address.mSelector = kAudioDevicePropertyNominalSampleRate;
    status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &rate);
    if (status != noErr || rate <= 0)
        return status != noErr ? status : ComponentResult(paramErr);
    AudioTimeStamp now {};
    status = AudioDeviceGetCurrentTime(device, &now);
    if (status != noErr)
        return status;
    const std::int64_t frames = std::int64_t(now.mSampleTime);
    out->value.lo = UInt32(std::uint64_t(frames));
    out->value.hi = SInt32(frames >> 32);
    out->scale = TimeScale(rate);
    return noErr;
}

template <ClockKind Kind> ComponentResult clockEntry(ComponentParameters* cp, Handle)
{
    switch (cp->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    case kComponentCanDoSelect:
        return componentdispatch::argument<SInt16>(cp, 0) == kClockGetTimeSelect;
    case kClockGetTimeSelect: {
        if (componentdispatch::argumentCount(cp) < 1)
            return paramErr;
        auto* out = componentdispatch::argument<TimeRecord*>(cp, 0);
        if (!out)
            return paramErr;
        out->base = nullptr;
        if constexpr (Kind == ClockKind::outputDevice) {
            return outputDeviceTime(out);
        } else {
            const std::uint64_t nanos
                = Kind == ClockKind::host ? mach_absolute_time() : g_steppedNanos.load();
            out->value.lo = UInt32(nanos);
            out->value.hi = SInt32(nanos >> 32);
            out->scale = kNanosPerSecond;
            return noErr;
        }
    }
    default:
        return badComponentSelector;
    }
}

void registerClocks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const auto add = [](OSType subtype, ComponentRoutineUPP entry, const char* name) {
            ComponentDescription d { clockComponentType, subtype, kAudioUnitManufacturer_System, 0, 0 };
            RegisterComponentWithNames(&d, entry, name, "clock");
        };
        add(kHostClockSubType, clockEntry<ClockKind::host>, "Host clock");
        add(kOutputDeviceClockSubType, clockEntry<ClockKind::outputDevice>, "Output device clock");
        add(kSteppedClockSubType, clockEntry<ClockKind::stepped>, "Stepped clock");
    });
}

// Registered before main, so that a search for a clock finds them.
const bool g_clocksRegistered = (registerClocks(), true);

bool isStepped(ComponentInstance clock)
{
    ComponentDescription d {};
    return clock && GetComponentInfo(GetComponentFromInstance(clock), &d, nullptr, nullptr, nullptr) == noErr
        && d.componentSubType == kSteppedClockSubType;
}

// The clock's time in nanoseconds; false when it cannot be read.
bool clockNanos(ComponentInstance clock, __int128& nanos)
{
    TimeRecord now {};
    if (!clock || ClockGetTime(clock, &now) != noErr || now.scale <= 0)
        return false;
    const __int128 value = (__int128(now.value.hi) << 32) | now.value.lo;
    nanos = value * kNanosPerSecond / now.scale;
    return true;
}

// Under g_timeMutex.
__int128 baseNanosLocked(TimeBaseRecord* tb)
{
    __int128 clock = 0;
    if (!tb->master || !clockNanos(tb->master, clock))
        return tb->anchorBaseNanos;
    return tb->anchorBaseNanos + (clock - tb->anchorClockNanos) * tb->rate / 0x10000;
}

} // namespace

extern "C" {

ComponentResult ClockGetTime(ComponentInstance clock, TimeRecord* out)
{
    return componentdispatch::call(clock, kClockGetTimeSelect, out);
}

TimeBase NewTimeBase(void)
{
    registerClocks();
    return new (std::nothrow) TimeBaseRecord;
}

void DisposeTimeBase(TimeBase tb)
{
    if (!tb)
        return;
    {
        std::lock_guard lock(g_timeMutex);
        if (tb->master)
            CloseComponent(tb->master);
        tb->master = nullptr;
    }
    g_timeChanged.notify_all();
    delete tb;
}

void SetTimeBaseMasterClock(TimeBase slave, Component clockMeister, const TimeRecord* /*slaveZero*/)
{
    if (!slave)
        return;
    ComponentInstance clock = nullptr;
    if (clockMeister && OpenAComponent(clockMeister, &clock) != noErr)
        clock = nullptr;
    {
        std::lock_guard lock(g_timeMutex);
        if (slave->master)
            CloseComponent(slave->master);
        slave->master = clock;
        slave->anchorBaseNanos = 0;
        slave->anchorClockNanos = 0;
        if (clock)
            clockNanos(clock, slave->anchorClockNanos);
    }
    g_timeChanged.notify_all();
}

void SetTimeBaseRate(TimeBase tb, Fixed r)
{
    if (!tb)
        return;
    {
        std::lock_guard lock(g_timeMutex);
        tb->anchorBaseNanos = baseNanosLocked(tb);
        if (tb->master)
            clockNanos(tb->master, tb->anchorClockNanos);
        tb->rate = r;
    }
    g_timeChanged.notify_all();
}

Fixed GetTimeBaseRate(TimeBase tb)
{
    if (!tb)
        return 0;
    std::lock_guard lock(g_timeMutex);
    return tb->rate;
}

TimeValue GetTimeBaseTime(TimeBase tb, TimeScale s, TimeRecord* tr)
{
    if (!tb || s <= 0)
        return 0;
    __int128 nanos;
    {
        std::lock_guard lock(g_timeMutex);
        nanos = baseNanosLocked(tb);
    }
    const std::int64_t value = std::int64_t(nanos * s / kNanosPerSecond);
    if (tr) {
        tr->value.lo = UInt32(std::uint64_t(value));
        tr->value.hi = SInt32(value >> 32);
        tr->scale = s;
        tr->base = tb;
    }
    return TimeValue(std::uint32_t(std::uint64_t(value)));
}

Boolean TimeBaseWaitUntil(TimeBase tb, TimeValue64 t, TimeScale s, const Boolean* cancel)
{
    if (!tb || s <= 0)
        return false;
    // Rounded up: a wait ends when GetTimeBaseTime at this scale, which rounds down, reads t.
    const __int128 scaled = __int128(t) * kNanosPerSecond;
    const __int128 target = scaled / s + (scaled % s > 0 ? 1 : 0);
    std::unique_lock lock(g_timeMutex);
    for (;;) {
        if (cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE))
            return false;
        const __int128 now = baseNanosLocked(tb);
        if (now >= target)
            return true;
        if (tb->rate <= 0 || !tb->master || isStepped(tb->master)) {
            g_timeChanged.wait(lock);
            continue;
        }
        const __int128 clockNanosLeft = (target - now) * 0x10000 / tb->rate;
        const auto wait = std::chrono::nanoseconds(
            std::int64_t(clockNanosLeft < kNanosPerSecond ? clockNanosLeft : kNanosPerSecond));
        g_timeChanged.wait_for(lock, wait + std::chrono::microseconds(50));
    }
}

void TimeBaseWakeWaiters(void)
{
    {
        std::lock_guard lock(g_timeMutex);
    }
    g_timeChanged.notify_all();
}

void SteppedClockAdvance(UInt64 nanoseconds)
{
    {
        std::lock_guard lock(g_timeMutex);
        g_steppedNanos += nanoseconds;
    }
    g_timeChanged.notify_all();
}

} // extern "C"
