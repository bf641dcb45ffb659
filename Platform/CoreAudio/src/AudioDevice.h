#pragma once
// A device of the hardware layer. Backends derive from Device and call runCycle from their I/O
// thread; the registry (DeviceRegistry.h) owns them.
//
// Threads: control threads make, start, stop and remove I/O procedures, one at a time under the
// I/O-procedure lock. The I/O thread runs the cycles and never waits on that lock. Of the calls
// on procedures, a procedure may make only a stop of its own device from inside its cycle.
// Property listeners hear of changes on the notification thread (HardwareNotifier.h).

#include <CoreAudio/AudioHardware.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace coreaudio
{

class Device
{
public:
    explicit Device(AudioDeviceID id)
        : m_id(id)
    {
    }
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    AudioDeviceID id() const { return m_id; }
    virtual std::string uid() const = 0;
    virtual std::string name() const = 0;
    virtual UInt32 channels(bool input) const = 0;
    virtual Float64 sampleRate() const = 0;
    virtual std::vector<AudioValueRange> availableSampleRates() const = 0;
    virtual OSStatus setSampleRate(Float64 rate) = 0;
    virtual UInt32 bufferFrameSize() const = 0;
    virtual AudioValueRange bufferFrameSizeRange() const = 0;
    virtual OSStatus setBufferFrameSize(UInt32 frames) = 0;
    virtual UInt32 latencyFrames(bool input) const = 0;
    virtual bool alive() const { return true; }
    // The sample format of the hardware's stream on that side ('pft '): 32-bit float unless a
    // backend says otherwise. The I/O procedures always get 32-bit float.
    virtual void physicalSampleFormat(bool /*input*/, UInt32& bitsPerChannel, bool& isFloat) const
    {
        bitsPerChannel = 32;
        isFloat = true;
    }
    // noErr, or why the stream formats cannot be read just now (a device reconfiguring).
    virtual OSStatus formatReadStatus() const { return noErr; }
    // Name of a channel counted from 1 (at most channels(input)).
    virtual std::string channelName(bool input, UInt32 channel) const
    {
        return (input ? "Input " : "Output ") + std::to_string(channel);
    }

    bool running() const { return m_running.load(std::memory_order_acquire); }
    // Control threads. An I/O procedure's id is an opaque token of its slot: one procedure may be
    // created several times with different client data.
    OSStatus createIOProc(AudioDeviceIOProc proc, void* client, AudioDeviceIOProcID& outID);
    OSStatus destroyIOProc(AudioDeviceIOProcID id);
    OSStatus startIOProc(AudioDeviceIOProcID id);
    // Control threads: returns once the procedure's cycle in progress has ended, the device
    // stopped when it was the last. Or the I/O thread, from inside this device's own cycle (a
    // procedure stopping itself or another): no lock, no allocation, no wait; the procedure gets
    // no further calls, and the device stops after the cycle when no procedure runs any more.
    OSStatus stopIOProc(AudioDeviceIOProcID id);
    // The device whose cycle the calling thread is inside, else null.
    static Device* inCycleOnThisThread();
    // Any thread: the sample time now, moved on from the last cycle with the host clock.
    OSStatus currentTime(AudioTimeStamp& out) const;

    // I/O thread: runs every started procedure once over `frames` frames. Output buffers are
    // cleared first. No locks but a try-lock, no allocation. Where a procedure stopped the last
    // one from inside the cycle, the device stops at its end, or at the end of a later cycle when
    // a control thread holds the I/O-procedure lock.
    void runCycle(UInt32 frames, UInt64 hostTime, const AudioBufferList* input, AudioBufferList* output);
    // I/O thread: the cycle came late; listeners of 'over' hear of it on the notification thread.
    void reportOverload();
    bool takeOverload() { return m_overloadPending.exchange(false, std::memory_order_acq_rel); }
    // Any thread, lock-free: a property changed underneath (buffer size, rate, server gone);
    // listeners hear of it on the notification thread.
    void reportChange(AudioDevicePropertyID selector);
    AudioDevicePropertyID takeChange(UInt32 index)
    {
        return index < kMaxChanges ? m_changes[index].exchange(0, std::memory_order_acq_rel) : 0;
    }
    static constexpr UInt32 kMaxChanges = 8;

protected:
    // Called with the I/O-procedure lock held, when the first procedure starts or the last stops.
    // A stop made inside a cycle calls stopHardware on the I/O thread itself, at the cycle's end,
    // under a try-lock: it must then not wait for that thread, and the next startHardware must
    // not find it in the way.
    virtual OSStatus startHardware() = 0;
    virtual void stopHardware() = 0;
    // Backends call this when the hardware stops on its own (server gone).
    void hardwareStopped();
    void resetSampleTime() { m_sampleTime.store(0.0, std::memory_order_relaxed); }
    // Whether the cycles' host times are the host clock's (not a test's own stepped times).
    virtual bool cyclesFollowHostClock() const { return true; }

private:
    struct Slot {
        std::atomic<AudioDeviceIOProc> proc { nullptr };
        std::atomic<void*> client { nullptr };
        std::atomic<bool> started { false };
    };
    bool anyStarted() const;
    Slot* slotFor(AudioDeviceIOProcID id);
    void waitForCycleEnd() const;
    // I/O thread, at the end of a cycle in which a procedure was stopped.
    void stopAfterCycle();

    AudioDeviceID m_id;
    std::mutex m_ioMutex;
    std::array<Slot, 16> m_slots;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_inCycle { false };
    // A procedure was stopped inside a cycle: the device stops after it if none runs any more.
    std::atomic<bool> m_stopAfterCycle { false };
    std::atomic<bool> m_overloadPending { false };
    std::array<std::atomic<AudioDevicePropertyID>, kMaxChanges> m_changes {};
    // The last cycle: its end in samples, its start in host time and its length, written as one
    // under m_cycleSequence (odd while the I/O thread writes).
    std::atomic<UInt32> m_cycleSequence { 0 };
    std::atomic<Float64> m_sampleTime { 0.0 };
    std::atomic<UInt64> m_lastHostTime { 0 };
    std::atomic<UInt32> m_lastCycleFrames { 0 };
};

// Backends made elsewhere.
std::shared_ptr<Device> makeNullDevice(AudioDeviceID id);
Device* nullDevice();
// A JACK device on the named server (empty: the default one, JACK_DEFAULT_SERVER or "default")
// when it answers; null otherwise.
std::shared_ptr<Device> makeJackDevice(AudioDeviceID id, const std::string& server);

} // namespace coreaudio
