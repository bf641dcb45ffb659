#include "AudioDevice.h"

#include "HardwareNotifier.h"

#include <CoreAudio/HostTime.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace coreaudio
{

namespace
{
// The device whose cycle this thread runs. Initial-exec: read on the I/O thread, where a lazily
// made block of thread storage would allocate.
thread_local __attribute__((tls_model("initial-exec"))) Device* t_cycleDevice = nullptr;
} // namespace

Device* Device::inCycleOnThisThread()
{
    return t_cycleDevice;
}

Device::Slot* Device::slotFor(AudioDeviceIOProcID id)
{
    for (Slot& s : m_slots)
        if (id && reinterpret_cast<AudioDeviceIOProcID>(&s) == id && s.proc.load())
            return &s;
    return nullptr;
}

OSStatus Device::createIOProc(AudioDeviceIOProc proc, void* client, AudioDeviceIOProcID& outID)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard lock(m_ioMutex);
    for (Slot& s : m_slots)
        if (!s.proc.load()) {
            s.client.store(client);
            s.started.store(false);
            s.proc.store(proc, std::memory_order_release);
            outID = reinterpret_cast<AudioDeviceIOProcID>(&s);
            return noErr;
        }
    return kAudioHardwareIllegalOperationError;
}

OSStatus Device::destroyIOProc(AudioDeviceIOProcID id)
{
    stopIOProc(id);
    std::lock_guard lock(m_ioMutex);
    Slot* slot = slotFor(id);
    if (!slot)
        return kAudioHardwareIllegalOperationError;
    slot->proc.store(nullptr, std::memory_order_release);
    waitForCycleEnd();
    return noErr;
}

bool Device::anyStarted() const
{
    for (const Slot& s : m_slots)
        if (s.proc.load() && s.started.load())
            return true;
    return false;
}

OSStatus Device::startIOProc(AudioDeviceIOProcID id)
{
    bool startedNow = false;
    {
        std::lock_guard lock(m_ioMutex);
        Slot* slot = slotFor(id);
        if (!slot)
            return kAudioHardwareIllegalOperationError;
        // Running, not whether a procedure is started: one stopped inside a cycle leaves the
        // hardware running until that cycle's end, and this start then keeps it running.
        const bool wasRunning = m_running.load();
        slot->started.store(true, std::memory_order_release);
        if (!wasRunning) {
            m_stopAfterCycle.store(false);
            m_sampleTime.store(0.0);
            if (OSStatus s = startHardware(); s != noErr) {
                slot->started.store(false);
                return s;
            }
            m_running.store(true, std::memory_order_release);
            startedNow = true;
        }
    }
    if (startedNow)
        notifyProperty(m_id, kAudioDevicePropertyDeviceIsRunning);
    return noErr;
}

OSStatus Device::stopIOProc(AudioDeviceIOProcID id)
{
    if (inCycleOnThisThread() == this) {
        // Waiting here would wait for this very cycle, and the lock is for control threads.
        Slot* slot = slotFor(id);
        if (!slot)
            return kAudioHardwareIllegalOperationError;
        if (slot->started.exchange(false))
            m_stopAfterCycle.store(true, std::memory_order_release);
        return noErr;
    }
    bool stoppedNow = false;
    {
        std::lock_guard lock(m_ioMutex);
        Slot* slot = slotFor(id);
        if (!slot)
            return kAudioHardwareIllegalOperationError;
        const bool wasStarted = slot->started.exchange(false);
        // Also when the procedure stopped itself in the cycle still running: the caller may free
        // what the procedure uses once this returns.
        waitForCycleEnd();
        if (!wasStarted)
            return noErr;
        if (!anyStarted() && m_running.load()) {
            stopHardware();
            m_running.store(false, std::memory_order_release);
            stoppedNow = true;
        }
    }
    if (stoppedNow)
        notifyProperty(m_id, kAudioDevicePropertyDeviceIsRunning);
    return noErr;
}

void Device::hardwareStopped()
{
    {
        std::lock_guard lock(m_ioMutex);
        for (Slot& s : m_slots)
            s.started.store(false);
        m_running.store(false, std::memory_order_release);
    }
    notifyProperty(m_id, kAudioDevicePropertyDeviceIsRunning);
}

OSStatus Device::currentTime(AudioTimeStamp& out) const
{
    if (!running())
        return kAudioHardwareNotRunningError;
    Float64 cycleEnd = 0;
    UInt64 cycleHost = 0;
    UInt32 frames = 0;
    for (;;) {
        // Sequentially consistent throughout: no fences, which the thread checker cannot see.
        const UInt32 before = m_cycleSequence.load();
        cycleEnd = m_sampleTime.load();
        cycleHost = m_lastHostTime.load();
        frames = m_lastCycleFrames.load();
        if (before % 2 == 0 && m_cycleSequence.load() == before)
            break;
    }
    out = AudioTimeStamp {};
    out.mSampleTime = cycleEnd;
    out.mHostTime = cycleHost;
    // Between cycles the time runs on with the host clock, as the hardware's does, so that a clock
    // read from it does not stand still for a whole buffer; a late cycle holds it a buffer ahead.
    const Float64 rate = sampleRate();
    const UInt64 now = AudioGetCurrentHostTime();
    if (cyclesFollowHostClock() && cycleHost != 0 && frames != 0 && rate > 0 && now >= cycleHost) {
        const Float64 elapsed = std::min(Float64(now - cycleHost) * rate / 1e9, 2.0 * frames);
        out.mSampleTime = cycleEnd - frames + elapsed;
        out.mHostTime = cycleHost + UInt64(elapsed * 1e9 / rate);
    }
    out.mRateScalar = 1.0;
    out.mFlags
        = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    return noErr;
}

void Device::waitForCycleEnd() const
{
    // A cycle is short; stepping tests run cycles on the caller's thread, never concurrently.
    for (int i = 0; i < 20000 && m_inCycle.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Device::runCycle(UInt32 frames, UInt64 hostTime, const AudioBufferList* input, AudioBufferList* output)
{
    t_cycleDevice = this;
    m_inCycle.store(true, std::memory_order_seq_cst);
    AudioTimeStamp now {};
    now.mSampleTime = m_sampleTime.load(std::memory_order_relaxed);
    now.mHostTime = hostTime;
    now.mRateScalar = 1.0;
    now.mFlags
        = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    if (output)
        for (UInt32 b = 0; b < output->mNumberBuffers; ++b)
            if (output->mBuffers[b].mData) {
                auto* p = static_cast<Float32*>(output->mBuffers[b].mData);
                for (UInt32 i = 0; i < frames * output->mBuffers[b].mNumberChannels; ++i)
                    p[i] = 0.0f;
            }
    for (Slot& s : m_slots) {
        AudioDeviceIOProc proc = s.proc.load(std::memory_order_acquire);
        if (proc && s.started.load(std::memory_order_acquire))
            proc(m_id, &now, input, &now, output, &now, s.client.load(std::memory_order_relaxed));
    }
    const UInt32 sequence = m_cycleSequence.load(std::memory_order_relaxed);
    m_cycleSequence.store(sequence + 1);
    m_lastHostTime.store(hostTime);
    m_lastCycleFrames.store(frames);
    m_sampleTime.store(now.mSampleTime + frames);
    m_cycleSequence.store(sequence + 2);
    m_inCycle.store(false, std::memory_order_release);
    t_cycleDevice = nullptr;
    if (m_stopAfterCycle.load(std::memory_order_acquire))
        stopAfterCycle();
}

void Device::stopAfterCycle()
{
    std::unique_lock lock(m_ioMutex, std::try_to_lock);
    // A control thread is starting, stopping, making or removing a procedure: it decides, or the
    // end of a later cycle does.
    if (!lock.owns_lock())
        return;
    m_stopAfterCycle.store(false);
    if (anyStarted() || !m_running.load())
        return;
    stopHardware();
    m_running.store(false, std::memory_order_release);
    lock.unlock();
    reportChange(kAudioDevicePropertyDeviceIsRunning);
}

void Device::reportChange(AudioDevicePropertyID selector)
{
    for (auto& slot : m_changes) {
        AudioDevicePropertyID expected = 0;
        if (slot.load() == selector || slot.compare_exchange_strong(expected, selector))
            break;
    }
    wakeNotifier();
}

void Device::reportOverload()
{
    m_overloadPending.store(true, std::memory_order_release);
    wakeNotifier();
}

} // namespace coreaudio
