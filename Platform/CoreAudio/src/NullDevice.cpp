// The null device: always present, paced by a real-time thread, or stepped by tests. Two
// outputs and two inputs unless a test asks for more; the inputs capture silence unless a test
// gives them a signal, as 32-bit float samples unless a test gives them an integer format.

#include <CoreAudio/HostTime.h>
#include <CoreAudio/NullDevice.h>

#include "DeviceRegistry.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace coreaudio
{

namespace
{

// Storage for samples and buffer lists is allocated at these limits once, so changing the channel
// count or buffer size never reallocates it.
constexpr UInt32 kMaxInputChannels = 32;
constexpr UInt32 kMaxOutputChannels = 32;
// Also the distance between channels in m_output and m_input, whatever the current buffer size:
// channel 3 starts at sample 3 * 4096 = 12288.
constexpr UInt32 kMaxBufferFrames = 4096;
constexpr UInt32 kMinBufferFrames = 16;
const Float64 kRates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };

// One cycle() serves both modes: pace() calls it on the device's own thread, step() on the
// caller's. Neither takes a lock, so the setters for what a cycle reads (rate, buffer size,
// channel counts, input procedure and format) refuse while the device runs.
class NullDevice final : public Device
{
public:
    explicit NullDevice(AudioDeviceID id)
        : Device(id)
        , m_output(size_t(kMaxOutputChannels) * kMaxBufferFrames, 0.0f)
        , m_silence(kMaxBufferFrames, 0.0f)
        , m_input(size_t(kMaxInputChannels) * kMaxBufferFrames, 0.0f)
    {
        // The lists lie in zeroed raw storage, and cycle() loops up to mNumberBuffers; left at
        // zero, no channel would be set up.
        list()->mNumberBuffers = m_outputChannels.load();
        inputList()->mNumberBuffers = m_inputChannels.load();
    }
    // The pacing thread uses the members, so it has to end before they are destroyed; destroying a
    // std::thread that is still joinable would also terminate the process.
    ~NullDevice() override { stopThread(); }

    std::string uid() const override { return "null"; }
    std::string name() const override { return "Null Output"; }
    UInt32 channels(bool input) const override
    {
        return input ? m_inputChannels.load() : m_outputChannels.load();
    }
    Float64 sampleRate() const override { return m_rate.load(); }
    std::vector<AudioValueRange> availableSampleRates() const override
    {
        std::vector<AudioValueRange> r;
        for (Float64 rate : kRates)
            r.push_back({ rate, rate });
        return r;
    }
    OSStatus setSampleRate(Float64 rate) override
    {
        // The match is exact: 44100.0 is accepted, 44100.5 is not.
        if (std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates))
            return kAudioDeviceUnsupportedFormatError;
        if (running())
            return kAudioHardwareIllegalOperationError;
        m_rate.store(rate);
        return noErr;
    }
    UInt32 bufferFrameSize() const override { return m_bufferFrames.load(); }
    AudioValueRange bufferFrameSizeRange() const override
    {
        return { Float64(kMinBufferFrames), Float64(kMaxBufferFrames) };
    }
    OSStatus setBufferFrameSize(UInt32 frames) override
    {
        if (frames < kMinBufferFrames || frames > kMaxBufferFrames)
            return kAudioHardwareIllegalOperationError;
        // pace() reads the size and the rate once, when its thread begins, so a change during a
        // run would leave its period wrong.
        if (running())
            return kAudioHardwareIllegalOperationError;
        m_bufferFrames.store(frames);
        return noErr;
    }
    UInt32 latencyFrames(bool) const override { return 0; }
    void physicalSampleFormat(bool input, UInt32& bitsPerChannel, bool& isFloat) const override
    {
        bitsPerChannel = input ? m_inputBits.load() : 32;
        isFloat = !input || m_inputFloat.load();
    }
    OSStatus formatReadStatus() const override
    {
        // The acquire pairs with the release in failFormatReads(): whoever sees the new end time
        // also sees the status stored before it. Zero means no failure is set; otherwise the
        // failure ends by itself when the host clock reaches the time.
        const UInt64 until = m_formatFailsUntil.load(std::memory_order_acquire);
        return until != 0 && AudioGetCurrentHostTime() < until ? m_formatFailure.load() : OSStatus(noErr);
    }

    OSStatus setInputSampleFormat(UInt32 bits, bool isFloat)
    {
        // Float is accepted at 32 bits only, integer at 16, 24 or 32.
        if (isFloat ? bits != 32 : bits != 16 && bits != 24 && bits != 32)
            return kAudioDeviceUnsupportedFormatError;
        if (running())
            return kAudioHardwareIllegalOperationError;
        // Both exchanges run before the test, since joining them with || would skip the second
        // whenever the first reports a change. Going from 32-bit float to 16-bit integer changes
        // both values but gives one report.
        const bool bitsChanged = m_inputBits.exchange(bits) != bits;
        const bool kindChanged = m_inputFloat.exchange(isFloat) != isFloat;
        if (bitsChanged || kindChanged)
            reportChange(kAudioStreamPropertyPhysicalFormat);
        return noErr;
    }

    void failFormatReads(UInt64 untilHostTime, OSStatus status)
    {
        m_formatFailure.store(status);
        m_formatFailsUntil.store(untilHostTime, std::memory_order_release);
    }

    OSStatus setStepping(bool stepping)
    {
        // startHardware() reads the mode to decide whether to create a thread, so it can change
        // only between runs.
        if (running())
            return kAudioHardwareIllegalOperationError;
        m_stepping.store(stepping);
        return noErr;
    }

    OSStatus setOutputChannels(UInt32 channels)
    {
        if (channels == 0 || channels > kMaxOutputChannels)
            return kAudioHardwareIllegalOperationError;
        if (running())
            return kAudioHardwareIllegalOperationError;
        // The list's count must follow the atomic one: cycle() loops over the list, while
        // copyLastOutput() checks its channel against the atomic. Setting the same count again
        // succeeds without a report.
        if (m_outputChannels.exchange(channels) != channels) {
            list()->mNumberBuffers = channels;
            reportChange(kAudioDevicePropertyStreamConfiguration);
        }
        return noErr;
    }

    OSStatus setInputChannels(UInt32 channels)
    {
        if (channels == 0 || channels > kMaxInputChannels)
            return kAudioHardwareIllegalOperationError;
        if (running())
            return kAudioHardwareIllegalOperationError;
        if (m_inputChannels.exchange(channels) != channels) {
            inputList()->mNumberBuffers = channels;
            reportChange(kAudioDevicePropertyStreamConfiguration);
        }
        return noErr;
    }

    // A null procedure brings back silence. The context is only kept as a pointer and handed back,
    // so the caller must keep it valid while the procedure is set.
    OSStatus setInputProc(AudioNullDeviceInputProc proc, void* context)
    {
        if (running())
            return kAudioHardwareIllegalOperationError;
        m_inputProc = proc;
        m_inputContext = context;
        return noErr;
    }

    OSStatus step(UInt32 frames, UInt64 hostTime)
    {
        if (!m_stepping.load() || !running())
            return kAudioHardwareNotRunningError;
        // A step may be shorter than the buffer size: with 512 set, 100 frames are accepted, 0 and
        // 513 refused.
        if (frames == 0 || frames > bufferFrameSize())
            return kAudioHardwareIllegalOperationError;
        cycle(frames, hostTime);
        return noErr;
    }

    OSStatus copyLastOutput(UInt32 channel, Float32* out, UInt32 frames) const
    {
        // Channels count from zero, and no more frames can be copied than the last cycle had.
        // Before the first cycle that length is 0, so only an empty copy succeeds.
        if (channel >= m_outputChannels.load() || frames > m_lastFrames.load())
            return kAudioHardwareIllegalOperationError;
        std::memcpy(out, m_output.data() + size_t(channel) * kMaxBufferFrames, frames * sizeof(Float32));
        return noErr;
    }

protected:
    bool cyclesFollowHostClock() const override { return !m_stepping.load(); }
    OSStatus startHardware() override
    {
        // The thread of a stop made inside its own cycle has ended, or ends after that cycle.
        if (m_thread.joinable())
            m_thread.join();
        resetSampleTime();
        m_inputFrame = 0;
        if (m_stepping.load())
            return noErr;
        // Cleared only after the join above: a previous thread still finishing its cycle would
        // otherwise miss its stop request and go on pacing.
        m_stop.store(false);
        m_thread = std::thread([this] { pace(); });
        return noErr;
    }
    void stopHardware() override { stopThread(); }

private:
    // On the pacing thread itself (a stop made inside its cycle) it only asks the thread to end;
    // the next start or the destructor joins it.
    void stopThread()
    {
        // Set before the join, which would otherwise wait for a loop that has no reason to end. In
        // stepping mode there is no thread to join.
        m_stop.store(true);
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }

    void cycle(UInt32 frames, UInt64 hostTime)
    {
        AudioBufferList* l = list();
        AudioBufferList* in = inputList();
        for (UInt32 c = 0; c < l->mNumberBuffers; ++c)
            l->mBuffers[c]
                = { 1, frames * UInt32(sizeof(Float32)), m_output.data() + size_t(c) * kMaxBufferFrames };
        for (UInt32 c = 0; c < in->mNumberBuffers; ++c) {
            Float32* samples = const_cast<Float32*>(m_silence.data()); // read only
            if (m_inputProc) {
                samples = m_input.data() + size_t(c) * kMaxBufferFrames;
                // Each channel gets the same start position, because m_inputFrame advances only
                // after the loop: 0, 512, 1024 for cycles of 512 frames. The buffer is not cleared
                // first, so the procedure should fill all the frames.
                m_inputProc(m_inputContext, c, m_inputFrame, frames, samples);
                if (!m_inputFloat.load(std::memory_order_relaxed))
                    quantise(samples, frames, m_inputBits.load(std::memory_order_relaxed));
            }
            in->mBuffers[c] = { 1, frames * UInt32(sizeof(Float32)), samples };
        }
        m_inputFrame += frames;
        runCycle(frames, hostTime, in, l);
        m_lastFrames.store(frames);
    }

    // What an integer converter delivers: the nearest step of the format, clipped to its range.
    static void quantise(Float32* samples, UInt32 frames, UInt32 bits)
    {
        const double scale = double(1u << (bits - 1));
        for (UInt32 i = 0; i < frames; ++i) {
            const double v = std::nearbyint(double(samples[i]) * scale);
            samples[i] = Float32(std::clamp(v, -scale, scale - 1.0) / scale);
        }
    }

    // Real-time pacing: one cycle per buffer period, at absolute deadlines of the host clock.
    void pace()
    {
        sched_param param {};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // best effort: fails without rights
        const UInt32 frames = bufferFrameSize();
        // The host clock counts nanoseconds here. 512 frames at 48000 Hz give 10666666 ns, the
        // fraction being dropped.
        const UInt64 periodNanos = UInt64(double(frames) * 1e9 / sampleRate());
        UInt64 deadline = AudioGetCurrentHostTime();
        while (!m_stop.load(std::memory_order_acquire)) {
            const UInt64 started = AudioGetCurrentHostTime();
            // The cycle is given its deadline, not the time the thread woke, so a late wake-up
            // does not show as jitter in the host times.
            cycle(frames, deadline);
            if (m_stop.load(std::memory_order_acquire))
                break; // stopped inside the cycle: no sleep before the join
            // Only the time spent in the cycle counts as an overload; waking late does not.
            if (AudioGetCurrentHostTime() - started > periodNanos)
                reportOverload();
            deadline += periodNanos;
            const UInt64 now = AudioGetCurrentHostTime();
            // A smaller delay is caught up by running cycles back to back, as a sleep until a past
            // time returns at once. Beyond four periods, about 42.7 ms at 512 frames and 48000 Hz,
            // the missed cycles are given up.
            if (now > deadline + 4 * periodNanos)
                deadline = now; // far behind: start over
            timespec ts { time_t(deadline / 1000000000ULL), long(deadline % 1000000000ULL) };
            // clock_nanosleep returns the error itself rather than setting errno. The time is
            // absolute, so repeating the call after a signal does not lengthen the sleep.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
        }
    }

    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_listStorage); }
    AudioBufferList* inputList() { return reinterpret_cast<AudioBufferList*>(m_inputStorage); }
    // AudioBufferList declares a single buffer and continues past its end, so room for the largest
    // list is reserved as aligned bytes.
    alignas(AudioBufferList) unsigned char m_listStorage[AudioBufferListByteSize(kMaxOutputChannels)] = {};
    alignas(AudioBufferList) unsigned char m_inputStorage[AudioBufferListByteSize(kMaxInputChannels)] = {};
    std::vector<Float32> m_output;
    const std::vector<Float32> m_silence;
    std::vector<Float32> m_input;
    // Set only while stopped; read by the cycle.
    AudioNullDeviceInputProc m_inputProc = nullptr;
    void* m_inputContext = nullptr;
    UInt64 m_inputFrame = 0; // input frames captured since start
    std::atomic<UInt32> m_inputChannels { 2 };
    std::atomic<UInt32> m_inputBits { 32 };
    std::atomic<bool> m_inputFloat { true };
    std::atomic<UInt64> m_formatFailsUntil { 0 };
    std::atomic<OSStatus> m_formatFailure { noErr };
    std::atomic<UInt32> m_outputChannels { 2 };
    std::atomic<Float64> m_rate { 48000.0 };
    std::atomic<UInt32> m_bufferFrames { 512 };
    // A start does not reset this, so the last output stays readable after a stop and until the
    // next cycle finishes.
    std::atomic<UInt32> m_lastFrames { 0 };
    std::atomic<bool> m_stepping { false };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Does not own the device; the shared_ptr returned by makeNullDevice() does.
std::atomic<NullDevice*> g_null { nullptr };

} // namespace

std::shared_ptr<Device> makeNullDevice(AudioDeviceID id)
{
    auto d = std::make_shared<NullDevice>(id);
    // The release pairs with the acquire loads in nullDevice(), so a thread that sees the pointer
    // also sees the constructed device.
    g_null.store(d.get(), std::memory_order_release);
    return d;
}

// Stepping calls this on every cycle: no registry copy once the device exists.
Device* nullDevice()
{
    if (Device* d = g_null.load(std::memory_order_acquire))
        return d;
    // Called for its effect, not its result: the load below relies on makeNullDevice() having
    // stored the pointer by the time this returns.
    devices();
    return g_null.load(std::memory_order_acquire);
}

} // namespace coreaudio

using coreaudio::NullDevice; // NOLINT

namespace
{
NullDevice* theNull()
{
    // The unchecked cast holds because g_null, the source of this pointer, can only hold a
    // NullDevice.
    return static_cast<NullDevice*>(coreaudio::nullDevice());
}
} // namespace

extern "C" {

AudioDeviceID AudioNullDeviceID(void)
{
    return theNull()->id();
}
OSStatus AudioNullDeviceSetStepping(Boolean stepping)
{
    return theNull()->setStepping(stepping);
}
OSStatus AudioNullDeviceStep(UInt32 frames, UInt64 hostTime)
{
    return theNull()->step(frames, hostTime);
}
OSStatus AudioNullDeviceCopyLastOutput(UInt32 channel, Float32* out, UInt32 frames)
{
    if (!out)
        return kAudioHardwareIllegalOperationError;
    return theNull()->copyLastOutput(channel, out, frames);
}
void AudioNullDeviceReportOverload(void)
{
    // Takes the same path as a late cycle in pace(), so an overload can be raised in stepping mode
    // too, where nothing measures the cycles.
    theNull()->reportOverload();
}
OSStatus AudioNullDeviceSetOutputChannelCount(UInt32 channels)
{
    return theNull()->setOutputChannels(channels);
}
OSStatus AudioNullDeviceSetInputChannelCount(UInt32 channels)
{
    return theNull()->setInputChannels(channels);
}
OSStatus AudioNullDeviceSetInputProc(AudioNullDeviceInputProc proc, void* context)
{
    return theNull()->setInputProc(proc, context);
}
OSStatus AudioNullDeviceSetInputSampleFormat(UInt32 bitsPerChannel, Boolean isFloat)
{
    return theNull()->setInputSampleFormat(bitsPerChannel, isFloat);
}
void AudioNullDeviceFailFormatReadsUntil(UInt64 untilHostTime, OSStatus status)
{
    // A time of zero, or one already past, ends the failure at once.
    theNull()->failFormatReads(untilHostTime, status);
}

} // extern "C"
