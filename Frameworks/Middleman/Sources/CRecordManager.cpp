/*
 * Captures an input device through a HAL audio unit, feeds a separate monitor device through a
 * ring, and hands interleaved blocks to a disk-write thread while noting where takes begin and
 * end. Owner calls build, start and stop the graph; the device's thread runs inputCycle, so the
 * arrays it uses are sized while the graph is stopped. A recording runs through prepareTake,
 * beginRecording and finishTake: the first publishes the writer, the second arms it, the third
 * withdraws it and closes the file. Failures met on the input thread wait in a slot until an owner
 * call delivers them.
 */
#include "CRecordManager.h"

#include "Configuration.h"
#include "EngineDecibels.h"
#include "MixerAPI.h"
#include "VectorKernels.h"

#include "CException.h"

#include <AudioUnit/Components.h>
#include <CoreAudio/HostTime.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace loop
{

// Returns 0 when there is no configuration, the same value writeCycle reads as a transport that
// has not started.
UInt64 RecordingTransportHostTime()
{
    const std::shared_ptr<Configuration> configuration = Configuration::configuration();
    return configuration ? configuration->getTransportHostTime() : 0;
}

namespace
{

UInt64 currentHostTime()
{
    return AudioGetCurrentHostTime();
}

// Both clocks are process-wide, shared by every manager, and atomic because writeCycle reads them
// on the input thread.
std::atomic<CRecordManager::HostTimeProc> g_now { &currentHostTime };
// Null: the engine beginRecording published.
std::atomic<CRecordManager::HostTimeProc> g_transportStart { nullptr };

// The convention of the set-up steps: type 1, the status, "error: " and the step's text.
[[noreturn]] void fail(OSStatus status, const char* text)
{
    // Formatted in two passes: the first copies the step's text through %s, so its [%d] survives,
    // and the second fills that in with the status. "Couldn't create node [%d]" with status -50
    // becomes "error: Couldn't create node [-50]". A step's text must therefore hold one %d and no
    // other conversion.
    char message[256];
    std::snprintf(message, sizeof message, "error: %s", text);
    char formatted[300];
    std::snprintf(formatted, sizeof formatted, message, int(status));
    rurize::CException(1, status, formatted).raise();
}

// Turns a failed status into an exception that leaves the calling set-up step at once, so what was
// built before it stays for teardownGraph or closeMonitorUnit to release.
void check(OSStatus status, const char* text)
{
    if (status != noErr)
        fail(status, text);
}

const ComponentDescription kHALOutput
    = { kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_System, 0, 0 };

// The interleaved 32-bit float layout in which writeCycle posts its blocks; prepareTake sets it as
// the writer's client format, while the file itself holds integers.
AudioStreamBasicDescription floatFormat(UInt32 channels, Float64 rate)
{
    AudioStreamBasicDescription f {};
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, true, 32, &f);
    return f;
}

// Output channel map of a monitor pair: channel `first` (from 1) takes source 0, the next one
// source `second`, the others are silent.
std::vector<SInt32> monitorMap(UInt32 deviceChannels, UInt16 first, SInt32 second)
{
    // An entry of -1 leaves a device channel silent. With 4 channels, first 3 and second 1 the map
    // is {-1, -1, 0, 1}; with first 4 only the last entry is set and the second source is dropped;
    // with first 0 everything stays silent. A device reporting no channels still gets one entry,
    // so data() has something to point at.
    std::vector<SInt32> map(std::max<UInt32>(deviceChannels, 1), -1);
    if (first >= 1 && first - 1u < map.size())
        map[first - 1u] = 0;
    if (first >= 1 && first < map.size())
        map[first] = second;
    return map;
}

} // namespace

CRecordManager::CRecordManager(FailureProc failureProc, void* failureContext)
    : m_failureProc(failureProc)
    , m_failureContext(failureContext)
    , m_channelMap { 1, 2 }
{
    // Matches the two entries of the channel map, so the per-channel arrays exist before a graph
    // is built.
    sizeChannelArrays(2);
    // The sum of the device ids is the baseline hardwareChanged compares with, so it is taken
    // before the listener is added; otherwise the first notification would look like a change.
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) == noErr && size) {
        std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
        if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) == noErr)
            for (AudioDeviceID id : ids)
                m_deviceListSum += id;
    }
    listenToHardware(true);
}

CRecordManager::~CRecordManager()
{
    // Set first, because finishTake and stop below can still meet failures and report() must no
    // longer call into the owner.
    m_destroying = true;
    m_failureContext.store(nullptr);
    listenToHardware(false);
    listenToDevice(false);
    // Finishing comes before the graph is stopped: it withdraws the writer, waits for the running
    // input cycle and only then flushes and closes the file.
    finishTake();
    if (m_running)
        stop();
    teardownGraph();
    closeMonitorUnit();
    m_monitorQueue.reset();
    // The take pages go last: finishTake reads them for the file, and the input thread can write
    // to them while a recording is armed.
    for (auto& page : m_takePages)
        delete[] page.exchange(nullptr);
}

// A null now brings back the real host clock, and a null transportStart brings back the engine
// published by beginRecording.
void CRecordManager::setClocksForTesting(HostTimeProc now, HostTimeProc transportStart)
{
    g_now.store(now ? now : &currentHostTime);
    g_transportStart.store(transportStart);
}

// Calls the owner directly on the calling thread and allocates the exception, so the input thread
// uses postFailure instead. Nothing here deletes the exception: it belongs to the receiver.
void CRecordManager::report(SInt32 code, const char* message)
{
    if (!m_failureProc || m_destroying)
        return;
    m_failureProc(new rurize::CException(254, code, message), m_failureContext.load());
}

// Hands a failure from the input thread to the owner without locking or allocating. The slot's
// state goes from 0 (free) to 1 (being filled) to 2 (ready), and deliverPendingFailure sets it
// back to 0. The release store of 2 comes after code and message, so a reader that sees 2 sees
// both complete. Longer text is cut to the slot's size.
void CRecordManager::postFailure(SInt32 code, const char* message) noexcept
{
    int expected = 0;
    // One report waits at a time; later ones of the same stretch add nothing the owner acts on.
    if (!m_failureSlot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return;
    m_failureSlot.code = code;
    std::snprintf(m_failureSlot.message, sizeof m_failureSlot.message, "%s", message);
    m_failureSlot.state.store(2, std::memory_order_release);
}

// Runs at the head of the owner's calls, meterValues among them, so regular meter polling is
// enough to bring failures out and to keep take records coming. It may allocate and call the
// owner, which rules it out for the input thread.
void CRecordManager::deliverPendingFailure()
{
    // An open-ended recording keeps a page of take records ahead of the input thread.
    if (m_takeLength.load(std::memory_order_acquire) > 0 && m_maxFrames.load() == 0)
        ensureTakeRecords(m_takeCount.load(std::memory_order_acquire) + kTakesPerPage);
    if (m_failureSlot.state.load(std::memory_order_acquire) != 2)
        return;
    // Code and message are copied before the slot is freed, since the input thread may refill it
    // as soon as the state is 0.
    const SInt32 code = m_failureSlot.code;
    char message[sizeof m_failureSlot.message];
    std::memcpy(message, m_failureSlot.message, sizeof message);
    m_failureSlot.state.store(0, std::memory_order_release);
    // The input render could not go on: the graph stops here, off the device's thread.
    if (code == kFailureHardReset && m_inputGraph)
        AUGraphStop(m_inputGraph);
    report(code, message);
}

// ---- devices

Float64 CRecordManager::deviceSampleRate(AudioDeviceID device)
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    check(AudioDeviceGetProperty(device, 0, true, kAudioDevicePropertyNominalSampleRate, &size, &rate),
        "AudioDeviceGetProperty kAudioDevicePropertyActualSampleRate [%d]");
    return rate;
}

// Reads the rate first and writes only a differing one. Both steps raise on failure, so callers
// run it inside a try block.
void CRecordManager::setDeviceSampleRate(AudioDeviceID device, Float64 rate)
{
    if (deviceSampleRate(device) == rate)
        return;
    check(AudioDeviceSetProperty(
              device, nullptr, 0, true, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate),
        "AudioDeviceSetProperty kAudioDevicePropertyActualSampleRate [%d]");
}

UInt32 CRecordManager::bufferFrameSize() const
{
    // For a device whose cycles vary in length, the first property gives the largest one, which is
    // what the buffers must hold. A failure or a zero falls through to the fixed buffer size,
    // asked of the unit and then of the device.
    UInt32 frames = 0, size = sizeof frames;
    OSStatus s = AudioUnitGetProperty(m_inputUnit, kAudioDevicePropertyUsesVariableBufferFrameSizes,
        kAudioUnitScope_Output, 1, &frames, &size);
    if (s != noErr || frames == 0) {
        size = sizeof frames;
        s = AudioUnitGetProperty(
            m_inputUnit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Output, 1, &frames, &size);
    }
    if (s != noErr || frames == 0) {
        // The unit does not pass the device's properties on: ask the device.
        size = sizeof frames;
        s = AudioDeviceGetProperty(
            m_inputDevice, 0, true, kAudioDevicePropertyBufferFrameSize, &size, &frames);
    }
    check(s, "AudioDeviceGetProperty kAudioDevicePropertyBufferFrameSize [%d]");
    return frames;
}

// Reads the input format again, with one retry after 200 ms for a device still settling after a
// rate change. If both tries fail, the reported status is their sum: without a unit each try gives
// 1, so the exception carries 2.
void CRecordManager::reloadStreamFormat()
{
    auto read = [this]() -> OSStatus {
        if (!m_inputUnit)
            return 1;
        UInt32 size = sizeof m_inputFormat;
        return AudioUnitGetProperty(
            m_inputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &m_inputFormat, &size);
    };
    const OSStatus first = read();
    if (first == noErr)
        return;
    std::this_thread::sleep_for(std::chrono::microseconds(200000));
    const OSStatus second = read();
    // Four-character statuses overflow a signed sum: it wraps.
    if (second != noErr)
        fail(OSStatus(UInt32(first) + UInt32(second)),
            "AudioDeviceGetProperty kAudioDevicePropertyStreamFormat [%d]");
}

// ---- set-up

void CRecordManager::setupInput(AudioDeviceID inputDevice, const SInt32* channelMap, UInt32 n,
    Float64 sampleRate, AudioDeviceID monitorDevice, UInt16 monitorChannel)
{
    // Delivered before the teardown, because a waiting hard reset stops the graph it refers to.
    deliverPendingFailure();
    const bool wasRunning = m_running;
    // The input thread reads the channel count and the per-channel arrays without a lock, so it
    // has to be stopped before either changes. wasRunning is kept because stop() clears m_running.
    stop();
    teardownGraph();
    n = std::max<UInt32>(n, 1);
    m_volumeChannel = m_channelMap.empty() ? 0 : UInt16(m_channelMap[0]);
    m_channelCount = n;
    m_inputDevice = inputDevice;
    // Every per-channel array takes the channel count here, never on the input thread.
    m_channelMap.assign(n, 0);
    for (UInt32 i = 0; channelMap && i < n; ++i)
        m_channelMap[i] = channelMap[i];
    sizeChannelArrays(n);
    // Decided before createInputGraph, which uses m_sameDevice to choose between leaving the
    // unit's output on and turning it off. A monitor unit left from an earlier device is closed,
    // as the input unit plays the pair itself.
    if (inputDevice == monitorDevice) {
        closeMonitorUnit();
        m_sameDevice = true;
    } else {
        m_sameDevice = false;
    }
    if (inputDevice) {
        try {
            setDeviceSampleRate(inputDevice, sampleRate);
            createInputGraph();
            reloadStreamFormat();
        } catch (const rurize::CException& e) {
            report(kFailureInputSetup, e.getMessage());
        }
        // Finds m_running already false, so it does not start anything; the restart below happens
        // once, after both devices are set.
        if (monitorDevice)
            setMonitorDevice(monitorDevice, monitorChannel, true);
    }
    if (wasRunning)
        start();
}

// Keeps the chosen inputs and gives each added channel its own number, counted from 1: a map of
// {3} grown to three channels becomes {3, 2, 3}. A count of 0 is raised to 1. The graph is only
// torn down here; start() builds it anew with the new count.
void CRecordManager::setChannelCount(UInt32 n)
{
    const bool wasRunning = m_running;
    stop();
    teardownGraph();
    std::vector<SInt32> map(std::max<UInt32>(n, 1));
    for (UInt32 i = 0; i < map.size(); ++i)
        map[i] = i < m_channelMap.size() ? m_channelMap[i] : SInt32(i + 1);
    m_channelCount = UInt32(map.size());
    m_channelMap = map;
    sizeChannelArrays(m_channelCount);
    if (wasRunning)
        start();
}

// Replaces the arrays the input cycle writes into, so the graph must be stopped, and n must equal
// m_channelCount whenever a cycle runs. It also drops peaks not yet read and ends the validity of
// the pointer meterValues returned.
void CRecordManager::sizeChannelArrays(UInt32 n)
{
    m_peaks.reset(new std::atomic<Float32>[n] {});
    m_meters.assign(n, 0.0f);
    m_cycleChannels.assign(n, nullptr);
    m_cycleLevels.assign(n, 0.0f);
    m_partChannels.assign(n, nullptr);
    m_partLevels.assign(n, 0.0f);
}

// Builds the capture graph around one HAL unit and raises at the first step that fails. Calling it
// again while a graph exists does nothing, which lets start() and setMonitorDevice call it freely;
// a change of device, channels or routing therefore needs teardownGraph first.
void CRecordManager::createInputGraph()
{
    if (!m_inputDevice || m_graphCreated)
        return;
    // Set before the first step that can raise, because teardownGraph skips its work while this is
    // false and a half-built graph would never be released.
    m_graphCreated = true;
    listenToDevice(true);
    check(NewAUGraph(&m_inputGraph), "Couldn't create input graph [%d]");
    AUNode node = 0;
    check(AUGraphAddNode(m_inputGraph, &kHALOutput, &node), "Couldn't create node [%d]");
    check(AUGraphOpen(m_inputGraph), "Couldn't open input graph [%d]");
    check(AUGraphNodeInfo(m_inputGraph, node, nullptr, &m_inputUnit), "Couldn't get inputAU from node [%d]");

    // In a HAL unit element 1 is the input side and element 0 the output side. Input is off by
    // default and has to be enabled before the device is chosen.
    UInt32 on = 1, off = 0;
    check(AudioUnitSetProperty(
              m_inputUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, sizeof on),
        "Couldn't enable input [%d]");
    if (!m_sameDevice)
        check(AudioUnitSetProperty(m_inputUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0,
                  &off, sizeof off),
            "Couldn't disable output on the input unit [%d]");
    check(AudioUnitSetProperty(m_inputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
              &m_inputDevice, sizeof m_inputDevice),
        "Couldn't set input device [%d]");
    UInt32 hasIO = 0, size = sizeof hasIO;
    check(AudioUnitGetProperty(
              m_inputUnit, kAudioOutputUnitProperty_HasIO, kAudioUnitScope_Input, 1, &hasIO, &size),
        "Couldn't check input [%d]");
    if (!hasIO)
        std::printf("Audio Device does not support input");
    size = sizeof m_inputFormat;
    check(AudioUnitGetProperty(
              m_inputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &m_inputFormat, &size),
        "AudioUnitGetProperty [%d]");

    const UInt32 deviceChannels = m_inputFormat.mChannelsPerFrame;
    // The channel map counts device channels from 1, the unit from 0. With 8 device channels, {3,
    // 9} becomes {2, 0}: a number outside the device falls back to its first channel. One recorded
    // channel from a one-channel device needs no map.
    if (deviceChannels > 1 || m_channelCount > 1) {
        const UInt32 entries = m_channelCount > 1 ? m_channelCount : 1;
        std::vector<SInt32> map(entries, 0);
        for (UInt32 i = 0; i < entries; ++i) {
            const SInt32 wanted = i < m_channelMap.size() ? m_channelMap[i] - 1 : 0;
            map[i] = wanted >= 0 && UInt32(wanted) < deviceChannels ? wanted : 0;
        }
        check(AudioUnitSetProperty(m_inputUnit, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Input, 1,
                  map.data(), UInt32(map.size() * sizeof(SInt32))),
            "Couldn't set input channels\n [%d]");
        m_inputFormat.mChannelsPerFrame = m_channelCount;
    }

    // With input and monitor on one device the unit feeds its own output, so no ring or second
    // unit takes part. Failures to read or set the output map are printed and do not end the
    // set-up.
    if (m_sameDevice) {
        AudioStreamBasicDescription out {};
        size = sizeof out;
        OSStatus s = AudioUnitGetProperty(
            m_inputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &out, &size);
        if (s != noErr)
            std::printf("AudioUnitGetProperty-SF=%4.4s, %ld\n", reinterpret_cast<const char*>(&s), long(s));
        // The client side of element 0 carries the recorded pair.
        const std::vector<SInt32> map
            = monitorMap(out.mChannelsPerFrame, m_monitorChannel, m_channelCount > 1 ? 1 : 0);
        s = AudioUnitSetProperty(m_inputUnit, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 0,
            map.data(), UInt32(map.size() * sizeof(SInt32)));
        if (s != noErr)
            std::printf("AudioUnitSetProperty-CM=%4.4s, %ld\n", reinterpret_cast<const char*>(&s), long(s));
        // The graph joins distinct nodes only: the unit's own capture feeds its output directly.
        const AudioUnitConnection loop { m_inputUnit, 1, 0 };
        check(AudioUnitSetProperty(m_inputUnit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0,
                  &loop, sizeof loop),
            "Couldn't connect input to output [%d]");
    }

    // The callback only announces that input is ready; inputCycle fetches the samples itself with
    // AudioUnitRender.
    const AURenderCallbackStruct callback { &CRecordManager::inputCallback, this };
    check(AudioUnitSetProperty(m_inputUnit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global,
              0, &callback, sizeof callback),
        "Couldn't setup input callback [%d]");

    // The output side of element 1 is where captured samples leave the unit, so its format decides
    // what AudioUnitRender delivers. It keeps the device's rate and changes only the sample
    // layout.
    AudioStreamBasicDescription client {};
    size = sizeof client;
    check(AudioUnitGetProperty(
              m_inputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client, &size),
        "AudioUnitGetProperty [%d]");
    // The unit hands out one buffer per channel; the cycle interleaves them itself.
    QZStreamFormatBuildDescription(
        m_channelCount, m_inputFormat.mSampleRate, kQZSamplesAreFloat, false, false, 32, &client);
    check(AudioUnitSetProperty(m_inputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1,
              &client, sizeof client),
        "AudioUnitGetProperty [%d]");

    // Every buffer below is sized from this value, and inputCycle turns away cycles that are
    // longer.
    m_bufferFrames = bufferFrameSize();
    // Allocated with calloc because the list has a variable number of buffers; teardownGraph
    // releases it with free. The data pointers stay null, as the unit supplies the memory in each
    // cycle.
    m_inputBufferList
        = static_cast<AudioBufferList*>(std::calloc(1, AudioBufferListByteSize(m_channelCount)));
    m_inputBufferList->mNumberBuffers = m_channelCount;
    for (UInt32 c = 0; c < m_channelCount; ++c)
        m_inputBufferList->mBuffers[c] = { 1, m_bufferFrames * client.mBytesPerFrame, nullptr };
    // At least two channels wide, since the monitor pair is stereo even for a mono recording: 512
    // frames of one channel still take 1024 floats, or 4096 bytes. The byte count is also given to
    // the write thread by prepareTake, which reads 0 as an input that was never set up.
    m_monitorBuffer.assign(size_t(m_bufferFrames) * std::max<UInt32>(2, m_channelCount), 0.0f);
    m_monitorBufferBytes = UInt32(m_monitorBuffer.size() * sizeof(Float32));

    check(AUGraphInitialize(m_inputGraph), "Couldn't initialize input graph [%d]");
    // Taken last, when the device has its final rate and buffer size, so late notifications about
    // the manager's own changes compare as equal.
    noteDeviceSetup();
}

// Releases the graph, also one that failed half-way, and does nothing when there is none. The
// buffer list is freed after the graph has stopped, because inputCycle renders into it.
void CRecordManager::teardownGraph()
{
    if (!m_graphCreated)
        return;
    m_graphCreated = false;
    listenToDevice(false);
    // Zero channels mark that nothing is built on the device, so a late notification no longer
    // counts as a change in deviceDiffersFromSetup.
    m_setupChannels.store(0);
    if (m_inputGraph) {
        AUGraphStop(m_inputGraph);
        AUGraphUninitialize(m_inputGraph);
        AUGraphClose(m_inputGraph);
        DisposeAUGraph(m_inputGraph);
    }
    m_inputGraph = nullptr;
    m_inputUnit = nullptr;
    std::free(m_inputBufferList);
    m_inputBufferList = nullptr;
}

// Stops the unit before disposing of it, so monitorCallback is no longer asked for samples. Both
// members are cleared at the end, which makes a second call harmless.
void CRecordManager::closeMonitorUnit()
{
    if (!m_monitorUnitOpen || !m_monitorUnit)
        return;
    AudioOutputUnitStop(m_monitorUnit);
    if (OSStatus s = AudioUnitUninitialize(m_monitorUnit); s != noErr)
        std::printf("AudioUnitUninitialize=%ld\n", long(s));
    CloseComponent(m_monitorUnit);
    m_monitorUnit = nullptr;
    m_monitorUnitOpen = false;
}

// Routes the recorded signal to a device, or to none when enable is false or a device is 0. The
// same device needs no second unit; a separate one is first brought to the input's rate, because
// nothing between the two units resamples.
void CRecordManager::setMonitorDevice(AudioDeviceID device, UInt16 channel, bool enable)
{
    const bool wasRunning = m_running;
    stop();
    closeMonitorUnit();
    m_monitorQueue.reset();
    m_monitorChannel = channel;
    m_monitorDevice = device;
    m_sameDevice = m_inputDevice == device;
    if (enable && device && m_inputDevice) {
        try {
            setDeviceSampleRate(device, deviceSampleRate(m_inputDevice));
            if (!m_sameDevice) {
                createInputGraph();
                UInt32 size = sizeof m_monitorFormat;
                check(AudioDeviceGetProperty(
                          device, 0, false, kAudioDevicePropertyStreamFormat, &size, &m_monitorFormat),
                    "AudioDeviceGetProperty kAudioDevicePropertyStreamFormat [%d]");
                // Needs createInputGraph before it, since the client format takes its rate from
                // m_inputFormat.
                openMonitorOutput();
                // The presence of this queue is what makes inputCycle fill the monitor ring; it is
                // created last, once the output is open. A frame is two 4-byte floats, so 512
                // frames give 512 * 8 = 4096 bytes.
                m_monitorQueue = std::make_unique<CRingBufferQueue>(10, int(m_bufferFrames * 8), 4);
            }
        } catch (const rurize::CException& e) {
            report(kFailureMonitorSetup, e.getMessage());
        }
    }
    if (wasRunning)
        start();
}

// Opens the HAL output that plays what the input cycle put in the ring. Only a failure to choose
// the device raises; the other failures are printed and end the set-up early without reaching the
// owner.
void CRecordManager::openMonitorOutput()
{
    ComponentDescription wanted = kHALOutput;
    Component component = FindNextComponent(nullptr, &wanted);
    if (!component) {
        std::printf("FindNextComponent");
        return;
    }
    ComponentInstance unit = nullptr;
    if (OpenAComponent(component, &unit) != noErr || !unit)
        return;
    // Stored before the checks below, so that closeMonitorUnit can dispose of the unit if one of
    // them raises.
    m_monitorUnit = unit;
    m_monitorUnitOpen = true;
    check(AudioUnitSetProperty(m_monitorUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global,
              0, &m_monitorDevice, sizeof m_monitorDevice),
        "Couldn't set output device [%d]");
    const AURenderCallbackStruct callback { &CRecordManager::monitorCallback, this };
    OSStatus s = AudioUnitSetProperty(m_monitorUnit, kAudioUnitProperty_SetRenderCallback,
        kAudioUnitScope_Input, 0, &callback, sizeof callback);
    if (s != noErr) {
        std::printf("AudioUnitSetProperty-CB=%ld\n", long(s));
        return;
    }
    AudioStreamBasicDescription out {};
    UInt32 size = sizeof out;
    s = AudioUnitGetProperty(
        m_monitorUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &out, &size);
    if (s != noErr) {
        std::printf("AudioUnitGetProperty-SF=%4.4s, %ld\n", reinterpret_cast<const char*>(&s), long(s));
        return;
    }
    // The second source is 1 even for a mono recording, because inputCycle has already doubled the
    // channel into a stereo pair.
    const std::vector<SInt32> map = monitorMap(out.mChannelsPerFrame, m_monitorChannel, 1);
    s = AudioUnitSetProperty(m_monitorUnit, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 0,
        map.data(), UInt32(map.size() * sizeof(SInt32)));
    if (s != noErr) {
        std::printf("AudioUnitSetProperty-CM=%4.4s, %ld\n", reinterpret_cast<const char*>(&s), long(s));
        return;
    }
    // The unit takes one buffer per channel; the monitor cycle splits the ring's stereo pairs.
    AudioStreamBasicDescription in {};
    QZStreamFormatBuildDescription(2, m_inputFormat.mSampleRate, kQZSamplesAreFloat, false, false, 32, &in);
    s = AudioUnitSetProperty(
        m_monitorUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &in, sizeof in);
    if (s != noErr) {
        std::printf("AudioUnitSetProperty-SF=%4.4s, %ld\n", reinterpret_cast<const char*>(&s), long(s));
        return;
    }
    if ((s = AudioUnitInitialize(m_monitorUnit)) != noErr)
        std::printf("AudioUnitInitialize=%ld\n", long(s));
}

// Builds the graph if a teardown left none, then starts the monitor before the input, so the
// output is already pulling when the first pairs arrive. Without an input device it does nothing.
void CRecordManager::start()
{
    deliverPendingFailure();
    if (!m_inputDevice)
        return;
    try {
        createInputGraph();
    } catch (const rurize::CException& e) {
        report(kFailureInputSetup, e.getMessage());
        return;
    }
    if (m_running)
        return;
    try {
        if (m_monitorDevice) {
            if (m_monitorQueue)
                m_monitorQueue->reset();
            if (!m_sameDevice && m_monitorUnitOpen) {
                // Emptied while neither side runs, so no samples of an earlier run are played.
                m_monitorRing.reset();
                if (OSStatus s = AudioOutputUnitStart(m_monitorUnit); s != noErr)
                    std::printf("AudioOutputUnitStart=%ld\n", long(s));
            }
        }
        // Set before the graph starts: if that fails, the monitor unit may already be running, and
        // stop() would skip it with m_running false.
        m_running = true;
        check(AUGraphStart(m_inputGraph), "Couldn't start input graph [%d]");
    } catch (const rurize::CException& e) {
        report(kFailureStartStop, e.getMessage());
    }
}

// Can be called when nothing runs. The monitor stops first, so it does not keep pulling from a
// ring that is no longer filled. The graph is kept built; teardownGraph releases it.
void CRecordManager::stop()
{
    if (m_running) {
        if (m_monitorDevice && !m_sameDevice && m_monitorUnitOpen)
            AudioOutputUnitStop(m_monitorUnit);
        if (m_inputGraph)
            if (OSStatus s = AUGraphStop(m_inputGraph); s != noErr) {
                char text[96];
                std::snprintf(text, sizeof text, "error: Couldn't stop input graph [%d]", int(s));
                report(kFailureStartStop, text);
            }
        m_running = false;
    }
}

// ---- takes

bool CRecordManager::ensureTakeRecords(UInt32 needed)
{
    // Grows by whole pages and never moves a page, so the input thread can write to records while
    // more are added. The page is stored before the capacity is raised with release order;
    // noteTakes reads the capacity with acquire and so finds the page in place. Once the page
    // table is full the result is false, and records added before remain usable.
    while (m_takeCapacity.load(std::memory_order_relaxed) < needed) {
        const UInt32 page = m_takeCapacity.load(std::memory_order_relaxed) / kTakesPerPage;
        if (page >= kTakePages)
            return false;
        if (!m_takePages[page].load())
            m_takePages[page].store(new TakeInfo[kTakesPerPage]());
        m_takeCapacity.store((page + 1) * kTakesPerPage, std::memory_order_release);
    }
    return true;
}

// Copies the records counted by m_takeCount. The acquire load pairs with the release store in
// noteTakes, which raises the count only after filling the records; finishTake calls this once the
// input thread has let go, so the last length is final.
std::vector<TakeInfo> CRecordManager::takes() const
{
    std::vector<TakeInfo> out;
    const UInt32 count = m_takeCount.load(std::memory_order_acquire);
    for (UInt32 i = 0; i < count; ++i)
        out.push_back(m_takePages[i / kTakesPerPage].load()[i % kTakesPerPage]);
    return out;
}

void CRecordManager::prepareTake(
    const CURLRef& fileURL, float latencyMs, double takeSeconds, double maximumSeconds)
{
    deliverPendingFailure();
    // An earlier recording is closed first, since its take pages are deleted below and its writer
    // is replaced.
    finishTake();
    m_fileURL = fileURL;
    AudioStreamBasicDescription fileFormat {}, clientFormat {};
    try {
        UInt32 size = 0;
        check(AudioDeviceGetPropertyInfo(m_inputDevice, 0, true, kAudioDevicePropertyStreams, &size, nullptr),
            "AudioDeviceGetPropertyInfo kAudioDevicePropertyStreams [%d]");
        std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
        if (streams.empty())
            fail(kAudioHardwareUnknownPropertyError,
                "AudioDeviceGetProperty kAudioDevicePropertyStreams [%d]");
        check(AudioDeviceGetProperty(
                  m_inputDevice, 0, true, kAudioDevicePropertyStreams, &size, streams.data()),
            "AudioDeviceGetProperty kAudioDevicePropertyStreams [%d]");
        AudioStreamBasicDescription physical {};
        size = sizeof physical;
        check(AudioStreamGetProperty(streams[0], 0, kAudioStreamPropertyPhysicalFormat, &size, &physical),
            "AudioStreamGetProperty kAudioStreamPropertyPhysicalFormat [%d]");
        // A 32-bit physical format is written as 24-bit integers; other depths are kept as they
        // are.
        const UInt16 bits = physical.mBitsPerChannel == 32 ? 24 : UInt16(physical.mBitsPerChannel);
        check(QZStreamFormatBuildDescription(m_channelCount, physical.mSampleRate, kQZSamplesAreSignedInteger,
                  true, true, bits, &fileFormat),
            "QZStreamFormatBuildDescription [%d]");
        for (auto& page : m_takePages)
            delete[] page.exchange(nullptr);
        m_takeCount.store(0);
        m_takeCapacity.store(0);
        m_currentTake.store(0);
        // Times become whole frames, rounded down: 2.5 s at 44100 Hz are 110250. A time of 0 or
        // less gives 0, which stands for no take cutting or no maximum.
        const SInt64 takeLength = takeSeconds > 0 ? SInt64(takeSeconds * physical.mSampleRate) : 0;
        const SInt64 maxFrames = maximumSeconds > 0 ? SInt64(maximumSeconds * physical.mSampleRate) : 0;
        if (takeLength > 0) {
            // Records for every take a limited recording can cut; an open-ended one gets a page
            // and deliverPendingFailure keeps one ahead.
            const UInt64 wanted = maxFrames > 0 ? UInt64(maxFrames / takeLength) + 2 : kTakesPerPage;
            ensureTakeRecords(UInt32(std::min<UInt64>(wanted, UInt64(kTakesPerPage) * kTakePages)));
            m_takeCount.store(1);
        }
        // Published after the records exist, because noteTakes and deliverPendingFailure act as
        // soon as the length is above 0.
        m_takeLength.store(takeLength);
        clientFormat = floatFormat(m_channelCount, physical.mSampleRate);
        m_recordRate = deviceSampleRate(m_inputDevice);
        // The number of frames to drop at the head, counted from the transport's start. 10 ms at
        // 48000 Hz are 480 frames, and with the fixed 1280 the total is 1760; writeCycle subtracts
        // what has already passed.
        m_latencyFrames = SInt32(double(latencyMs) * m_recordRate * 0.001) + 1280;
        m_maxFrames.store(maxFrames);
        if (m_monitorBufferBytes == 0)
            fail(kAudioUnitErr_Uninitialized, "the input is not set up [%d]");
    } catch (const rurize::CException& e) {
        report(kFailureStartStop, e.getMessage());
        return;
    }
    try {
        m_fileWriter = new CCoreAudioFileWriter(m_fileURL, kAudioFileAIFCType, fileFormat, true);
        m_fileWriter->setVirtualFormat(clientFormat);
        m_writeThread = new CIOWriteThread(m_fileWriter, 1536, int(m_monitorBufferBytes), false);
        m_writeThread->startWithPriorityOffset(0.5, 15);
        // Published only when the file is open and the thread runs. The input thread still leaves
        // the writer alone until beginRecording arms the recording.
        m_activeWriter.store(m_writeThread.get(), std::memory_order_release);
    } catch (const rurize::CException& e) {
        m_writeThread = nullptr;
        m_fileWriter = nullptr;
        report(kFailureWriter, e.getMessage());
    }
}

// Call this after withdrawing a pointer the input thread may be using. The cycle raises its flag
// and then reads the pointer, while the owner clears the pointer and then reads the flag; with
// sequentially consistent order at least one of them sees the other. Weaker orders on these
// accesses would let both miss, and the object could be released in use.
void CRecordManager::waitForInputCycle() const
{
    while (m_inputInCycle.load())
        std::this_thread::yield();
}

// Swaps the engine the input thread reads through a bare pointer. The old reference is held until
// the running cycle is over, so a cycle that read the old pointer can finish its call; the
// argument keeps the new engine alive until the member takes it.
void CRecordManager::publishTransportEngine(const IEngineRef& engine)
{
    if (engine.get() == m_transportClock.load())
        return;
    m_transportClock.store(engine.get());
    waitForInputCycle();
    m_transportEngine = engine;
}

// Runs on the input thread, so it avoids the locking lookup of the shared configuration. 0 stands
// for a transport that is not running or an engine that is not there.
UInt64 CRecordManager::transportStartHostTime() const noexcept
{
    if (const HostTimeProc testClock = g_transportStart.load())
        return testClock();
    IEngine* engine = m_transportClock.load();
    return engine ? engine->getTransportHostTime() : 0;
}

void CRecordManager::beginRecording()
{
    {
        // The shared configuration is found here, not on the input thread: finding it locks.
        const std::shared_ptr<Configuration> configuration = Configuration::configuration();
        publishTransportEngine(configuration ? configuration->getEngine() : IEngineRef());
    }
    // -1 tells writeCycle to work out the latency skip on its first armed cycle. The arming store
    // comes last with release order, so a cycle that sees the recording armed also sees these
    // resets.
    m_skipFrames.store(-1, std::memory_order_relaxed);
    m_writingStarted.store(false, std::memory_order_relaxed);
    m_framesWritten.store(0, std::memory_order_relaxed);
    m_recordArmed.store(true, std::memory_order_release);
}

// Ends the recording without waiting: disarming keeps new cycles from posting, and the writer is
// asked to stop by itself. The file stays open until finishTake closes it.
void CRecordManager::requestWriterStop()
{
    m_recordArmed.store(false, std::memory_order_release);
    if (m_writeThread)
        m_writeThread->requestStop();
}

// Forces posted blocks out while the recording stays as it is; without a write thread it does
// nothing.
void CRecordManager::flushPendingWrites()
{
    if (!m_writeThread)
        return;
    try {
        m_writeThread->flush();
    } catch (const rurize::CException& e) {
        report(kFailureWriter, e.getMessage());
    }
}

// Closes the recording in a fixed order: disarm, withdraw the writer, wait for the input cycle,
// flush and stop the write thread, then add the takes to the file and let go of it. A second call
// finds neither thread nor file and changes nothing, so prepareTake and the destructor call it
// without asking.
void CRecordManager::finishTake()
{
    deliverPendingFailure();
    m_recordArmed.store(false, std::memory_order_release);
    // Withdrawn first; the input thread, once out of its cycle, no longer sees the thread.
    m_activeWriter.store(nullptr);
    m_transportClock.store(nullptr);
    waitForInputCycle();
    m_transportEngine = nullptr;
    if (m_writeThread) {
        // Stopping is tried even when the flush failed, and only the first failure is reported, as
        // the second is likely to follow from it.
        std::string failure;
        try {
            m_writeThread->flush();
        } catch (const rurize::CException& e) {
            failure = e.getMessage();
        }
        try {
            m_writeThread->stop(true, 1000);
        } catch (const rurize::CException& e) {
            if (failure.empty())
                failure = e.getMessage();
        }
        m_writeThread = nullptr;
        if (!failure.empty())
            report(kFailureWriter, failure.c_str());
    }
    if (m_fileWriter) {
        try {
            // Written after the thread has stopped, so the take list follows the last audio block.
            m_fileWriter->writeTakes(takes());
            // The member is cleared while this local reference still holds the writer, so
            // m_fileWriter is already null when the reference is dropped inside the try block.
            CCoreAudioFileWriterRef writer = m_fileWriter;
            m_fileWriter = nullptr;
            writer.reset();
        } catch (const rurize::CException& e) {
            m_fileWriter = nullptr;
            report(kFailureWriter, e.getMessage());
        }
    }
}

// ---- meters

const Float32* CRecordManager::meterValues(UInt32& count)
{
    // Meter polling doubles as the regular moment for handing over failures of the input thread.
    deliverPendingFailure();
    for (UInt32 i = 0; i < m_channelCount; ++i) {
        // Taken and cleared at once: a peak of the input thread lands before or after, never lost.
        const Float32 peak = m_peaks[i].exchange(0.0f, std::memory_order_relaxed);
        // Silence has no logarithm and reads as -96. The returned array belongs to the manager:
        // the next call overwrites it, and a new channel count replaces it.
        m_meters[i] = peak > 0 ? LinearToDB(peak) : -96.0f;
    }
    count = m_channelCount;
    return m_meters.data();
}

// ---- the cycles

OSStatus CRecordManager::inputCallback(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts,
    UInt32, UInt32 frames, AudioBufferList*)
{
    // Always answers noErr to the unit; failures inside the cycle take the path through
    // postFailure.
    static_cast<CRecordManager*>(self)->inputCycle(*ts, frames);
    return noErr;
}

namespace
{

// Magnitudes of 2048 or more, NaN and infinity among them, are no level.
constexpr Float32 kNoLevel = 2048.0f;

} // namespace

// One device cycle: render the input, copy a pair for the monitor, post a block to the writer if
// armed, then raise the peaks. It runs on the device's thread, so it neither allocates nor waits,
// and an early return drops the whole cycle, meters included.
void CRecordManager::inputCycle(const AudioTimeStamp& ts, UInt32 frames) noexcept
{
    AudioBufferList* list = m_inputBufferList;
    if (!list || !m_inputUnit)
        return;
    // The monitor buffer and the write blocks are sized for m_bufferFrames, so a longer cycle
    // would run past their end.
    if (frames > m_bufferFrames) {
        postFailure(kFailureStartStop, "error: the input cycle is larger than the input buffer");
        return;
    }
    // Reset for each cycle, because rendering leaves the unit's own pointers and sizes in the
    // list. Null data asks the unit to provide the memory, which saves a copy.
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        list->mBuffers[i].mData = nullptr;
        list->mBuffers[i].mDataByteSize = frames * UInt32(sizeof(Float32));
    }
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus status = AudioUnitRender(m_inputUnit, &flags, &ts, 1, frames, list);
    if (status == kAudioUnitErr_CannotDoInCurrentContext) {
        // The owner's next call delivers this and stops the graph, which this thread must not do
        // from inside its own render.
        postFailure(kFailureHardReset, "AudioUnitRender couldn't do in current context : hard reset");
        return;
    }
    const UInt32 channels = m_channelCount;
    if (status != noErr) {
        char text[96];
        std::snprintf(
            text, sizeof text, "Retrieving input data via AudioUnitRender failed [%d]", int(status));
        postFailure(kFailureStartStop, text);
        return;
    }
    for (UInt32 c = 0; c < channels; ++c)
        m_cycleChannels[c] = static_cast<const Float32*>(list->mBuffers[c].mData);

    // Only a separate monitor device takes the pair; inside the device the unit plays it itself.
    if (m_monitorQueue) {
        // A mono recording puts its one channel on both sides of the pair.
        const Float32* left = m_cycleChannels[0];
        const Float32* right = m_cycleChannels[channels > 1 ? 1 : 0];
        Float32* monitor = m_monitorBuffer.data();
        for (UInt32 f = 0; f < frames; ++f) {
            monitor[2 * f] = left[f];
            monitor[2 * f + 1] = right[f];
        }
        if (!m_monitorRing.write(monitor, 2 * size_t(frames)))
            postFailure(kFailureStartStop, "error: the input cycle is larger than the monitor ring");
    }

    // Announced before the writer is read, so finishTake waits for this cycle once it withdrew it.
    m_inputInCycle.store(true);
    // Read once and passed on, so the whole cycle works with the same writer even if finishTake
    // withdraws it meanwhile.
    CIOWriteThread* writer = m_activeWriter.load();
    bool measured = false;
    if (!m_recordArmed.load(std::memory_order_acquire) || !writer)
        m_writingStarted.store(false, std::memory_order_relaxed);
    else
        measured = writeCycle(*writer, frames);
    m_inputInCycle.store(false);

    // A cycle written whole was measured as it was interleaved into its block.
    if (!measured)
        VectorInterleaveMeter(
            m_cycleChannels.data(), channels, frames, kNoLevel, nullptr, m_cycleLevels.data());
    // This thread alone raises peaks, so a load and a store are enough. If meterValues clears the
    // peak in between, the value it took was already counted, and a lower level skipped here is
    // covered by it.
    for (UInt32 c = 0; c < channels; ++c)
        if (m_cycleLevels[c] > m_peaks[c].load(std::memory_order_relaxed))
            m_peaks[c].store(m_cycleLevels[c], std::memory_order_relaxed);
}

// Posts one cycle to the writer and returns true only if the whole cycle was posted and measured
// into m_cycleLevels; on false inputCycle measures the levels itself. It must run between the two
// m_inputInCycle stores, which keep the writer and the engine alive.
bool CRecordManager::writeCycle(CIOWriteThread& writer, UInt32 frames) noexcept
{
    SInt32 skip = m_skipFrames.load(std::memory_order_acquire);
    if (skip < 0) {
        const UInt64 start = transportStartHostTime();
        // The skip stays at -1, so the next cycle asks again; recording waits here until the
        // transport starts.
        if (start == 0)
            return false;
        const UInt64 now = g_now.load()();
        const double elapsedNanos = now > start ? double(AudioConvertHostTimeToNanos(now - start)) : 0.0;
        // Frames the transport has run, compared as a double: hours of them overflow 32 bits.
        const double passed = m_recordRate * elapsedNanos * 1e-9;
        // With 1760 latency frames at 48000 Hz and 10 ms since the start, 480 frames have passed
        // and 1280 are left to skip. From 1760 passed frames on the skip is 0. A start still in
        // the future counts as no time passed.
        skip = passed >= double(m_latencyFrames) ? 0 : m_latencyFrames - SInt32(passed);
        m_skipFrames.store(skip, std::memory_order_release);
        m_framesWritten.store(0, std::memory_order_relaxed);
    }
    const SInt64 maxFrames = m_maxFrames.load(std::memory_order_relaxed);
    SInt64 written = m_framesWritten.load(std::memory_order_relaxed);
    // Checked before a cycle is posted, never inside one, so a recording can end up to one cycle
    // late: with a maximum of 1000 and cycles of 512, the count goes from 512 to 1024 and stops
    // there.
    if (maxFrames != 0 && written >= maxFrames)
        return false;
    const UInt32 channels = m_channelCount;
    const int frameBytes = int(channels * sizeof(Float32));
    // Frames from..frames interleaved straight into the next block, measured into levels. A full
    // block means the disk cannot keep up: the report ends the recording. The block is stored
    // through the caches: the disk-write thread reads it soon after, and stores past the caches
    // made the cycle wait for memory (several times slower in the input-cycle benchmark). The
    // block after it is asked for once this one is handed over, so the next cycle writes lines
    // already fetched rather than waiting on each.
    auto post = [&](UInt32 from, Float32* levels) {
        // A stereo frame takes 8 bytes, so a full cycle of 512 frames is 4096 bytes, and one that
        // begins at frame 256 is 2048.
        const int bytes = int(frames - from) * frameBytes;
        auto* block = static_cast<Float32*>(writer.beginPost(bytes));
        if (!block) {
            postFailure(kFailureHandingInput,
                "CIOWriteThread::postBuffer could not post to buffer-- currrent in-buffer is not empty");
            return false;
        }
        const Float32* const* part = m_cycleChannels.data();
        if (from > 0) {
            for (UInt32 c = 0; c < channels; ++c)
                m_partChannels[c] = m_cycleChannels[c] + from;
            part = m_partChannels.data();
        }
        VectorInterleaveMeter(part, channels, frames - from, kNoLevel, block, levels);
        writer.commitPost(bytes);
        writer.warmNextPost(int(frames) * frameBytes);
        return true;
    };
    if (!m_writingStarted.load(std::memory_order_relaxed)) {
        // Whole cycles are dropped until the rest of the skip falls inside one. With 512 frames a
        // cycle, 1280 goes to 768 and then 256; the third cycle is posted from frame 256 and
        // counts 256 frames as written.
        if (skip >= SInt32(frames)) {
            m_skipFrames.store(skip - SInt32(frames), std::memory_order_relaxed);
            return false;
        }
        // The levels go to a separate array because they cover only the tail; inputCycle then
        // measures the full cycle for the meters.
        if (!post(UInt32(skip), m_partLevels.data()))
            return false;
        m_writingStarted.store(true, std::memory_order_relaxed);
        written = frames - UInt32(skip);
        m_skipFrames.store(0, std::memory_order_relaxed);
        m_framesWritten.store(written, std::memory_order_release);
        noteTakes();
        return false; // only a part was measured
    }
    if (!post(0, m_cycleLevels.data()))
        return false;
    written += frames;
    // Counted only after the block was handed over, and before noteTakes, which works out the take
    // borders from this count.
    m_framesWritten.store(written, std::memory_order_release);
    noteTakes();
    return true;
}

// Updates the take records after each posted block. With takes of 1000 frames, 512 written make
// record 0 {0, 512}; at 1024 record 1 becomes {1000, 24} and record 0 is closed as {0, 1000}. At
// exactly 2000 a third record begins with length 0.
void CRecordManager::noteTakes() noexcept
{
    const SInt64 length = m_takeLength.load(std::memory_order_relaxed);
    if (length <= 0)
        return;
    const SInt64 written = m_framesWritten.load(std::memory_order_relaxed);
    const SInt64 k = written / length;
    const SInt64 base = k * length;
    const UInt32 capacity = m_takeCapacity.load(std::memory_order_acquire);
    // The input thread may not allocate, so it depends on the pages prepareTake and
    // deliverPendingFailure made in advance.
    if (UInt64(k) >= capacity) {
        postFailure(kFailureHandingInput, "error: no take record left");
        return;
    }
    auto record = [&](SInt64 index) -> TakeInfo& {
        return m_takePages[size_t(index) / kTakesPerPage].load(
            std::memory_order_relaxed)[size_t(index) % kTakesPerPage];
    };
    record(k) = { UInt64(base), UInt64(written - base) };
    const SInt32 current = m_currentTake.load(std::memory_order_relaxed);
    if (k != current) {
        // Closes every take passed since the last call at its full length, as a cycle longer than
        // a take can cross several borders.
        for (SInt64 i = current; i < k; ++i)
            record(i) = { UInt64(i * length), UInt64(length) };
        m_currentTake.store(SInt32(k), std::memory_order_relaxed);
    }
    // Raised last with release order, so a reader never counts a record that is not yet filled.
    m_takeCount.store(UInt32(k + 1), std::memory_order_release);
}

OSStatus CRecordManager::monitorCallback(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
    UInt32, UInt32 frames, AudioBufferList* data)
{
    // Runs on the monitor device's thread, apart from the input thread, and meets it only in the
    // ring.
    auto* manager = static_cast<CRecordManager*>(self);
    if (!data || data->mNumberBuffers == 0)
        return noErr;
    Float32* pairs = manager->m_monitorPairs.data();
    for (UInt32 done = 0; done < frames;) {
        // The scratch array may hold fewer pairs than the device asks for, so the cycle is served
        // in pieces: with room for 512 pairs, 1200 frames are read as 512, 512 and 176.
        const UInt32 n = std::min<UInt32>(frames - done, UInt32(manager->m_monitorPairs.size() / 2));
        manager->m_monitorRing.read(pairs, 2 * size_t(n));
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
            if (!out)
                continue;
            // Channels beyond the pair are silenced rather than left with what the buffer held.
            for (UInt32 f = 0; f < n; ++f)
                out[done + f] = c < 2 ? pairs[2 * f + c] : 0.0f;
        }
        done += n;
    }
    return noErr;
}

// ---- hardware changes

void CRecordManager::listenToHardware(bool listen)
{
    // A repeated request changes nothing, so the listener is added once and removed once.
    if (m_listening == listen)
        return;
    m_listening = listen;
    const AudioObjectPropertyAddress devices { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
        0 };
    if (listen)
        AudioObjectAddPropertyListener(
            kAudioObjectSystemObject, &devices, &CRecordManager::hardwareChanged, this);
    else
        AudioObjectRemovePropertyListener(
            kAudioObjectSystemObject, &devices, &CRecordManager::hardwareChanged, this);
}

namespace
{
// One list serves both adding and removing in listenToDevice, so each selector added is also
// removed.
const AudioObjectPropertySelector kDeviceChanges[]
    = { kAudioDevicePropertyBufferFrameSize, kAudioDevicePropertyStreamFormat,
          kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyDeviceIsAlive };
}

// Records the state the capture was built on, using the same two device properties that
// deviceDiffersFromSetup reads later; the two methods have to stay in step. The channel count is
// stored last, because a nonzero count tells a notification that the other values are valid.
void CRecordManager::noteDeviceSetup()
{
    UInt32 frames = 0, size = sizeof frames;
    AudioDeviceGetProperty(m_inputDevice, 0, true, kAudioDevicePropertyBufferFrameSize, &size, &frames);
    AudioStreamBasicDescription f {};
    size = sizeof f;
    AudioDeviceGetProperty(m_inputDevice, 0, true, kAudioDevicePropertyStreamFormat, &size, &f);
    m_setupBufferFrames.store(frames);
    m_setupRate.store(f.mSampleRate);
    m_setupChannels.store(f.mChannelsPerFrame);
}

// Compares the device as it is now with the state at set-up. A property that cannot be read counts
// as a difference, so a failing device leads to a reset rather than being passed over.
bool CRecordManager::deviceDiffersFromSetup(AudioDeviceID device) const
{
    if (m_setupChannels.load() == 0)
        return false; // nothing built on the device
    UInt32 frames = 0, size = sizeof frames;
    if (AudioDeviceGetProperty(device, 0, true, kAudioDevicePropertyBufferFrameSize, &size, &frames) != noErr)
        return true;
    AudioStreamBasicDescription f {};
    size = sizeof f;
    if (AudioDeviceGetProperty(device, 0, true, kAudioDevicePropertyStreamFormat, &size, &f) != noErr)
        return true;
    return frames != m_setupBufferFrames.load() || f.mSampleRate != m_setupRate.load()
        || f.mChannelsPerFrame != m_setupChannels.load();
}

// The input device's changes that end the capture as set up.
void CRecordManager::listenToDevice(bool listen)
{
    // A nonzero m_listenedDevice also says that the listeners are in place. Removal uses that
    // stored id, since the listeners belong to the device they were added to, whatever
    // m_inputDevice holds by then.
    if (listen == (m_listenedDevice != 0) || (listen && !m_inputDevice))
        return;
    const AudioDeviceID device = listen ? m_inputDevice : m_listenedDevice;
    for (AudioObjectPropertySelector selector : kDeviceChanges) {
        const AudioObjectPropertyAddress a { selector, kAudioObjectPropertyScopeWildcard, 0 };
        if (listen)
            AudioObjectAddPropertyListener(device, &a, &CRecordManager::hardwareChanged, this);
        else
            AudioObjectRemovePropertyListener(device, &a, &CRecordManager::hardwareChanged, this);
    }
    m_listenedDevice = listen ? device : 0;
}

// Serves both the system-wide and the device listeners, telling them apart by selector. It can
// arrive on a thread of Core Audio, so it only reports and leaves rebuilding the graph to the
// owner.
OSStatus CRecordManager::hardwareChanged(
    AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void* self)
{
    auto* manager = static_cast<CRecordManager*>(self);
    for (UInt32 i = 0; i < count; ++i) {
        switch (addresses[i].mSelector) {
        case kAudioHardwarePropertyDevices: {
            // The device list is reduced to the sum of its ids: 41 and 57 give 98 in either order,
            // so a mere reordering is not reported. A list that cannot be read sums to 0.
            UInt32 size = 0, sum = 0;
            if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) == noErr
                && size) {
                std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
                if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) == noErr)
                    for (AudioDeviceID id : ids)
                        sum += id;
            }
            if (sum != manager->m_deviceListSum) {
                manager->m_deviceListSum = sum;
                manager->report(kFailureHardwareChanged, "hardware configuration changed");
            }
            break;
        }
        case kAudioDevicePropertyBufferFrameSize:
        case kAudioDevicePropertyStreamFormat:
        case kAudioDevicePropertyStreamConfiguration:
            // Notifications come late: one about a state the capture was already built on (our
            // own rate change among them) is no change.
            if (manager->deviceDiffersFromSetup(object))
                manager->report(kFailureHardReset, "audio hardware change : hard reset");
            break;
        case kAudioDevicePropertyDeviceIsAlive: {
            // Starts as 1, so a device that cannot be asked counts as alive and leads to a soft
            // reset.
            UInt32 alive = 1, size = sizeof alive;
            AudioDeviceGetProperty(object, 0, true, kAudioDevicePropertyDeviceIsAlive, &size, &alive);
            if (!alive) {
                // This message is not text: its first four bytes are the id of the lost device in
                // memory order, and the zeroed rest ends it. An id may hold zero bytes, so the
                // receiver has to copy four bytes rather than read a string.
                char message[8] = {};
                std::memcpy(message, &object, sizeof object);
                manager->report(kFailureDeviceGone, message);
            } else {
                manager->report(kFailureHardwareChanged, "audio hardware change : soft reset");
            }
            break;
        }
        default:
            break;
        }
    }
    return noErr;
}

} // namespace loop
