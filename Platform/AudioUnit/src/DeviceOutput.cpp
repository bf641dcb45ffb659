// The device output units (default and HAL): they render input 0 on the device's I/O thread.

#include <AudioToolbox/AudioConverter.h>
#include <AudioUnit/DeviceOutputSeam.h>
#include <CoreAudio/AudioHardware.h>

#include "PullConverter.h"
#include "SystemUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace audiounit
{

namespace
{

std::atomic<DeviceStoppedSeam> g_deviceStoppedSeam { nullptr };
std::atomic<StartStopSeam> g_startStopSeam { nullptr };

// Linear PCM a client may hand the output: 16-bit signed integer or 32-bit float, packed, either
// endianness, interleaved or one buffer per channel.
bool isClientPcm(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFramesPerPacket != 1 || f.mChannelsPerFrame < 1
        || f.mChannelsPerFrame > 64 || !(f.mSampleRate > 0))
        return false;
    const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isInteger = f.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    if (isFloat == isInteger || f.mBitsPerChannel != (isFloat ? 32u : 16u))
        return false;
    const UInt32 sample = f.mBitsPerChannel / 8;
    const UInt32 frame
        = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? sample : sample * f.mChannelsPerFrame;
    return f.mBytesPerFrame == frame && f.mBytesPerPacket == frame;
}

// Renders input 0 to a device: slices of at most MaximumFramesPerSlice, running sample time and
// host time on every slice, rate conversion when the rates differ, channels one to one (or as
// the channel map says). Input 0 takes any client PCM (isClientPcm), brought to one float buffer
// per channel before anything else. The HAL unit also captures: element 1 carries the device's input, which
// the client fetches with AudioUnitRender on bus 1 from its input callback.
class DeviceOutput final : public SystemUnit
{
public:
    DeviceOutput(AudioUnit ci, bool followsDefault)
        : SystemUnit(ci, followsDefault ? 1 : 2, followsDefault ? 1 : 2)
        , m_followsDefault(followsDefault)
    {
        if (followsDefault) {
            UInt32 size = sizeof m_device;
            AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &m_device);
        }
        readDeviceFormat();
        listenToDevice(true);
    }
    ~DeviceOutput() override
    {
        stop();
        if (m_ioProc)
            AudioDeviceDestroyIOProcID(m_device, m_ioProc);
        listenToDevice(false);
        disposeClientConverter();
    }

    bool isOutputUnit() const override { return true; }
    bool running() const { return m_run.load() & 1; }

    // Control threads. A client may start or stop the unit from a notice's thread while its own
    // thread does too: one start or stop runs at a time, so that two starts make one, and a start
    // that finds the unit stopped makes its device procedure, rate converter and times alone. The
    // listeners are told after, free to start or stop it again.
    OSStatus start() override
    {
        std::unique_lock lock = takeStartStopTurn();
        if (running())
            return noErr;
        if (m_device == kAudioDeviceUnknown)
            return kAudioHardwareBadDeviceError;
        atStartStopPoint(StartStopPoint::BuildsDeviceProcedure);
        if (!initialized())
            if (OSStatus s = initialize(); s != noErr)
                return s;
        if (!m_ioProc)
            if (OSStatus s = AudioDeviceCreateIOProcID(m_device, &DeviceOutput::ioProc, this, &m_ioProc);
                s != noErr)
                return s;
        if (m_rateConverterWanted)
            configureRateConverter();
        m_sampleTime = 0;
        m_inputSampleTime = 0;
        m_converter.reset();
        if (OSStatus s = AudioDeviceStart(m_device, m_ioProc); s != noErr)
            return s;
        // Set once the device runs, with one more start: the device's running listener may still
        // hear of the stop before this start, and leaves the unit running when it finds it started
        // since it read the device stopped.
        m_run.store((m_run.load() + 2) | 1);
        lock.unlock();
        notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
        return noErr;
    }

    OSStatus stop() override
    {
        std::unique_lock lock = takeStartStopTurn();
        // Cleared first: the device's own running listener, which the stop may call at once,
        // then finds it cleared and leaves the one notification to this call.
        if (!(m_run.fetch_and(~1u) & 1))
            return noErr;
        AudioDeviceStop(m_device, m_ioProc);
        lock.unlock();
        notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
        return noErr;
    }

    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& size, bool& writable) override
    {
        followDeviceFormat();
        switch (id) {
        case kAudioOutputUnitProperty_CurrentDevice:
            size = sizeof(AudioDeviceID);
            writable = !m_followsDefault;
            return noErr;
        case kAudioOutputUnitProperty_IsRunning:
            size = sizeof(UInt32);
            writable = false;
            return noErr;
        case kAudioOutputUnitProperty_HasIO:
        case kAudioOutputUnitProperty_EnableIO:
            if (OSStatus s = ioElement(scope, element); s != noErr)
                return s;
            size = sizeof(UInt32);
            writable = id == kAudioOutputUnitProperty_EnableIO && !m_followsDefault;
            return noErr;
        case kAudioOutputUnitProperty_SetInputCallback:
            if (m_followsDefault)
                return kAudioUnitErr_InvalidProperty;
            size = sizeof(AURenderCallbackStruct);
            writable = true;
            return noErr;
        case kAudioOutputUnitProperty_ChannelMap: {
            if (element >= m_outputs.size()
                || (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output))
                return kAudioUnitErr_InvalidElement;
            size = UInt32(map(element).size() * sizeof(SInt32));
            writable = true;
            return noErr;
        }
        default: {
            const OSStatus s = SystemUnit::getPropertyInfo(id, scope, element, size, writable);
            // The device sides: output scope of element 0 and input scope of element 1.
            if (id == kAudioUnitProperty_StreamFormat || id == kAudioUnitProperty_SampleRate)
                writable = (scope == kAudioUnitScope_Input && element == 0)
                    || (scope == kAudioUnitScope_Output && element == 1);
            return s;
        }
        }
    }

    OSStatus getProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override
    {
        followDeviceFormat();
        auto putU32 = [&](UInt32 v) {
            std::memcpy(data, &v, sizeof v);
            return OSStatus(noErr);
        };
        switch (id) {
        case kAudioOutputUnitProperty_CurrentDevice:
            std::memcpy(data, &m_device, sizeof m_device);
            return noErr;
        case kAudioOutputUnitProperty_IsRunning:
            return putU32(running());
        case kAudioOutputUnitProperty_HasIO:
            if (OSStatus s = ioElement(scope, element); s != noErr)
                return s;
            return putU32(deviceChannels(element == 1) > 0);
        case kAudioOutputUnitProperty_EnableIO:
            if (OSStatus s = ioElement(scope, element); s != noErr)
                return s;
            return putU32(element == 1 ? m_inputEnabled : m_outputEnabled);
        case kAudioOutputUnitProperty_SetInputCallback:
            return kAudioUnitErr_InvalidProperty; // write-only
        case kAudioUnitProperty_StreamFormat:
            // The capture's device side is the device's to say: one that cannot answer now (in
            // the middle of a change) makes the read fail.
            if (scope == kAudioUnitScope_Input && element == 1 && !m_followsDefault
                && m_device != kAudioDeviceUnknown) {
                AudioStreamBasicDescription f {};
                UInt32 size = sizeof f;
                const OSStatus s
                    = AudioDeviceGetProperty(m_device, 0, true, kAudioDevicePropertyStreamFormat, &size, &f);
                if (s != noErr && s != kAudioHardwareUnknownPropertyError) // no inputs: as it was built
                    return s;
            }
            return SystemUnit::getProperty(id, scope, element, data);
        case kAudioOutputUnitProperty_ChannelMap: {
            if (element >= m_outputs.size())
                return kAudioUnitErr_InvalidElement;
            const auto& m = map(element);
            std::memcpy(data, m.data(), m.size() * sizeof(SInt32));
            return noErr;
        }
        default:
            return SystemUnit::getProperty(id, scope, element, data);
        }
    }

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override
    {
        followDeviceFormat();
        switch (id) {
        case kAudioOutputUnitProperty_CurrentDevice: {
            if (m_followsDefault)
                return kAudioUnitErr_PropertyNotWritable;
            if (size != sizeof(AudioDeviceID))
                return kAudioUnitErr_InvalidPropertyValue;
            AudioDeviceID device;
            std::memcpy(&device, data, sizeof device);
            UInt32 alive = 0, aliveSize = sizeof alive;
            if (AudioDeviceGetProperty(
                    device, 0, false, kAudioDevicePropertyDeviceIsAlive, &aliveSize, &alive)
                != noErr)
                return kAudioUnitErr_InvalidPropertyValue;
            if (running())
                return kAudioUnitErr_CannotDoInCurrentContext;
            if (m_ioProc)
                AudioDeviceDestroyIOProcID(m_device, m_ioProc);
            listenToDevice(false);
            m_ioProc = nullptr;
            m_device = device;
            readDeviceFormat();
            listenToDevice(true);
            resizeBuffers();
            notify(id, scope, element);
            return noErr;
        }
        case kAudioOutputUnitProperty_EnableIO: {
            if (m_followsDefault)
                return kAudioUnitErr_PropertyNotWritable;
            if (OSStatus s = ioElement(scope, element); s != noErr)
                return s;
            if (size != sizeof(UInt32))
                return kAudioUnitErr_InvalidPropertyValue;
            if (running())
                return kAudioUnitErr_CannotDoInCurrentContext;
            UInt32 on;
            std::memcpy(&on, data, sizeof on);
            (element == 1 ? m_inputEnabled : m_outputEnabled) = on != 0;
            return noErr;
        }
        case kAudioOutputUnitProperty_SetInputCallback: {
            if (m_followsDefault)
                return kAudioUnitErr_InvalidProperty;
            if (size < sizeof(AURenderCallbackStruct))
                return kAudioUnitErr_InvalidPropertyValue;
            if (running())
                return kAudioUnitErr_CannotDoInCurrentContext;
            std::memcpy(&m_inputCallback, data, sizeof m_inputCallback);
            return noErr;
        }
        case kAudioOutputUnitProperty_ChannelMap: {
            if (element >= m_outputs.size())
                return kAudioUnitErr_InvalidElement;
            if (size % sizeof(SInt32) != 0 || size == 0 || size > 64 * sizeof(SInt32))
                return kAudioUnitErr_InvalidPropertyValue;
            if (running())
                return kAudioUnitErr_CannotDoInCurrentContext;
            std::vector<SInt32> m(size / sizeof(SInt32));
            std::memcpy(m.data(), data, size);
            // Output: one entry per device channel naming a client channel; capture: one entry per
            // client channel naming a device channel. -1 is silence.
            const UInt32 limit = element == 0 ? m_inputs[0].format.mChannelsPerFrame : deviceChannels(true);
            for (SInt32 v : m)
                if (v < -1 || v >= SInt32(limit))
                    return kAudioUnitErr_InvalidPropertyValue;
            (element == 0 ? m_outputMap : m_captureMap) = std::move(m);
            (element == 0 ? m_outputMapSet : m_captureMapSet) = true;
            return noErr;
        }
        case kAudioUnitProperty_MakeConnection:
        case kAudioUnitProperty_SetRenderCallback: {
            AudioUnitConnection c {};
            if (id == kAudioUnitProperty_MakeConnection && size >= sizeof c)
                std::memcpy(&c, data, sizeof c);
            // The unit's own capture feeding its output: monitoring inside the device, taken
            // straight from the device's input of the same cycle.
            if (id == kAudioUnitProperty_MakeConnection && !m_followsDefault
                && c.sourceAudioUnit == instance()) {
                if (c.sourceOutputNumber != 1 || c.destInputNumber != 0)
                    return kAudioUnitErr_InvalidElement;
                if (running())
                    return kAudioUnitErr_CannotDoInCurrentContext;
                m_loopback = true;
                notify(id, kAudioUnitScope_Input, 0);
                return noErr;
            }
            const OSStatus s = SystemUnit::setProperty(id, scope, element, data, size);
            if (s == noErr && (id == kAudioUnitProperty_SetRenderCallback ? element : c.destInputNumber) == 0)
                m_loopback = false;
            return s;
        }
        case kAudioUnitProperty_StreamFormat:
        case kAudioUnitProperty_SampleRate:
            if (scope == kAudioUnitScope_Output && element == 1) {
                if (running())
                    return kAudioUnitErr_CannotDoInCurrentContext;
                AudioStreamBasicDescription f = m_outputs[1].format;
                if (id == kAudioUnitProperty_SampleRate)
                    std::memcpy(&f.mSampleRate, data, sizeof(Float64));
                else if (size >= sizeof f)
                    std::memcpy(&f, data, sizeof f);
                else
                    return kAudioUnitErr_InvalidPropertyValue;
                // Capture is not rate-converted: the client takes the device's rate.
                if (!isCanonical(f) || f.mSampleRate != m_inputs[1].format.mSampleRate)
                    return kAudioUnitErr_FormatNotSupported;
                m_outputs[1].format = f;
                resizeBuffers();
                notify(kAudioUnitProperty_StreamFormat, scope, element);
                return noErr;
            }
            [[fallthrough]];
        default:
            return SystemUnit::setProperty(id, scope, element, data, size);
        }
    }

protected:
    OSStatus willInitialize() override
    {
        m_deviceFormatChanged = false;
        readDeviceFormat();
        return noErr;
    }
    void resizeBuffers() override
    {
        SystemUnit::resizeBuffers();
        rebuildMaps();
        configureConverter();
    }
    void didUninitialize() override
    {
        m_converter.dispose();
        m_rateConverterWanted = false;
        disposeClientConverter();
    }

    bool acceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f) const override
    {
        if (scope == kAudioUnitScope_Input && element == 0)
            return isClientPcm(f);
        return SystemUnit::acceptsFormat(scope, element, f);
    }

    // Render thread: a client format other than the canonical one is pulled in its own layout into
    // memory sized when the format was set, then converted into the input's float buffers.
    OSStatus pullInput(UInt32 bus, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames,
        AudioBufferList*& out) override
    {
        Input& in = m_inputs[0];
        if (bus != 0 || isCanonical(in.format))
            return SystemUnit::pullInput(bus, flags, ts, frames, out);
        if (!m_clientConverter || frames > maxFrames()
            || in.buffers.channels() != in.format.mChannelsPerFrame)
            return kAudioUnitErr_Uninitialized;
        const UInt32 bytes = frames * in.format.mBytesPerFrame;
        AudioBufferList* list = clientList(frames);
        if (OSStatus s = callInput(0, flags, ts, frames, list); s != noErr)
            return s;
        if (list->mNumberBuffers != m_clientBufferCount)
            return kAudioUnitErr_FormatNotSupported;
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            if (!list->mBuffers[b].mData || list->mBuffers[b].mDataByteSize < bytes)
                return kAudioUnitErr_NoConnection;
        AudioBufferList* canonical = in.buffers.prepare(frames);
        if (OSStatus s = AudioConverterConvertComplexBuffer(m_clientConverter, frames, list, canonical);
            s != noErr)
            return s;
        out = canonical;
        return noErr;
    }

    OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 bus, UInt32 frames,
        AudioBufferList& out) override
    {
        if (bus == 1)
            return copyCapture(frames, out);
        return renderSlice(flags, ts, frames, out);
    }

private:
    std::unique_lock<std::mutex> takeStartStopTurn()
    {
        std::unique_lock lock(m_startStopMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            atStartStopPoint(StartStopPoint::WaitsForTurn);
            lock.lock();
        }
        return lock;
    }

    void atStartStopPoint(StartStopPoint point)
    {
        if (StartStopSeam seam = g_startStopSeam.load())
            seam(instance(), point);
    }

    OSStatus ioElement(AudioUnitScope scope, AudioUnitElement element) const
    {
        if (m_followsDefault)
            return element == 0 && scope == kAudioUnitScope_Output ? OSStatus(noErr)
                                                                   : OSStatus(kAudioUnitErr_InvalidElement);
        if ((scope == kAudioUnitScope_Input && element == 1)
            || (scope == kAudioUnitScope_Output && element == 0))
            return noErr;
        return kAudioUnitErr_InvalidElement;
    }

    UInt32 deviceChannels(bool input) const
    {
        AudioStreamBasicDescription f {};
        UInt32 size = sizeof f;
        if (m_device == kAudioDeviceUnknown
            || AudioDeviceGetProperty(m_device, 0, input, kAudioDevicePropertyStreamFormat, &size, &f)
                != noErr)
            return 0;
        return f.mChannelsPerFrame;
    }

    const std::vector<SInt32>& map(AudioUnitElement element) const
    {
        return element == 0 ? m_outputMap : m_captureMap;
    }

    // Control thread: the maps the client did not set map channels one to one.
    void rebuildMaps()
    {
        if (!m_outputMapSet) {
            m_outputMap.clear();
            for (UInt32 c = 0; c < m_outputs[0].format.mChannelsPerFrame; ++c)
                m_outputMap.push_back(c < m_inputs[0].format.mChannelsPerFrame ? SInt32(c) : -1);
        }
        if (m_outputs.size() > 1 && !m_captureMapSet) {
            m_captureMap.clear();
            for (UInt32 c = 0; c < m_outputs[1].format.mChannelsPerFrame; ++c)
                m_captureMap.push_back(c < m_inputs[1].format.mChannelsPerFrame ? SInt32(c) : -1);
        }
    }

    // Client thread: what a device change left to read.
    void followDeviceFormat()
    {
        if (!initialized() && m_deviceFormatChanged.exchange(false))
            readDeviceFormat();
    }

    void readDeviceFormat()
    {
        AudioStreamBasicDescription f {};
        UInt32 size = sizeof f;
        if (m_device != kAudioDeviceUnknown
            && AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyStreamFormat, &size, &f)
                == noErr)
            m_outputs[0].format = canonicalFormat(f.mSampleRate, f.mChannelsPerFrame);
        if (m_inputs.size() > 1) {
            const UInt32 inputs = deviceChannels(true);
            const Float64 rate = m_outputs[0].format.mSampleRate;
            m_inputs[1].format = canonicalFormat(rate, std::max<UInt32>(inputs, 1));
            if (m_outputs[1].format.mSampleRate != rate)
                m_outputs[1].format.mSampleRate = rate;
        }
        rebuildMaps();
    }

    void configureConverter()
    {
        m_converter.dispose();
        m_rateConverterWanted = false;
        disposeClientConverter();
        if (!initialized())
            return;
        const AudioStreamBasicDescription& in = m_inputs[0].format;
        const AudioStreamBasicDescription& dev = m_outputs[0].format;
        if (!isCanonical(in))
            configureClientConverter(in, canonicalFormat(in.mSampleRate, in.mChannelsPerFrame));
        if (in.mSampleRate == dev.mSampleRate)
            return;
        m_convertBuffers.allocate(in.mChannelsPerFrame, maxFrames(), true);
        // A rate converter takes milliseconds to warm up. A unit that is not playing makes it when
        // it starts: a graph being built sets its formats and sizes many times over, and most
        // units in it never play.
        if (running())
            configureRateConverter();
        else
            m_rateConverterWanted = true;
    }

    // Control thread.
    void configureRateConverter()
    {
        m_rateConverterWanted = false;
        const AudioStreamBasicDescription& in = m_inputs[0].format;
        const AudioStreamBasicDescription& dev = m_outputs[0].format;
        // Converts at the input's channel count; channels are mapped after.
        m_converter.configure(canonicalFormat(in.mSampleRate, in.mChannelsPerFrame),
            canonicalFormat(dev.mSampleRate, in.mChannelsPerFrame), maxFrames(), maxFrames(),
            kRenderQuality_High);
    }

    // Control thread: the client's buffers and the converter to floats. At one rate the converter
    // works within what it made when created, so the render thread never grows it.
    void configureClientConverter(
        const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& floats)
    {
        m_clientBufferCount = (in.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? in.mChannelsPerFrame : 1;
        m_clientStride = size_t(maxFrames()) * in.mBytesPerFrame;
        m_clientBytes.assign(m_clientBufferCount * m_clientStride, 0);
        m_clientStorage.assign(AudioBufferListByteSize(m_clientBufferCount), 0);
        if (AudioConverterNew(&in, &floats, &m_clientConverter) != noErr)
            m_clientConverter = nullptr;
    }

    void disposeClientConverter()
    {
        if (m_clientConverter)
            AudioConverterDispose(m_clientConverter);
        m_clientConverter = nullptr;
    }

    // The client's buffers pointed at their memory, sized for `frames`.
    AudioBufferList* clientList(UInt32 frames)
    {
        auto* list = reinterpret_cast<AudioBufferList*>(m_clientStorage.data());
        list->mNumberBuffers = m_clientBufferCount;
        const UInt32 channels = m_clientBufferCount == 1 ? m_inputs[0].format.mChannelsPerFrame : 1;
        for (UInt32 b = 0; b < m_clientBufferCount; ++b)
            list->mBuffers[b] = { channels, frames * m_inputs[0].format.mBytesPerFrame,
                m_clientBytes.data() + b * m_clientStride };
        return list;
    }

    // Renders `frames` device frames into `out` (device channels).
    OSStatus renderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames, AudioBufferList& out)
    {
        if (m_loopback)
            return renderLoopback(frames, out);
        if (m_rateConverterWanted)
            return kAudioUnitErr_Uninitialized; // rendered without being started
        AudioBufferList* in = nullptr;
        if (m_converter.active()) {
            AudioBufferList* converted = m_convertBuffers.prepare(frames);
            if (OSStatus s = renderConverted(m_converter, m_inputSampleTime, flags, ts, frames, *converted);
                s != noErr)
                return s;
            in = converted;
        } else {
            if (OSStatus s = pullInput(0, flags, ts, frames, in); s != noErr)
                return s;
        }
        const std::vector<SInt32>& m = map(0);
        for (UInt32 c = 0; c < out.mNumberBuffers; ++c) {
            auto* dst = static_cast<Float32*>(out.mBuffers[c].mData);
            if (!dst)
                continue;
            const SInt32 src = c < m.size() ? m[c] : -1;
            if (src >= 0 && UInt32(src) < in->mNumberBuffers)
                std::memcpy(dst, in->mBuffers[src].mData, frames * sizeof(Float32));
            else
                std::memset(dst, 0, frames * sizeof(Float32));
        }
        return noErr;
    }

    // Output channel c plays client channel map(0)[c] of the capture, that is the device input
    // channel the capture map names for it; the rest is silent.
    OSStatus renderLoopback(UInt32 frames, AudioBufferList& out)
    {
        const AudioBufferList* in = m_cycleInput;
        const std::vector<SInt32>& outMap = map(0);
        const std::vector<SInt32>& captureMap = map(1);
        for (UInt32 c = 0; c < out.mNumberBuffers; ++c) {
            auto* dst = static_cast<Float32*>(out.mBuffers[c].mData);
            if (!dst)
                continue;
            const SInt32 client = c < outMap.size() ? outMap[c] : -1;
            const SInt32 src = client >= 0 && UInt32(client) < captureMap.size() ? captureMap[client] : -1;
            if (in && src >= 0 && UInt32(src) < in->mNumberBuffers && in->mBuffers[src].mData)
                std::memcpy(dst, static_cast<const Float32*>(in->mBuffers[src].mData) + m_cycleOffset,
                    frames * sizeof(Float32));
            else
                std::memset(dst, 0, frames * sizeof(Float32));
        }
        return noErr;
    }

    // A caller without memory of its own is pointed at the device's input itself: the capture
    // is not copied once more on the I/O thread.
    bool lendsSamples(UInt32 bus) const override { return bus == 1; }

    // Bus 1, inside the input callback: the device's input of the current slice, copied into the
    // caller's buffers; where it has none, lent (read only until the callback returns), and
    // channels the map leaves silent in the unit's own buffers.
    OSStatus copyCapture(UInt32 frames, AudioBufferList& out)
    {
        const AudioBufferList* in = m_capture;
        if (!in)
            return kAudioUnitErr_CannotDoInCurrentContext;
        if (frames > m_captureFrames)
            return kAudioUnitErr_TooManyFramesToProcess;
        const std::vector<SInt32>& m = map(1);
        const bool lent = !out.mBuffers[0].mData;
        AudioBufferList* own = lent ? m_outputs[1].buffers.prepare(frames) : nullptr;
        for (UInt32 c = 0; c < out.mNumberBuffers; ++c) {
            const SInt32 src = c < m.size() ? m[c] : -1;
            const Float32* from = src >= 0 && UInt32(src) < in->mNumberBuffers && in->mBuffers[src].mData
                ? static_cast<const Float32*>(in->mBuffers[src].mData) + m_captureOffset
                : nullptr;
            if (lent) {
                out.mBuffers[c] = own->mBuffers[c];
                if (from)
                    out.mBuffers[c].mData = const_cast<Float32*>(from);
                else
                    std::memset(out.mBuffers[c].mData, 0, frames * sizeof(Float32));
                continue;
            }
            auto* dst = static_cast<Float32*>(out.mBuffers[c].mData);
            if (from)
                std::memcpy(dst, from, frames * sizeof(Float32));
            else
                std::memset(dst, 0, frames * sizeof(Float32));
        }
        return noErr;
    }

    // I/O thread.
    static OSStatus ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* inData,
        const AudioTimeStamp*, AudioBufferList* outData, const AudioTimeStamp* outTime, void* client)
    {
        auto* self = static_cast<DeviceOutput*>(client);
        if (!self->running())
            return noErr;
        const UInt32 frames = outData && outData->mNumberBuffers
            ? outData->mBuffers[0].mDataByteSize / UInt32(sizeof(Float32))
            : inData && inData->mNumberBuffers ? inData->mBuffers[0].mDataByteSize / UInt32(sizeof(Float32))
                                               : 0;
        const Float64 rate = self->m_outputs[0].format.mSampleRate;
        const UInt32 slice = std::max<UInt32>(1, self->maxFrames());
        auto stamp = [&](UInt32 done) {
            AudioTimeStamp ts {};
            ts.mSampleTime = self->m_sampleTime + done;
            ts.mHostTime = outTime->mHostTime + UInt64(std::llround(double(done) * 1e9 / rate));
            ts.mRateScalar = 1.0;
            ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid
                | kAudioTimeStampRateScalarValid;
            return ts;
        };

        // Capture first, whether or not a graph edit holds the lock: recordings must not lose data.
        // Its state only changes while the unit is stopped.
        if (self->m_inputEnabled && self->m_inputCallback.inputProc && inData && inData->mNumberBuffers) {
            AudioUnitEnterRenderCycle();
            for (UInt32 done = 0; done < frames;) {
                const UInt32 n = std::min(slice, frames - done);
                AudioTimeStamp ts = stamp(done);
                self->m_capture = inData;
                self->m_captureOffset = done;
                self->m_captureFrames = n;
                AudioUnitRenderActionFlags flags = 0;
                self->m_inputCallback.inputProc(
                    self->m_inputCallback.inputProcRefCon, &flags, &ts, 1, n, nullptr);
                self->m_capture = nullptr;
                done += n;
            }
            AudioUnitLeaveRenderCycle();
        }

        if (self->m_outputEnabled && outData && outData->mNumberBuffers) {
            if (!AudioUnitGraphEditTryLock()) {
                // A graph edit is under way: this cycle stays silent, time goes on.
                self->m_sampleTime += frames;
                return noErr;
            }
            AudioUnitEnterRenderCycle();
            constexpr UInt32 kMaxChannels = 64;
            alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(kMaxChannels)];
            auto* part = reinterpret_cast<AudioBufferList*>(storage);
            part->mNumberBuffers = std::min(outData->mNumberBuffers, kMaxChannels);
            for (UInt32 done = 0; done < frames;) {
                const UInt32 n = std::min(slice, frames - done);
                for (UInt32 c = 0; c < part->mNumberBuffers; ++c)
                    part->mBuffers[c] = { 1, n * UInt32(sizeof(Float32)),
                        outData->mBuffers[c].mData ? static_cast<Float32*>(outData->mBuffers[c].mData) + done
                                                   : nullptr };
                AudioTimeStamp ts = stamp(done);
                self->m_cycleInput = self->m_inputEnabled ? inData : nullptr;
                self->m_cycleOffset = done;
                if (!self->m_converter.active())
                    self->m_inputSampleTime = ts.mSampleTime;
                AudioUnitRenderActionFlags flags = 0;
                if (self->render(&flags, &ts, 0, n, part) != noErr)
                    for (UInt32 c = 0; c < part->mNumberBuffers; ++c)
                        if (part->mBuffers[c].mData)
                            std::memset(part->mBuffers[c].mData, 0, n * sizeof(Float32));
                done += n;
            }
            self->m_cycleInput = nullptr;
            AudioUnitLeaveRenderCycle();
            AudioUnitGraphEditUnlock();
        }
        self->m_sampleTime += frames;
        return noErr;
    }

    // Notification thread: the device stopped (server gone, or stopped by another client).
    // The device properties the unit follows. Each unit adds and removes its own registrations,
    // matched by client data, so one unit's removal never takes another's on the same device.
    static constexpr AudioObjectPropertySelector kFollowed[]
        = { kAudioDevicePropertyDeviceIsRunning, kAudioDevicePropertyStreamFormat };

    void listenToDevice(bool listen)
    {
        if (m_listening == listen || m_device == kAudioDeviceUnknown)
            return;
        for (AudioObjectPropertySelector selector : kFollowed) {
            const AudioObjectPropertyAddress a { selector, kAudioObjectPropertyScopeOutput, 0 };
            if (listen)
                AudioObjectAddPropertyListener(m_device, &a, &DeviceOutput::deviceChanged, this);
            else
                AudioObjectRemovePropertyListener(m_device, &a, &DeviceOutput::deviceChanged, this);
        }
        m_listening = listen;
    }

    // Notification thread.
    static OSStatus deviceChanged(
        AudioObjectID device, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client)
    {
        auto* self = static_cast<DeviceOutput*>(client);
        bool formatChanged = false;
        for (UInt32 i = 0; i < count; ++i) {
            if (addresses[i].mSelector == kAudioDevicePropertyDeviceIsRunning) {
                // The unit as it was before the device is read: this notice may tell of the client's
                // own stop and reach us after its next start, which changes the word, and then the
                // unit stays running.
                const UInt32 before = self->m_run.load();
                UInt32 deviceRunning = 0, size = sizeof deviceRunning;
                AudioDeviceGetProperty(
                    device, 0, false, kAudioDevicePropertyDeviceIsRunning, &size, &deviceRunning);
                if (deviceRunning)
                    continue;
                if (DeviceStoppedSeam seam = g_deviceStoppedSeam.load())
                    seam(self->instance());
                UInt32 expected = before;
                if ((before & 1) && self->m_run.compare_exchange_strong(expected, before & ~1u))
                    self->notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
            } else {
                formatChanged = true;
            }
        }
        if (formatChanged) {
            // An initialized unit's buffers follow its formats: it takes the new one when the
            // client initializes it again, as the listeners of the change will. An uninitialized
            // one takes it at its client's next call: the formats and maps are the client's
            // thread's, which may be setting them now.
            if (!self->initialized())
                self->m_deviceFormatChanged = true;
            self->notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
        }
        return noErr;
    }

    bool m_followsDefault;
    AudioDeviceID m_device = kAudioDeviceUnknown;
    AudioDeviceIOProcID m_ioProc = nullptr;
    bool m_listening = false;
    std::mutex m_startStopMutex; // control threads only, never held while listeners are told
    // Bit 0: running; above it, how many times the unit started. One word, so that the device's
    // running listener stops the unit only if no stop and start came between.
    std::atomic<UInt32> m_run { 0 };
    std::atomic<bool> m_deviceFormatChanged { false };
    bool m_outputEnabled = true;
    bool m_inputEnabled = false;
    AURenderCallbackStruct m_inputCallback {};
    std::vector<SInt32> m_outputMap; // per device channel: the client channel, -1 silence
    std::vector<SInt32> m_captureMap; // per client channel: the device channel, -1 silence
    bool m_outputMapSet = false;
    bool m_captureMapSet = false;
    const AudioBufferList* m_capture = nullptr; // the device input during an input callback
    UInt32 m_captureOffset = 0;
    UInt32 m_captureFrames = 0;
    std::atomic<bool> m_loopback { false }; // input 0 is the unit's own capture
    const AudioBufferList* m_cycleInput = nullptr; // the device input while the output renders
    UInt32 m_cycleOffset = 0;
    Float64 m_sampleTime = 0; // device frames since start
    Float64 m_inputSampleTime = 0; // input frames pulled since start
    PullConverter m_converter;
    std::atomic<bool> m_rateConverterWanted { false }; // the rates differ: made at the next start
    BufferList m_convertBuffers;
    AudioConverterRef m_clientConverter = nullptr; // client format to floats, at the client's rate
    UInt32 m_clientBufferCount = 0;
    size_t m_clientStride = 0; // bytes of one client buffer
    std::vector<unsigned char> m_clientBytes;
    std::vector<unsigned char> m_clientStorage; // the client's AudioBufferList
};

} // namespace

void setDeviceStoppedSeamForTesting(DeviceStoppedSeam seam) noexcept
{
    g_deviceStoppedSeam.store(seam);
}

void setStartStopSeamForTesting(StartStopSeam seam) noexcept
{
    g_startStopSeam.store(seam);
}

ComponentResult defaultOutputEntry(ComponentParameters* cp, Handle storage)
{
    return dispatchEntry(cp, storage, [](AudioUnit ci) -> SystemUnit* { return new DeviceOutput(ci, true); });
}

ComponentResult halOutputEntry(ComponentParameters* cp, Handle storage)
{
    return dispatchEntry(
        cp, storage, [](AudioUnit ci) -> SystemUnit* { return new DeviceOutput(ci, false); });
}

} // namespace audiounit
