// External output device: start-up and shut-down of a run, the data-pull thread and the
// decompression's completions.

#include "OutputLog.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNAudioUtility.h"
#include "ZRKNCompressor.h"
#include "ZRKNDVFrameMinder.h"
#include "ZRKNDecompressor.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"
#include "ZRKNTimeBase.h"
#include "ZRKNVideoBuffer.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/TimeBases.h>

#include <chrono>
#include <cmath>
#include <string>

using videomedia::FourCC;
using videomedia::outputLog;

namespace
{

// Length of one wait step, 0.1 s by default. waitWhile counts its limits in these steps, so
// changing it stretches or shortens the timeouts.
std::atomic<long> s_pollStepMicros = 100000;
std::atomic<void (*)()> s_startupHook = nullptr;

constexpr OSType kGammaExtension = 'gama';
constexpr Fixed kOutputRate = 0x10000;

// The ICM completion procedure: reaches the device through the active device, as only the active
// device runs an output.
void videoOutWriteCompletion(OSErr status, short flags, long refCon)
{
    outputLog(2, "ZRKNDevice VideoOutWriteCompletion: flags 0x%x.", unsigned(flags));
    // Other completion flags may arrive for the same frame. Only the one saying that the
    // destination is done may free the slot, or it would be counted twice.
    if (!(flags & codecCompletionDest))
        return;
    auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    auto* slot = reinterpret_cast<ZRKNOutputData*>(refCon);
    if (device && slot)
        device->videoOutCompletion(slot, status);
}

OSStatus dvFramePullProc(
    std::uint8_t* frame, std::uint32_t frameBytes, DVFramePullParams* params, std::uint32_t samples)
{
    auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    if (!device || !params)
        return noErr;
    // The minder's block is wrapped in a one-buffer list on the stack so that dvFramePull can fill
    // it through the Core Audio pull. The memory stays the minder's.
    AudioBufferList list {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = UInt32(params->channels);
    list.mBuffers[0].mDataByteSize = params->blockBytes;
    list.mBuffers[0].mData = params->block;
    return device->dvFramePull(frame, frameBytes, &list, samples);
}

// The extension holds a big-endian 16.16 number, put together byte by byte so that host order does
// not matter: 00 01 CC CC gives 0x1CCCC, about 1.8. Missing or short data answers 0.
Fixed readGamma(Handle extension)
{
    if (!extension || GetHandleSize(extension) < 4)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(*extension);
    return Fixed(
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
}

// Reads the gamma entry at a 1-based index and disposes of the handle it was delivered in; 0
// stands for no entry.
Fixed gammaExtension(ImageDescriptionHandle description, long index)
{
    Handle extension = nullptr;
    if (GetImageDescriptionExtension(description, &extension, kGammaExtension, index) != noErr)
        return 0;
    const Fixed gamma = readGamma(extension);
    DisposeHandle(extension);
    return gamma;
}

// The desktop preview shows at 1.8 whatever the frames say.
void forcePreviewGamma(ImageDescriptionHandle description)
{
    if (gammaExtension(description, 1) == ZRKNVideoBuffer::kGamma1_8)
        return;
    long count = 0;
    CountImageDescriptionExtensionType(description, kGammaExtension, &count);
    // The stand-in removes every extension of the type at once; the messages still name each.
    for (long index = count; index >= 1; --index)
        outputLog(1,
            "ZRKNDevice useDevice: removing image description gamma entry %ld of 0x%x because XQD needs "
            "0x1cccc (1.8).",
            index, unsigned(gammaExtension(description, index)));
    if (count)
        RemoveImageDescriptionExtension(description, kGammaExtension, 1);
    Handle value = NewHandle(4);
    if (!value)
        return;
    const auto gamma = std::uint32_t(ZRKNVideoBuffer::kGamma1_8);
    auto* p = reinterpret_cast<unsigned char*>(*value);
    p[0] = (unsigned char)(gamma >> 24);
    p[1] = (unsigned char)(gamma >> 16);
    p[2] = (unsigned char)(gamma >> 8);
    p[3] = (unsigned char)gamma;
    AddImageDescriptionExtension(description, value, kGammaExtension);
    DisposeHandle(value);
    outputLog(1, "ZRKNDevice useDevice: added image description gamma entry of 0x1cccc (1.8) for XQD.");
}

const char* ntscText(bool ntsc)
{
    return ntsc ? " NTSC" : "";
}

} // namespace

void ZRKNDevice::setPollStepMicroseconds(long micros)
{
    s_pollStepMicros = micros;
}

void ZRKNDevice::setStartupHook(void (*hook)())
{
    s_startupHook = hook;
}

// Waits while the condition holds and answers the steps left. A wake-up by notify uses up a step
// too, so the limit is an upper bound: 50 steps of 0.1 s are about 5 s at most. An answer of 0 can
// also come with a condition that has just cleared, which is why callers that act on a timeout
// test it again.
SInt32 ZRKNDevice::waitWhile(const std::function<bool()>& keepWaiting, SInt32 steps)
{
    std::unique_lock lock(m_flagMutex);
    while (steps > 0 && keepWaiting()) {
        m_flagChanged.wait_for(lock, std::chrono::microseconds(s_pollStepMicros.load()));
        --steps;
    }
    return steps;
}

void ZRKNDevice::wakeWaits()
{
    {
        // Taking and releasing the mutex looks idle but closes a gap: a waiter that has just
        // tested its condition under the lock is asleep by the time notify_all runs. Change the
        // flag first, then call this.
        std::lock_guard lock(m_flagMutex);
    }
    m_flagChanged.notify_all();
}

// Start of an application frame in seconds. Together with deviceTime it puts both frame rates on
// one scale for deciding which frames to pull and show.
double ZRKNDevice::appTime(SInt64 frame) const
{
    return double(frame) * m_appFrameDuration / m_appTimeScale;
}

double ZRKNDevice::deviceTime(SInt64 frame) const
{
    return double(frame) * m_deviceInputFrameDuration / m_deviceInputTimeScale;
}

void ZRKNDevice::sleepUntilDeviceTime(SInt64 t)
{
    if (m_timeBase)
        TimeBaseWaitUntil(m_timeBase->timeBase(), t, m_deviceInputTimeScale, &m_cancelWaits);
}

void ZRKNDevice::sleepOneFrame()
{
    if (!m_timeBase || !m_framebase)
        return;
    const SInt64 now = GetTimeBaseTime(m_timeBase->timeBase(), m_deviceInputTimeScale, nullptr);
    // Adds one frame in time base units, rounded to the nearest: scale 2997 and base 30 give (2997
    // + 15) / 30 = 100.
    sleepUntilDeviceTime(now + (m_deviceInputTimeScale + m_framebase / 2) / m_framebase);
}

// Starts a run, or stops it when setup is null. The steps build on each other: open the component,
// claim it exclusively, find a clock and the GWorld, copy the setup, then start the data-pull
// thread, which does the remaining preparation in startupOutput. A second start is refused while a
// component is open.
void ZRKNDevice::useDevice(const DeviceSetupInfo* setup)
{
    if (!setup) {
        stopOutput();
        return;
    }
    if (s_openInstance || m_inUse) {
        outputLog(0, "ZRKNDevice useDevice: Already inUse or another component already open!\n");
        return;
    }
    if (!openComponent())
        return;
    if (QTVideoOutputBegin(m_componentInstance) != noErr) {
        outputLog(0, "ZRKNDevice useDevice: Failed to get exclusive access to device!\n");
        closeComponent();
        return;
    }
    m_inUse = true;

    m_clock = nullptr;
    ComponentInstance clockInstance = nullptr;
    if (QTVideoOutputGetClock(m_componentInstance, &clockInstance) == noErr && clockInstance) {
        m_videoClockInstance = clockInstance;
        m_clock = GetComponentFromInstance(clockInstance);
    } else {
        // If the output names no clock, one made for output devices is looked for, then a host
        // clock from the same maker.
        ComponentDescription d { clockComponentType, kOutputDeviceClockSubType, 'vrdn', 0, 0 };
        m_clock = FindNextComponent(nullptr, &d);
        if (!m_clock) {
            d.componentSubType = kHostClockSubType;
            m_clock = FindNextComponent(nullptr, &d);
        }
    }
    if (m_clock) {
        ComponentDescription d {};
        GetComponentInfo(m_clock, &d, nullptr, nullptr, nullptr);
        outputLog(1, "ZRKNDevice useDevice: clock Type '%4.4s', Subtype '%4.4s', Manufacturer '%4.4s'\n",
            FourCC(d.componentType).text, FourCC(d.componentSubType).text,
            FourCC(d.componentManufacturer).text);
    } else {
        outputLog(0, "ZRKNDevice useDevice: video out has no clock!\n");
    }

    const OSErr status = OSErr(QTVideoOutputGetGWorld(m_componentInstance, &m_gworld));
    if (status != noErr)
        outputLog(0, "ZRKNDevice useDevice: error %d from QTVideoOutputGetGWorld!", int(status));

    // A plain struct copy still shares the caller's handle and channel map. The handle is replaced
    // by a duplicate, or by null if that fails, because stopOutput disposes of it. The map is
    // copied by setDesiredOutputAudioFormat, after which the shared pointer is cleared.
    m_appOutputSetup = *setup;
    if (m_appOutputSetup.imageDescriptionHandle) {
        Handle copy = reinterpret_cast<Handle>(m_appOutputSetup.imageDescriptionHandle);
        const OSErr copied = HandToHand(&copy);
        if (copied != noErr) {
            outputLog(0, "ZRKNDevice useDevice: error %d from HandToHand!", int(copied));
            m_appOutputSetup.imageDescriptionHandle = nullptr;
        } else {
            m_appOutputSetup.imageDescriptionHandle = reinterpret_cast<ImageDescriptionHandle>(copy);
        }
        if (m_appOutputSetup.imageDescriptionHandle && isXQD()) {
            forcePreviewGamma(m_appOutputSetup.imageDescriptionHandle);
            const float aspect = ZRKNVideoBuffer::pixelAspectRatioForImageDescription(
                m_appOutputSetup.imageDescriptionHandle);
            if (aspect == 40.0f / 33.0f || aspect == 512.0f / 351.0f)
                componentdispatch::call(m_componentInstance, kQTVideoOutputSetAnamorphicSelect, long(1));
        }
    } else {
        outputLog(0, "ZRKNDevice useDevice: no ImageDescription provided!");
    }

    setDesiredOutputAudioFormat(&setup->desiredAudioFormat, setup->channelMap);
    m_appOutputSetup.channelMap = nullptr;

    // Both flags are set before the thread starts, as the thread clears them. A thread still
    // joinable here was left by a stop made from within it; assigning a new one over it without
    // the join would end the program.
    m_startingOutput = true;
    m_waitForStartingOutput = true;
    if (m_dataPullThread.joinable())
        m_dataPullThread.join();
    // shutdownOutput leaves this true, and the new thread's sleeps would then be cut short.
    __atomic_store_n(&m_cancelWaits, Boolean(false), __ATOMIC_SEQ_CST);
    m_dataPullThread = std::thread([this] { dataPullThread(); });
    // Returns when startup is done, for DV sound as soon as startupOutput lets go early, and after
    // 50 steps in any case.
    waitWhile([this] { return m_startingOutput && m_waitForStartingOutput; }, 50);
}

// Order matters here: m_inUse falls first so that the loops and waits testing it end, the result
// is read before shutdownOutput clears the slots, and the component is closed only once the output
// is down. pullTurn also comes here after a failed frame, and the slot it stopped at is the one
// whose result is reported.
void ZRKNDevice::stopOutput()
{
    if (!m_inUse || !m_componentInstance || m_componentInstance != s_openInstance) {
        outputLog(0, "ZRKNDevice useDevice: Not inUse or wrong component!\n");
        return;
    }
    m_inUse = false;
    wakeWaits();
    // The preparation fills the slots the report reads.
    waitForStartup();
    OSErr report = noErr;
    if (m_readyToPullCount != 0 && !m_outputDataArray.empty())
        report = m_outputDataArray[size_t(m_nextPullOutputIndex)]->result();
    shutdownOutput();
    QTVideoOutputEnd(m_componentInstance);
    closeComponent();
    m_clock = nullptr;
    if (m_appOutputSetup.imageDescriptionHandle)
        DisposeHandle(reinterpret_cast<Handle>(m_appOutputSetup.imageDescriptionHandle));
    m_appOutputSetup.imageDescriptionHandle = nullptr;
    delete[] m_channelMap;
    m_channelMap = nullptr;
    // A stop from the data-pull thread itself cannot join it; the next start or the destructor does.
    if (m_dataPullThread.joinable() && m_dataPullThread.get_id() != std::this_thread::get_id())
        m_dataPullThread.join();
    if (m_appOutputSetup.outputHalting)
        m_appOutputSetup.outputHalting(SInt16(report));
}

// Prepares a run on the data-pull thread: picks the rate handling, makes the slots and the codec
// chain, sets up sound, draws the start frame, starts the clock and queues the start frame in the
// slots. setupAudio relies on the slots and time scales, and queued frames on the time base and
// decompressor, so the stages cannot be swapped freely.
void ZRKNDevice::startupOutput()
{
    if (const auto hook = s_startupHook.load())
        hook();
    const ImageDescriptionHandle appDescription = m_appOutputSetup.imageDescriptionHandle;
    const auto startFrame = ZRKNVideoBuffer::bufferForImageDescription(appDescription);
    const SInt32 appBase = m_appOutputSetup.framebase;
    const bool appNTSC = m_appOutputSetup.ntscrate;

    m_doingRateConversion = false;
    m_doingPulldown = false;
    // Differing rates need a conversion, except when isXQD answers true. For 23.98 into 29.97 with
    // fields, a device with its own pulldown is fed at the application's rate, so the conversion
    // is switched off; otherwise matching heights allow mixing fields in software. 480 and 486
    // rows count as matching. With other heights, frames are repeated without mixing.
    if (!(appBase == m_framebase && appNTSC == m_ntscrate) && !isXQD()) {
        m_doingRateConversion = true;
        if (appBase == 24 && appNTSC && m_framebase == 30 && m_ntscrate && startFrame
            && startFrame->canHaveFields()) {
            const SInt32 h = startFrame->height();
            if (deviceHandlesPulldown()) {
                m_doingRateConversion = false;
                outputLog(
                    1, "ZRKNDevice startupOutput: Device will handle 3:2 pulldown from 23.98 to 29.97.");
            } else if (h == m_height || (h == 480 && m_height == 486) || (h == 486 && m_height == 480)) {
                m_doingPulldown = true;
                outputLog(
                    1, "ZRKNDevice startupOutput: Software will handle 3:2 pulldown from 23.98 to 29.97.");
            }
        } else {
            outputLog(1, "ZRKNDevice startupOutput: Software will handle rate conversion from %d%s to %d%s.",
                int(appBase), ntscText(appNTSC), int(m_framebase), ntscText(m_ntscrate));
        }
    }

    const SInt32 slotCount = outputQueueSize();
    m_localVideoBufferArray.clear();
    // One mixing buffer per slot, found by the slot's index in pullTurn, as more than one mixed
    // frame can wait for display.
    if (m_doingPulldown)
        for (SInt32 i = 0; i < slotCount; ++i)
            m_localVideoBufferArray.push_back(ZRKNVideoBuffer::bufferForImageDescription(appDescription));

    m_timeBase = ZRKNTimeBase::timeBaseForClock(m_clock);

    m_outputDataArray.clear();
    for (SInt32 i = 0; i < slotCount; ++i) {
        auto slot = std::make_shared<ZRKNOutputData>();
        slot->setLocalVideoBuffer(startFrame);
        m_outputDataArray.push_back(std::move(slot));
    }

    const CodecType appCodec = appDescription ? (*appDescription)->cType : 0;
    if (isCompressed() && startFrame) {
        // A compressed device needs two stages: frames are compressed at the device's size, and
        // the decompressor works from the compressor's description. That handle is disposed of
        // here, as the decompressor keeps its own copy.
        m_compressor = ZRKNCompressor::sequenceForVideoBuffer(
            *startFrame, Rect { 0, 0, SInt16(m_height), SInt16(m_width) }, compressorForFormat(appCodec));
        ImageDescriptionHandle compressed = m_compressor->imageDescriptionHandle();
        m_decompressor = ZRKNDecompressor::sequenceForImageDescription(
            compressed, m_gworld, false, decompressorForFormat(m_compressor->compressionFormat()));
        if (compressed)
            DisposeHandle(reinterpret_cast<Handle>(compressed));
    } else {
        const SInt32 h = startFrame ? startFrame->height() : 0;
        // The decompressor scales only a picture taller than the device, and 486 rows on a 480-row
        // device do not count as taller.
        m_decompressor = ZRKNDecompressor::sequenceForImageDescription(appDescription, m_gworld,
            h > m_height && !(h == 486 && m_height == 480), decompressorForFormat(appCodec));
    }

    // Device frames follow the device's rate only when we convert; otherwise frames go out one for
    // one, timed by the application's rate.
    if (m_doingRateConversion)
        baseToScale(m_framebase, m_ntscrate, &m_deviceInputTimeScale, &m_deviceInputFrameDuration);
    else
        baseToScale(appBase, appNTSC, &m_deviceInputTimeScale, &m_deviceInputFrameDuration);
    baseToScale(appBase, appNTSC, &m_appTimeScale, &m_appFrameDuration);
    outputLog(1,
        "ZRKNDevice startupOutput: Device base %d%s, scale %d, frameDur %d.  App base %d%s, scale %d, "
        "frameDur "
        "%d.",
        int(m_doingRateConversion ? m_framebase : appBase),
        ntscText(m_doingRateConversion ? m_ntscrate : appNTSC), int(m_deviceInputTimeScale),
        int(m_deviceInputFrameDuration), int(appBase), ntscText(appNTSC), int(m_appTimeScale),
        int(m_appFrameDuration));

    // No slot is ready to pull yet, as the start frame is about to fill them. The zero in
    // m_framesCompleted also tells videoOutCompletion and dvFramePull to restart their drop
    // counts. The first frame is due one duration after the clock starts.
    m_nextPullOutputIndex = 0;
    m_nextDVOutputIndex = 0;
    m_readyToPullCount = 0;
    m_framesSent = 0;
    m_framesCompleted = 0;
    m_framesDropped = 0;
    m_nextOutputFrameTime = m_deviceInputFrameDuration;

    setupAudio();
    const bool dvAudio = isDVAudio();
    if (dvAudio)
        m_dvStartFrameCount = ZRKNDVFrameMinder::FrameCount();

    // Draws the start frame before the clock runs, which also tests the decompressor. If an
    // uncompressed frame of another height gets noCodecErr, the device goes over to software
    // scaling: the decompressor is remade for the scaled frame, and m_scalingOutput makes
    // outputFrame scale later frames too.
    if (startFrame && m_decompressor) {
        OSErr primed = noErr;
        if (isCompressed() && m_compressor) {
            if (!startFrame->compressedSize())
                m_compressor->compressFrameFromVideoBuffer(*startFrame);
            primed = m_decompressor->decompressFrameData(
                startFrame->compressedBuffer(), startFrame->compressedSize());
        } else {
            primed = m_decompressor->decompressFrameData(startFrame->baseAddress(), startFrame->dataSize());
            if (primed == noCodecErr && startFrame->height() != m_height) {
                m_scalingOutput = true;
                startFrame->scaleBufferToWidth(m_width, m_height);
                const auto scaled = startFrame->scaledBuffer();
                OSErr result = primed;
                if (scaled) {
                    ImageDescriptionHandle description = scaled->imageDescriptionHandle();
                    m_decompressor = ZRKNDecompressor::sequenceForImageDescription(description, m_gworld,
                        false, decompressorForFormat(description ? (*description)->cType : 0));
                    if (description)
                        DisposeHandle(reinterpret_cast<Handle>(description));
                    result = m_decompressor->decompressFrameData(scaled->baseAddress(), scaled->dataSize());
                }
                outputLog(1,
                    "ZRKNDevice startupOutput: Setup for software scaling from (%dx%d) to (%dx%d).  Result "
                    "%d.",
                    int(startFrame->width()), int(startFrame->height()), int(m_width), int(m_height),
                    int(result));
            }
        }
    }

    // useDevice is released before this wait, which can take 100 steps, 10 s by default. It lasts
    // until the minder has counted more than 10 frames since the sound setup. If a stop clears
    // m_inUse meanwhile, startup ends here with no frame queued and no pull hook set.
    if (dvAudio) {
        m_waitForStartingOutput = false;
        wakeWaits();
        const SInt32 left = waitWhile(
            [this] { return m_inUse && ZRKNDVFrameMinder::FrameCount() - m_dvStartFrameCount <= 10; }, 100);
        outputLog(1,
            "ZRKNDevice startupOutput: DV started processing with %d frames and now has %d.  timeout %d",
            int(m_dvStartFrameCount), int(ZRKNDVFrameMinder::FrameCount()), int(left));
        if (!m_inUse)
            return;
    }

    if (m_timeBase)
        SetTimeBaseRate(m_timeBase->timeBase(), kOutputRate);

    if (!dvAudio && m_outputUnit) {
        const OSStatus started = AudioOutputUnitStart(m_outputUnit);
        if (started != noErr)
            outputLog(0, "ZRKNDevice startupOutput: error %d starting audio output unit.", int(started));
        else
            outputLog(2, "ZRKNDevice startupOutput: successfully started audio output unit.");
    }

    // Queues the start frame using the same two tests as pullTurn, with a counting application
    // frames. A slot that is not shown gets a completion reference of 0: no completion will come
    // for it, and pullTurn will not take it off the ready count.
    SInt32 a = 0;
    for (const auto& slot : m_outputDataArray) {
        const SInt32 sent = m_framesSent;
        const bool output = !m_doingRateConversion || appTime(a + 1) > deviceTime(sent);
        if (!m_doingRateConversion || deviceTime(sent + 1) > appTime(a))
            ++a;
        ICMFrameTimeRecord* time = slot->frameTimeRecordPtr();
        time->value.lo = UInt32(m_nextOutputFrameTime);
        time->value.hi = 0;
        time->scale = m_deviceInputTimeScale;
        time->base = m_timeBase ? m_timeBase->timeBase() : nullptr;
        time->duration = m_deviceInputFrameDuration;
        time->rate = kOutputRate;
        time->recordSize = long(sizeof(ICMFrameTimeRecord));
        slot->completionRecordPtr()->completionProc = videoOutWriteCompletion;
        slot->completionRecordPtr()->completionRefCon = reinterpret_cast<long>(slot.get());
        if (output && slot->localVideoBuffer()) {
            outputFrame(*slot, *slot->localVideoBuffer(), dvAudio);
            m_nextOutputFrameTime += m_deviceInputFrameDuration;
            ++m_framesSent;
        } else if (!output) {
            slot->completionRecordPtr()->completionRefCon = 0;
        }
    }

    // The hook goes in last because dvFramePull reads the slots' times and buffers. The block is
    // sized for the longest frame: 1602 samples of 2 channels at 16 bits take 6408 bytes.
    if (dvAudio) {
        const UInt32 samples = ZRKNAudioUtility::maxAudioSamplesPerVideoFrameForAudioRate(
            m_deviceAudioFormat.mSampleRate, m_framebase, m_ntscrate);
        ZRKNDVFrameMinder::SetFramePullHook(dvFramePullProc,
            samples * m_deviceAudioFormat.mChannelsPerFrame * m_deviceAudioFormat.mBitsPerChannel / 8);
    }
}

// Hands a frame to the decompressor in the form startupOutput chose: compressed, scaled, or as it
// is. Compressed and scaled data are cached in the frame, so a repeated frame is not worked on
// twice; code that changes or recycles the pixels must reset the compressed size and the scaled
// flag. With DV sound in the stream the frame is only compressed, and dvFramePull fetches the
// bytes.
void ZRKNDevice::outputFrame(ZRKNOutputData& slot, ZRKNVideoBuffer& frame, bool dvAudioInStream)
{
    if (!m_decompressor)
        return;
    auto* when = reinterpret_cast<const ICMFrameTime*>(slot.frameTimeRecordPtr());
    if (isCompressed()) {
        if (!frame.compressedSize() && m_compressor)
            m_compressor->compressFrameFromVideoBuffer(frame);
        if (!dvAudioInStream)
            m_decompressor->decompressFrameData(
                frame.compressedBuffer(), frame.compressedSize(), 0, slot.completionRecordPtr(), when);
        return;
    }
    if (m_scalingOutput) {
        if (!frame.scaledBufferValid())
            frame.scaleBufferToWidth(m_width, m_height);
        if (const auto scaled = frame.scaledBuffer())
            m_decompressor->decompressFrameData(
                scaled->baseAddress(), scaled->dataSize(), 0, slot.completionRecordPtr(), when);
        return;
    }
    auto* pixels = static_cast<char*>(frame.baseAddress());
    const ImageDescriptionHandle description = frame.imageDescriptionHandle();
    // Lower-field-first PAL starts a row down so that its first field lands on the device's upper one.
    if (pixels && frame.height() == 576
        && !ZRKNVideoBuffer::firstFieldIsUpperForImageDescription(description))
        pixels += frame.rowBytes();
    if (description)
        DisposeHandle(reinterpret_cast<Handle>(description));
    m_decompressor->decompressFrameData(pixels, frame.dataSize(), 0, slot.completionRecordPtr(), when);
}

void ZRKNDevice::waitForStartup()
{
    // The data-pull thread clears the flag itself, so waiting for it there would only run into the
    // timeout.
    if (m_dataPullThread.get_id() == std::this_thread::get_id())
        return;
    if (waitWhile([this] { return bool(m_startingOutput); }, 50) == 0 && m_startingOutput) {
        outputLog(
            1, "ZRKNDevice shutdownOutput: timed out after %d seconds waiting for startingUp_ to clear!", 5);
        m_startingOutput = false;
    }
}

// Quiets the sources of work before freeing what they use: sound stops, waiting frames are flushed
// and sleepers are woken, then the slots and the data-pull thread get 10 steps, about 1 s, to come
// back. Only then are audio, codecs and slots released. On the data-pull thread itself, that
// thread is left out of the wait.
void ZRKNDevice::shutdownOutput()
{
    waitForStartup();
    if (m_outputUnit) {
        AudioOutputUnitStop(m_outputUnit);
    }
    if (m_decompressor)
        m_decompressor->flush();
    const SInt32 slotCount = SInt32(m_outputDataArray.size());
    if (isDVAudio()) {
        ZRKNDVFrameMinder::SetFramePullHook(nullptr, 0);
        // DV frames have no completions that could still free a slot, so the count is filled by
        // hand.
        m_readyToPullCount = slotCount;
    }
    __atomic_store_n(&m_cancelWaits, Boolean(true), __ATOMIC_SEQ_CST);
    TimeBaseWakeWaiters();
    const bool onPullThread = m_dataPullThread.get_id() == std::this_thread::get_id();
    if (waitWhile(
            [&] { return (m_dataPullThreadIsActive && !onPullThread) || m_readyToPullCount < slotCount; }, 10)
            == 0
        && ((m_dataPullThreadIsActive && !onPullThread) || m_readyToPullCount < slotCount))
        outputLog(1,
            "ZRKNDevice shutdownOutput: timed out after a second waiting for %d frames to be free.  Got only "
            "%d.",
            int(slotCount), int(m_readyToPullCount));
    teardownAudio();
    m_compressor.reset();
    m_decompressor.reset();
    m_timeBase.reset();
    m_scalingOutput = false;
    for (const auto& slot : m_outputDataArray) {
        const auto buffer = slot->videoBuffer();
        slot->setVideoBuffer(nullptr);
        // The slot has just let go, so a count below 1 means no other holder, and a buffer shared
        // by repeated frames is reported only with its last slot. Resetting the size and the flag
        // drops cached data before the buffer is used again.
        if (buffer && buffer->useCount() < 1) {
            buffer->setCompressedSize(0);
            buffer->setScaledBufferValid(false);
            if (m_appOutputSetup.videoBufferDone)
                m_appOutputSetup.videoBufferDone(buffer);
        }
    }
    m_outputDataArray.clear();
    m_localVideoBufferArray.clear();
    m_readyForOutput = false;
}

// Clearing m_startingOutput frees useDevice and waitForStartup; clearing m_dataPullThreadIsActive
// at the end frees shutdownOutput. pullTurn handles at most one slot per call, so m_inUse is
// tested between slots.
void ZRKNDevice::dataPullThread()
{
    m_dataPullThreadIsActive = true;
    startupOutput();
    m_startingOutput = false;
    wakeWaits();
    m_lastSkipPull = 0;
    m_lastSkipInterval = 0;
    m_lastSkipMessagePull = 0;
    while (m_inUse && m_dataPullThreadIsActive)
        pullTurn();
    m_dataPullThreadIsActive = false;
    wakeWaits();
}

// Lists samples left and total per slot, with an s between them for silence: slot 3 with 0 left of
// 1601 silent samples reads ", 3:0s1601".
void ZRKNDevice::logSlots()
{
    std::string line;
    for (size_t i = 0; i < m_outputDataArray.size(); ++i) {
        const auto audio = m_outputDataArray[i]->audioBuffer();
        const UInt32 total = audio ? audio->samplesThisVideoFrame() : 0;
        const UInt32 left = audio ? audio->samplesLeft() : 0;
        char entry[64];
        std::snprintf(entry, sizeof entry, ", %d:%u%s%u", int(i), left,
            audio && audio->bufferIsSilent() ? "s" : ":", total);
        line += entry;
    }
    outputLog(1, "%s", line.c_str());
}

// Refills at most one slot, the next in ring order. It returns early, after a sleep, while too few
// slots are ready, the sound side still holds the slot, or it is too soon; the next turn then
// makes its checks afresh. Otherwise it empties the slot, pulls a frame if one is due, and queues
// it if the device has one to show.
void ZRKNDevice::pullTurn()
{
    const SInt32 slotCount = SInt32(m_outputDataArray.size());
    if (!slotCount || m_readyToPullCount <= m_readyToPullDelay) {
        sleepOneFrame();
        return;
    }
    const SInt32 index = m_nextPullOutputIndex;
    ZRKNOutputData& slot = *m_outputDataArray[size_t(index)];
    const auto audio = slot.audioBuffer();

    if (slot.result() != noErr) {
        outputLog(0, "ZRKNDevice dataPullThread: stopping output due to error %d.", int(slot.result()));
        useDevice(nullptr);
        return; // the stop has torn the slotCount down
    }
    // Until the sound side hands the frame back, its counts and samples are the sound side's.
    if (audio && audio->soundReady()) {
        outputLog(1,
            "************* ZRKNDevice dataPullThread: waiting for audio buffer %d with %u samples left!  "
            "Audio "
            "reading %d.  %d bufs ready.",
            int(index), audio->samplesLeft(), int(m_audioBufferIndexForOutput), int(m_readyToPullCount));
        logSlots();
        sleepOneFrame();
        return;
    }

    const SInt64 d = m_deviceInputFrameDuration;
    SInt64 t = m_nextOutputFrameTime;
    const TimeBase base = m_timeBase ? m_timeBase->timeBase() : nullptr;
    const SInt64 now = base ? GetTimeBaseTime(base, m_deviceInputTimeScale, nullptr) : 0;
    // Keeps the pull from running too far ahead of display. With 8 slots, a delay of 1 and d =
    // 1001, a frame due at 20020 is not pulled before 20020 - 6006 = 14014.
    const SInt64 earliest = t - d * (slotCount - m_readyToPullDelay - 1);
    if (m_inUse && earliest > now) {
        sleepUntilDeviceTime(earliest);
        return;
    }
    // Compares whole frame numbers. With d = 1001, t = 10010 and now = 12500, frame 10 is due
    // while frame 12 runs, so ahead is -2 and n is 3: the due time moves to 13013, frame 13, one
    // past the present.
    const SInt64 ahead = t / d - now / d;
    if (ahead < 0) {
        const SInt64 n = 1 - ahead;
        m_framesDropped += SInt32(n);
        m_framesSent += SInt32(n);
        // The application's count follows the dropped device frames by time, rounded: 20 sent
        // frames at 30 a second correspond to 16 pulled at 24.
        m_framesPulled = SInt32((double(m_framesSent) * d / m_deviceInputTimeScale)
                / (double(m_appFrameDuration) / m_appTimeScale)
            + 0.5);
        m_nextOutputFrameTime += n * d;
        t = m_nextOutputFrameTime;
        outputLog(1, "ZRKNDevice dataPullThread: Dropped %d frames (%d late)!", int(n), int(-ahead));
    }

    const SInt32 p = m_framesPulled;
    const SInt32 s = m_framesSent;
    // A frame is pulled if it starts before this device frame ends, and shown if it ends after
    // this device frame starts. At 60 into 30 with p = 1 and s = 1, 2/60 is not greater than 1/30,
    // so it is pulled but not shown. At 24 into 30 with p = 4 and s = 4, 5/30 is not greater than
    // 4/24, so the previous frame is shown again.
    const bool pulls = !m_doingRateConversion || deviceTime(s + 1) > appTime(p);
    const bool outputs = !m_doingRateConversion || appTime(p + 1) > deviceTime(s);
    if (!outputs) {
        const SInt32 interval = p - m_lastSkipPull;
        if (interval != m_lastSkipInterval) {
            outputLog(1,
                "ZRKNDevice dataPullThread: appTime %.3f, devTime %.3f, next appTime %.3f, next devTime "
                "%.3f.  Skip "
                "interval %d. %4d %d pulls, %d sent.",
                appTime(p), deviceTime(s), appTime(p + 1), deviceTime(s + 1), int(interval),
                int(p - m_lastSkipMessagePull), int(p), int(s));
            m_lastSkipMessagePull = p;
        }
        m_lastSkipPull = p;
        m_lastSkipInterval = interval;
    }
    outputLog(2,
        "ZRKNDevice dataPullThread: appTime %.3f, devTime %.3f, next appTime %.3f, next devTime %.3f.  "
        "%spulling a "
        "frame, %soutputting a frame.  Buf %d.  Audio %d.  %d ready.  %d pulled.  Current %d or %.3f. %d "
        "ahead.",
        appTime(p), deviceTime(s), appTime(p + 1), deviceTime(s + 1), pulls ? "    " : "NOT ",
        outputs ? "    " : "NOT ", int(index), int(m_audioBufferIndexForOutput), int(m_readyToPullCount),
        int(p), int(now), double(now) / m_deviceInputTimeScale, int(ahead));

    // A nonzero reference means that the slot was queued and came back through the ready count, so
    // it is taken off again. A slot that was not shown did not enter the count.
    if (slot.completionRecordPtr()->completionRefCon)
        --m_readyToPullCount;
    if (!m_inUse) {
        ++m_readyToPullCount;
        outputLog(2,
            "ZRKNDevice dataPullThread: Device no longer inUse, so not pulling to buffer %d (audio using "
            "%d).",
            int(index), int(m_audioBufferIndexForOutput));
        m_dataPullThreadIsActive = false;
        return;
    }

    if (audio) {
        // A slot that pulls nothing gets 0 samples, because the sound of the repeated frame went
        // with the slot that pulled it.
        audio->beginFilling();
        audio->prepareForNextVideoFrameWithSampleCount(pulls
                ? ZRKNAudioUtility::audioSamplesPerVideoFrame(p, m_appOutputSetup.framebase,
                    m_appOutputSetup.ntscrate, m_appOutputSetup.desiredAudioFormat.mSampleRate)
                : 0);
    }

    if (const auto old = slot.videoBuffer()) {
        // Asked while the slot still holds the buffer, so a count of 1 is the last use;
        // shutdownOutput asks after letting go and tests for less than 1.
        const bool lastUse = old->useCount() <= 1;
        slot.setVideoBuffer(nullptr);
        if (lastUse) {
            old->setCompressedSize(0);
            old->setScaledBufferValid(false);
            if (m_appOutputSetup.videoBufferDone)
                m_appOutputSetup.videoBufferDone(old);
        }
    }
    slot.setLocalVideoBuffer(nullptr);
    slot.setFramePullCount(p);
    slot.setPullsDropped(m_framesDropped);

    const auto sharedSlot = m_outputDataArray[size_t(index)];
    if (pulls) {
        // The display time is set before the callback so that the application can read it. It is
        // written again below for slots shown without a pull.
        slot.frameTimeRecordPtr()->value.lo = UInt32(m_nextOutputFrameTime);
        if (m_appOutputSetup.pull)
            m_appOutputSetup.pull(sharedSlot);
        if (slot.videoBuffer())
            outputLog(2,
                "ZRKNDevice dataPullThread: Pulled frame %d to buffer %d (audio using %d).  Got source frame "
                "%d.  %d "
                "ready.  Priority %.2f",
                int(p), int(index), int(m_audioBufferIndexForOutput), int(slot.srcFrameNumber()),
                int(m_readyToPullCount), 0.0);
        else
            outputLog(2,
                "ZRKNDevice dataPullThread: Pulled frame %d to buffer %d (audio using %d).  No frame "
                "provided from the "
                "application.  %d ready.  Priority %.2f",
                int(p), int(index), int(m_audioBufferIndexForOutput), int(m_readyToPullCount), 0.0);
        ++m_framesPulled;
        if (isXQD() && outputs && slot.videoBuffer()) {
            // The preview shows the pixels as they are; only the level they are tagged with changes.
            const PixMapHandle pixels = GetGWorldPixMap(slot.videoBuffer()->gworld());
            if (pixels && QTGetPixMapHandleGammaLevel(pixels) != ZRKNVideoBuffer::kGamma1_8)
                QTSetPixMapHandleGammaLevel(pixels, ZRKNVideoBuffer::kGamma1_8);
        }
    }
    // The application has written this frame's sound (or there is none): the render may take it.
    if (audio)
        audio->setSoundReady();

    const auto& previous = *m_outputDataArray[size_t((index + slotCount - 1) % slotCount)];
    if (!slot.videoBuffer()) {
        // With no new frame, because none was due or none was delivered, the slot takes the
        // previous one again; for slot 0 of 8 that is slot 7.
        slot.setVideoBuffer(previous.videoBuffer() ? previous.videoBuffer() : previous.localVideoBuffer());
    } else if (outputs && m_doingPulldown && (s % 5 == 2 || s % 5 == 3) && previous.videoBuffer()
        && size_t(index) < m_localVideoBufferArray.size()) {
        // Makes the 3:2 cadence. Five device frames take four application frames A to D: s % 5 of
        // 0, 1 and 4 show A, B and D whole, 2 mixes B with C, and 3 mixes C with D, the earlier
        // frame giving field 1. That is 2 fields of A, 3 of B, 2 of C and 3 of D. The mix buffer
        // is reused, so its cached data are dropped.
        const auto& mix = m_localVideoBufferArray[size_t(index)];
        mix->copyField1FromBuffer(*previous.videoBuffer());
        mix->copyField2FromBuffer(*slot.videoBuffer());
        mix->setCompressedSize(0);
        mix->setScaledBufferValid(false);
        slot.setLocalVideoBuffer(mix);
    }

    if (outputs) {
        slot.frameTimeRecordPtr()->value.lo = UInt32(m_nextOutputFrameTime);
        // Set before outputFrame, because the completion may arrive on the sequence's thread
        // before that call returns, and it finds its slot through this pointer.
        slot.completionRecordPtr()->completionRefCon = reinterpret_cast<long>(&slot);
        const auto frame = slot.localVideoBuffer() ? slot.localVideoBuffer() : slot.videoBuffer();
        if (!frame) {
            outputLog(0,
                "ZRKNDevice dataPullThread: **** No videoBuffer or localVideoBuffer for frame %d from buffer "
                "%d (audio "
                "using %d).  Display at %d for %d, now %d. %d ready.  Priority %.2f",
                int(p), int(index), int(m_audioBufferIndexForOutput), int(m_nextOutputFrameTime), int(d),
                int(now), int(m_readyToPullCount), 0.0);
            // Nothing to decompress, so no completion will free the slot.
            slot.completionRecordPtr()->completionRefCon = 0;
        } else {
            outputFrame(slot, *frame, isDVAudio());
        }
        outputLog(2,
            "ZRKNDevice dataPullThread: Output frame %d from buffer %d (audio using %d).  Display at %d for "
            "%d, now "
            "%d. %d ready.  Priority %.2f",
            int(p), int(index), int(m_audioBufferIndexForOutput), int(m_nextOutputFrameTime), int(d),
            int(now), int(m_readyToPullCount), 0.0);
        // Counted even when there was no frame to show, so the timeline keeps moving.
        ++m_framesSent;
        m_nextOutputFrameTime += d;
    } else {
        slot.completionRecordPtr()->completionRefCon = 0;
    }
    m_nextPullOutputIndex = (index + 1) % slotCount;
}

// Gives a finished frame's slot back to the pull, on the sequence's worker thread. The result is
// stored before the ready count rises, since pullTurn reads it from a slot that counts as ready.
// The wake-up at the end lets shutdownOutput see the new count.
void ZRKNDevice::videoOutCompletion(ZRKNOutputData* slot, OSErr result)
{
    static std::atomic<SInt32> countedDrops = 0;
    if (m_framesCompleted == 0)
        countedDrops = 0;
    const SInt32 drops = m_framesDropped;
    // exchange stores the new total and answers the old one, so a drop is added once: 5 drops with
    // 3 already counted add 2.
    m_framesCompleted += drops - countedDrops.exchange(drops);
    if (result != noErr && m_inUse) {
        const ICMFrameTimeRecord* time = slot->frameTimeRecordPtr();
        outputLog(0,
            "ZRKNDevice VideoOutWriteCompletion: error %d.  Frame time %d, scale %d, duration %d, now %d.  "
            "**********          **********         **********          **********",
            int(result), int(time->value.lo), int(time->scale), int(time->duration),
            m_timeBase ? int(GetTimeBaseTime(m_timeBase->timeBase(), time->scale, nullptr)) : 0);
    }
    slot->setResult(result);
    ++m_readyToPullCount;
    ++m_framesCompleted;
    if (result == noErr)
        m_readyForOutput = true;
    SInt32 index = 0;
    for (size_t i = 0; i < m_outputDataArray.size(); ++i)
        if (m_outputDataArray[i].get() == slot)
            index = SInt32(i);
    outputLog(2, "ZRKNDevice videoOutCompletion: completed buffer %d. %d ready.  Priority %.2f", int(index),
        int(m_readyToPullCount), 0.0);
    wakeWaits();
}
