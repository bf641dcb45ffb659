// External output device: the sound of a run, through the HAL output unit or inside the DV stream.

#include "OutputLog.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNAudioUtility.h"
#include "ZRKNDVFrameMinder.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"
#include "ZRKNTimeBase.h"
#include "ZRKNVideoBuffer.h"

#include <AudioUnit/AudioOutputUnit.h>
#include <AudioUnit/AudioUnitProperties.h>
#include <QuickTime/TimeBases.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

using videomedia::outputLog;

namespace
{

constexpr UInt32 kDVAudioFlags
    = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;

// The minder takes its block in host order; the DV sound format is big-endian.
void dvSoundToHostOrder(AudioBufferList* audio, UInt32 samples, UInt32 channels)
{
    if constexpr (std::endian::native == std::endian::big)
        return;
    if (!audio || !audio->mNumberBuffers || !audio->mBuffers[0].mData)
        return;
    auto* bytes = static_cast<std::uint8_t*>(audio->mBuffers[0].mData);
    // Byte pairs are swapped, so samples are taken as 16-bit. The buffer's own size caps the
    // count: 1602 samples of 2 channels are 3204 swaps, but a 4096-byte buffer allows only 2048.
    const size_t count = std::min<size_t>(size_t(samples) * channels, audio->mBuffers[0].mDataByteSize / 2);
    for (size_t i = 0; i < count; ++i)
        std::swap(bytes[2 * i], bytes[2 * i + 1]);
}

// Bookkeeping of the Core Audio pull; one output runs at a time.
struct PullBook {
    // Sample time the next pull should carry, which is the last pull's time plus its frames. A
    // difference shows samples that Core Audio did not ask for.
    double expectedSampleTime = 0;
    SInt32 countedDrops = 0;
    SInt32 skipDemand = 0; // K
    SInt32 skipped = 0; // k
    SInt32 silenceDemand = 0; // M
    SInt32 silenceGiven = 0; // m
    // Above zero, this many samples are still to be skipped; below zero, that much silence is
    // still owed. With 400 of 2400 samples skipped and none of 800 silent ones given, the result
    // is 2000 - 800 = 1200 to skip, so the two debts cancel instead of being played out one after
    // the other.
    SInt32 correction() const { return (skipDemand - skipped) - (silenceDemand - silenceGiven); }
};
PullBook s_book;

// The device is looked up here rather than taken from the reference pointer, so a render that
// finds no active device just answers noErr.
OSStatus renderProc(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, UInt32,
    UInt32 frames, AudioBufferList* list)
{
    // Copying the pointer out of the list is no allocation; the list stays put during an output.
    auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    return device ? device->coreAudioPullFrames(frames, list, timeStamp) : noErr;
}

// Runs inside AudioConverterFillComplexBuffer, which dvFramePull calls, when the converter wants
// source samples.
OSStatus converterInputProc(AudioConverterRef converter, UInt32* count, AudioBufferList* list,
    AudioStreamPacketDescription** descriptions, void*)
{
    auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    return device ? device->dvAudioConverter(converter, count, list, descriptions) : noErr;
}

UInt32 bytesPerFrame(const AudioStreamBasicDescription& f)
{
    // Rounds up to whole bytes: 2 channels of 16 bits give (32 + 7) / 8 = 4. Channel count and bit
    // depth must be set before the call.
    return (f.mChannelsPerFrame * f.mBitsPerChannel + 7) / 8;
}

// The buffers must span exactly from + frames frames, as the frame size is worked out from that
// total: 2048 bytes with from 100 and frames 412 give 2048 / 512 = 4 bytes, so zeroing starts at
// byte 400. A smaller total would yield too large a frame size and clear the wrong bytes.
void zeroFrames(AudioBufferList* list, UInt32 from, UInt32 frames)
{
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        AudioBuffer& buffer = list->mBuffers[b];
        if (!buffer.mData || !frames)
            continue;
        // Frames of this buffer follow from its byte size and the request.
        const UInt32 total = from + frames;
        const UInt32 frameBytes = total ? buffer.mDataByteSize / total : 0;
        if (!frameBytes)
            continue;
        std::memset(
            static_cast<char*>(buffer.mData) + size_t(from) * frameBytes, 0, size_t(frames) * frameBytes);
    }
}

} // namespace

// Keeps the application's format and our own copy of its channel map. The format goes first
// because its channel count is the length of the map. A null format leaves the present one in
// place, a null map removes the old one, and passing the member map itself is skipped, as it would
// be freed before the copy.
void ZRKNDevice::setDesiredOutputAudioFormat(
    const AudioStreamBasicDescription* format, const SInt32* channelMap)
{
    if (format && format != &m_appOutputSetup.desiredAudioFormat) {
        m_appOutputSetup.desiredAudioFormat = *format;
        if (!(format->mFormatFlags & kAudioFormatFlagIsNonInterleaved))
            outputLog(1, "ZRKNDevice setDesiredOutputAudioFormat: Warning!  Using interleaved format!");
    }
    if (channelMap != m_channelMap) {
        delete[] m_channelMap;
        m_channelMap = nullptr;
        const UInt32 channels = m_appOutputSetup.desiredAudioFormat.mChannelsPerFrame;
        if (channelMap && channels) {
            m_channelMap = new SInt32[channels];
            std::copy(channelMap, channelMap + channels, m_channelMap);
        }
    }
}

bool ZRKNDevice::desiredMatchesDVAudio(UInt32 flags) const
{
    const AudioStreamBasicDescription& want = m_appOutputSetup.desiredAudioFormat;
    return want.mSampleRate == m_audioSampleRate && want.mBitsPerChannel == m_audioBitDepth
        && want.mChannelsPerFrame == m_audioNumChannels && want.mFormatFlags == flags;
}

// Describes the DV sound, tells the frame minder, and makes an AudioConverter only when the
// application's format differs. A false return can leave a half-prepared converter behind;
// setupAudio then calls teardownAudio, which disposes of it.
bool ZRKNDevice::setupDVAudio()
{
    AudioStreamBasicDescription& device = m_deviceAudioFormat;
    device = {};
    device.mSampleRate = m_audioSampleRate;
    device.mFormatID = kAudioFormatLinearPCM;
    device.mFormatFlags = kDVAudioFlags;
    device.mFramesPerPacket = 1;
    device.mChannelsPerFrame = m_audioNumChannels;
    device.mBitsPerChannel = m_audioBitDepth;
    device.mBytesPerFrame = device.mBytesPerPacket = bytesPerFrame(device);
    ZRKNDVFrameMinder::SetAudioSettings(
        std::int32_t(m_audioSampleRate), std::int32_t(m_audioBitDepth), std::int32_t(m_audioNumChannels));
    if (desiredMatchesDVAudio(kDVAudioFlags))
        return true;
    const AudioStreamBasicDescription& want = m_appOutputSetup.desiredAudioFormat;
    outputLog(1,
        "ZRKNDevice setupAudio: FireWire DV output only supports %d Hz %d-bit %d-channel audio, requesting "
        "%d Hz, "
        "%d-bit, %d channel.  Setting up AudioConverter.",
        int(m_audioSampleRate), int(m_audioBitDepth), int(m_audioNumChannels), int(want.mSampleRate),
        int(want.mBitsPerChannel), int(want.mChannelsPerFrame));
    OSStatus status = AudioConverterNew(&want, &device, &m_dvAudioConverter);
    if (status != noErr) {
        outputLog(0,
            "ZRKNDevice setupAudio: Error %d setting up DV Audio Converter to %d Hz %d-bit %d-channel audio, "
            "from %d "
            "Hz, %d-bit, %d channel.",
            int(status), int(m_audioSampleRate), int(m_audioBitDepth), int(m_audioNumChannels),
            int(want.mSampleRate), int(want.mBitsPerChannel), int(want.mChannelsPerFrame));
        m_dvAudioConverter = nullptr;
        return false;
    }
    if (want.mSampleRate != device.mSampleRate) {
        const UInt32 quality = kAudioConverterQuality_Max;
        status = AudioConverterSetProperty(
            m_dvAudioConverter, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality);
        if (status != noErr) {
            outputLog(0, "ZRKNDevice setupAudio: Error %d setting kAudioConverterSampleRateConverterQuality.",
                int(status));
            return false;
        }
        const UInt32 prime = kConverterPrimeMethod_None;
        status
            = AudioConverterSetProperty(m_dvAudioConverter, kAudioConverterPrimeMethod, sizeof prime, &prime);
        if (status != noErr) {
            outputLog(0, "ZRKNDevice setupAudio: Error %d setting kAudioConverterPrimeMethod.", int(status));
            return false;
        }
    }
    // The input buffer holds the largest number of samples one application frame can have, and
    // dvAudioConverter cuts requests down to this count, so the two must stay in step. The minimum
    // of 1 keeps calloc from being asked for zero elements, where a null answer would read as a
    // failure.
    m_dvAudioConverterInputFrames = ZRKNAudioUtility::maxAudioSamplesPerVideoFrameForAudioRate(
        want.mSampleRate, m_appOutputSetup.framebase, m_appOutputSetup.ntscrate);
    m_dvAudioConverterInputBuf
        = std::calloc(std::max<size_t>(1, m_dvAudioConverterInputFrames), bytesPerFrame(want));
    return m_dvAudioConverterInputBuf != nullptr;
}

// Opens the HAL output unit and connects both sides: the output scope carries the device and its
// format, the input scope takes the application's format, the channel map and the render callback.
// A failure returns false and leaves an opened unit to teardownAudio, which setupAudio calls.
bool ZRKNDevice::setupHALAudio()
{
    ComponentDescription d { kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
        kAudioUnitManufacturer_System, 0, 0 };
    const Component unit = FindNextComponent(nullptr, &d);
    if (!unit) {
        outputLog(0, "ZRKNDevice setupAudio: failed to find AU HALOutput component!");
        return false;
    }
    OSStatus status = OpenAComponent(unit, &m_outputUnit);
    if (status != noErr || !m_outputUnit) {
        outputLog(0, "ZRKNDevice setupAudio: failed to open AU HALOutput component! %d", int(status));
        m_outputUnit = nullptr;
        return false;
    }
    if ((status = AudioUnitInitialize(m_outputUnit)) != noErr) {
        outputLog(0, "ZRKNDevice setupAudio: failed to initialize AudioUnit! %d", int(status));
        return false;
    }
    // The two DV identifiers are not handed to the unit as devices, nor do they get a channel map.
    // From setupAudio only kAudioDeviceDV50 can arrive here, since kAudioDeviceDV25 goes to
    // setupDVAudio.
    const bool pseudo = m_audioDeviceID == kAudioDeviceDV25 || m_audioDeviceID == kAudioDeviceDV50;
    if (!pseudo
        && (status = AudioUnitSetProperty(m_outputUnit, kAudioOutputUnitProperty_CurrentDevice,
                kAudioUnitScope_Output, 0, &m_audioDeviceID, sizeof m_audioDeviceID))
            != noErr) {
        outputLog(
            0, "ZRKNDevice setupAudio: failed to set deviceID for AU HALOutput component! %d", int(status));
        return false;
    }
    UInt32 size = sizeof m_deviceAudioFormat;
    if ((status = AudioUnitGetProperty(m_outputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
             0, &m_deviceAudioFormat, &size))
        != noErr) {
        outputLog(0, "ZRKNDevice setupAudio: failed to get device format! %d", int(status));
        return false;
    }
    if (m_deviceAudioFormat.mSampleRate != m_audioSampleRate
        || m_deviceAudioFormat.mChannelsPerFrame != m_audioNumChannels
        || m_deviceAudioFormat.mBitsPerChannel != m_audioBitDepth)
        outputLog(0,
            "ZRKNDevice setupAudio: AU device and AudioDevice disagree on format!  %.0f vs. %.0f Hz, %d vs. "
            "%d "
            "channels, %d vs. %d bit depth.",
            m_deviceAudioFormat.mSampleRate, m_audioSampleRate, int(m_deviceAudioFormat.mChannelsPerFrame),
            int(m_audioNumChannels), int(m_deviceAudioFormat.mBitsPerChannel), int(m_audioBitDepth));
    // A rate of 0 means the application left the format open, so the device's own is taken. The
    // channel map was sized for the former channel count, so it goes too.
    if (m_appOutputSetup.desiredAudioFormat.mSampleRate == 0) {
        m_appOutputSetup.desiredAudioFormat = m_deviceAudioFormat;
        delete[] m_channelMap;
        m_channelMap = nullptr;
    }
    if ((status = AudioUnitSetProperty(m_outputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
             0, &m_appOutputSetup.desiredAudioFormat, sizeof(AudioStreamBasicDescription)))
        != noErr) {
        outputLog(0, "ZRKNDevice setupAudio: failed to set output format! %d", int(status));
        return false;
    }
    if (m_channelMap && !pseudo
        && (status = AudioUnitSetProperty(m_outputUnit, kAudioOutputUnitProperty_ChannelMap,
                kAudioUnitScope_Input, 0, m_channelMap,
                UInt32(4 * m_appOutputSetup.desiredAudioFormat.mChannelsPerFrame)))
            != noErr) {
        outputLog(0, "ZRKNDevice setupAudio: failed to set output channel map! %d", int(status));
        return false;
    }
    AURenderCallbackStruct callback { renderProc, this };
    if ((status = AudioUnitSetProperty(m_outputUnit, kAudioUnitProperty_SetRenderCallback,
             kAudioUnitScope_Input, 0, &callback, sizeof callback))
        != noErr) {
        outputLog(0, "ZRKNDevice setupAudio: failed to set render callback! %d", int(status));
        return false;
    }
    return true;
}

// Works on a partly built setup as well as a full one, and a second call finds nothing to do,
// since what is released is also nulled. The unit is stopped before it is uninitialized and
// closed.
void ZRKNDevice::teardownAudio()
{
    if (m_outputUnit) {
        AudioOutputUnitStop(m_outputUnit);
        AudioUnitUninitialize(m_outputUnit);
        CloseComponent(m_outputUnit);
        m_outputUnit = nullptr;
    }
    if (m_dvAudioConverter)
        AudioConverterDispose(m_dvAudioConverter);
    m_dvAudioConverter = nullptr;
    std::free(m_dvAudioConverterInputBuf);
    m_dvAudioConverterInputBuf = nullptr;
    m_dvAudioConverterInputFrames = 0;
}

// Builds the sound path and gives the slots audio buffers of silence for the start frames. The
// slots, both time scales and m_doingRateConversion must be set before, because the loop relies on
// them. If the setup fails, the run goes on without sound and the slots get null buffers.
void ZRKNDevice::setupAudio()
{
    const bool ok = m_audioDeviceID == kAudioDeviceDV25 ? setupDVAudio() : setupHALAudio();
    m_framesPulled = 0;
    m_audioSamplesCompleted = 0;
    if (!ok)
        teardownAudio();
    const AudioStreamBasicDescription& want = m_appOutputSetup.desiredAudioFormat;
    if (ok && want.mFormatID != kAudioFormatLinearPCM)
        outputLog(0, "ZRKNDevice setupAudio: Desired format isn't PCM.");
    const UInt32 most = ZRKNAudioUtility::maxAudioSamplesPerVideoFrameForAudioRate(
        want.mSampleRate, m_appOutputSetup.framebase, m_appOutputSetup.ntscrate);
    // The black start frames stand for the same application frames with or without sound.
    SInt32 j = 0;
    for (const auto& slot : m_outputDataArray) {
        auto buffer = ok ? ZRKNAudioBuffer::audioBufferForFormat(&want, most) : nullptr;
        const SInt32 pulled = m_framesPulled;
        // A slot takes a new application frame only if that frame starts before the slot's device
        // frame ends. With 24 frames a second going into 30, the fifth slot has j = 4 and pulled =
        // 4: 5/30 is not greater than 4/24, so it gets 0 samples and leaves m_framesPulled alone.
        // pullTurn applies the same test when it refills the slots.
        const bool pulls = !m_doingRateConversion || deviceTime(j + 1) > appTime(pulled);
        if (!m_doingRateConversion || appTime(pulled + 1) > deviceTime(j))
            ++j;
        if (buffer) {
            buffer->prepareForNextVideoFrameWithSampleCount(pulls
                    ? ZRKNAudioUtility::audioSamplesPerVideoFrame(
                        pulled, m_appOutputSetup.framebase, m_appOutputSetup.ntscrate, want.mSampleRate)
                    : 0);
            buffer->setBufferIsSilent(true);
            buffer->setSoundReady();
        }
        if (pulls)
            ++m_framesPulled;
        slot->setAudioBuffer(std::move(buffer));
    }
    m_audioBufferIndexForOutput = 0;
}

// Fills the request from the slots' audio buffers in ring order and keeps sound in step with the
// picture by skipping samples or inserting silence. renderProc passes a time stamp; dvFramePull
// and dvAudioConverter pass none, and DV sound gets no correction because it is pulled along with
// its frames.
OSStatus ZRKNDevice::coreAudioPullFrames(
    UInt32 frames, AudioBufferList* list, const AudioTimeStamp* timeStamp)
{
    PullBook& book = s_book;
    const bool validTime = timeStamp && (timeStamp->mFlags & kAudioTimeStampSampleTimeValid);
    // setupAudio zeroes this count and pulls add to it, so 0 marks the first pull of a run.
    if (m_audioSamplesCompleted == 0) {
        book = PullBook {};
        if (validTime)
            book.expectedSampleTime = timeStamp->mSampleTime;
    }
    if (validTime) {
        const double missed = timeStamp->mSampleTime - book.expectedSampleTime;
        if (SInt32(missed) != 0)
            outputLog(1,
                "ZRKNDevice coreAudioPullFrames: CoreAudio missed pulling %d samples.  Expected %.0f, is "
                "%.0f (%llu).  "
                "Getting %d this time.",
                int(missed), book.expectedSampleTime, timeStamp->mSampleTime,
                (unsigned long long)timeStamp->mHostTime, int(frames));
        book.expectedSampleTime = timeStamp->mSampleTime + frames;
    }
    const bool dvAudio = isDVAudio();
    const double rate = m_appOutputSetup.desiredAudioFormat.mSampleRate;
    if (!dvAudio && m_deviceInputTimeScale && rate > 0) {
        const double video = double(m_framesCompleted) * m_deviceInputFrameDuration / m_deviceInputTimeScale;
        const double audio = double(m_audioSamplesCompleted) / rate;
        const double frame = double(m_deviceInputFrameDuration) / m_deviceInputTimeScale;
        // If the picture leads the sound by more than one frame, the whole lead is to be skipped:
        // 0.05 s at 48000 Hz is 2400 samples. Adding them to m_audioSamplesCompleted at once
        // levels the two clocks, so the next pull does not demand the same lead again.
        if (video - audio > frame) {
            const double samples = std::clamp((video - audio) * rate, 0.0, 4294967295.0);
            const auto x = UInt32(samples);
            m_audioSamplesCompleted += x;
            book.skipDemand += SInt32(x);
            outputLog(2,
                "ZRKNDevice coreAudioPullFrames: Missed audio pulls.  Adjusting %.3f seconds (%d samples).  "
                "Skipped %d "
                "of %d, missed %d of %d -> correction %d.",
                video - audio, int(x), int(book.skipped), int(book.skipDemand), int(book.silenceGiven),
                int(book.silenceDemand), int(book.correction()));
        }
    }
    const SInt32 drops = m_framesDropped;
    if (drops != book.countedDrops) {
        if (!dvAudio && m_deviceInputFrameDuration) {
            const double perSecond = double(m_deviceInputTimeScale) / m_deviceInputFrameDuration;
            // This is the total for the run, not an increment, because drops counts from the
            // start: 3 dropped frames at 30 a second and 48000 Hz make 3 / 30 * 48000 = 4800
            // samples. silenceGiven tells how many of them have been played.
            book.silenceDemand = SInt32(drops / perSecond * rate);
            outputLog(2,
                "ZRKNDevice coreAudioPullFrames: Adjusting for %d application pulls dropped (%d samples).  "
                "Skipped %d "
                "of %d, missed %d of %d -> correction %d.",
                int(drops - book.countedDrops), int(book.silenceDemand), int(book.skipped),
                int(book.skipDemand), int(book.silenceGiven), int(book.silenceDemand),
                int(book.correction()));
        }
        book.countedDrops = drops;
    }
    SInt32 correction = dvAudio ? 0 : book.correction();

    const SInt32 slotCount = SInt32(m_outputDataArray.size());
    SInt32 index = m_audioBufferIndexForOutput;
    ZRKNAudioBuffer* buffer = index < slotCount && m_outputDataArray[size_t(index)]
        ? m_outputDataArray[size_t(index)]->audioBuffer().get()
        : nullptr;
    if (!buffer) {
        outputLog(0, "ZRKNDevice coreAudioPullFrames: outputData missing!  Already released?");
        m_audioSamplesCompleted += frames;
        return noErr;
    }
    UInt32 filled = 0;
    // Silence owed goes first. The whole request is zeroed because zeroFrames derives the frame
    // size from the full length; samples copied later overwrite the rest. With a correction of
    // -700 and 512 frames, this pull is silent throughout and the other 188 come back from the
    // book next time.
    if (correction < 0) {
        const UInt32 silence = std::min(UInt32(-correction), frames);
        zeroFrames(list, 0, frames);
        book.silenceGiven += SInt32(silence);
        correction += SInt32(silence);
        filled = silence;
    }
    const SInt32 start = index;
    while (filled < frames) {
        // A frame the pull thread holds (being filled, or played) counts as used up.
        if (buffer->soundReady()) {
            if (correction > 0) {
                const UInt32 skipped = buffer->skipSamples(UInt32(correction));
                book.skipped += SInt32(skipped);
                correction -= SInt32(skipped);
            }
            UInt32 copied = 0;
            buffer->copyNextToExternalBufferList(list, filled, frames - filled, &copied);
            filled += copied;
            if (filled >= frames)
                break;
        }
        outputLog(2, "ZRKNDevice coreAudioPullFrames: finished with buffer %d.", int(index));
        const SInt32 lastUsed = index;
        ZRKNAudioBuffer* next = nullptr;
        // Looks for the next slot with sound ready. Coming back to the slot this pull started from
        // ends the search, which also bounds the outer loop to one lap.
        do {
            index = (index + 1) % slotCount;
            if (index == start)
                break;
            next = m_outputDataArray[size_t(index)]->audioBuffer().get();
        } while (!next || !next->soundReady());
        if (index == start) {
            outputLog(1,
                "ZRKNDevice coreAudioPullFrames: ****** tried to get samples from %d buffers (%d to %d, %d "
                "next, %d "
                "readyP).  Giving up, but only got %d of %d.  Skipped %d of %d, missed %d of %d -> "
                "correction %d.",
                int(slotCount), int(start), int(start), int(m_nextPullOutputIndex), int(m_readyToPullCount),
                int(filled), int(frames), int(book.skipped), int(book.skipDemand), int(book.silenceGiven),
                int(book.silenceDemand), int(correction));
            // The next pull looks at the last buffer used first, then at the slots after it.
            // Silence put in for missing frames counts as given although it was not demanded: 100
            // missing frames raise the later correction by 100, so outside DV sound that many
            // samples are skipped once they arrive.
            m_audioBufferIndexForOutput = lastUsed;
            zeroFrames(list, filled, frames - filled);
            book.silenceGiven += SInt32(frames - filled);
            break;
        }
        m_audioBufferIndexForOutput = index;
        buffer = next;
    }
    // Counts time rather than samples taken from buffers, so silence is included.
    m_audioSamplesCompleted += frames;
    return noErr;
}

// Lends the converter our own input buffer and fills it through the ordinary pull, which moves
// from slot to slot as needed. Only a single buffer with the application's channel count is
// accepted, as the byte size rests on that layout.
OSStatus ZRKNDevice::dvAudioConverter(
    AudioConverterRef, UInt32* count, AudioBufferList* list, AudioStreamPacketDescription**)
{
    const AudioStreamBasicDescription& want = m_appOutputSetup.desiredAudioFormat;
    if (!count || !list || list->mNumberBuffers != 1
        || list->mBuffers[0].mNumberChannels != want.mChannelsPerFrame) {
        outputLog(0,
            "ZRKNDevice dvAudioConverter: Error, requested %d buffers with %d channels.  Expected 1 buffer "
            "with %d "
            "channels.",
            list ? int(list->mNumberBuffers) : 0,
            list && list->mNumberBuffers ? int(list->mBuffers[0].mNumberChannels) : 0,
            int(want.mChannelsPerFrame));
        return paramErr;
    }
    // A converter that changes rates may ask for more than one application frame: give what fits.
    *count = std::min(*count, m_dvAudioConverterInputFrames);
    list->mBuffers[0].mData = m_dvAudioConverterInputBuf;
    list->mBuffers[0].mDataByteSize = bytesPerFrame(want) * *count;
    return coreAudioPullFrames(*count, list, nullptr);
}

// Gives up the sound from the current slot up to, but not including, endSlot, so that sound
// follows the picture. Otherwise pullTurn would go on waiting for samples that are not going to be
// played. With 8 slots, a current index of 6 and endSlot 1, slots 6, 7 and 0 are skipped.
void ZRKNDevice::skipSoundUpTo(SInt32 endSlot)
{
    const SInt32 slotCount = SInt32(m_outputDataArray.size());
    if (!slotCount)
        return;
    SInt32 index = m_audioBufferIndexForOutput;
    for (SInt32 n = 0; n < slotCount && index != endSlot; ++n) {
        if (const auto& audio = m_outputDataArray[size_t(index)]->audioBuffer(); audio && audio->soundReady())
            audio->skipSamples(audio->samplesThisVideoFrame());
        index = (index + 1) % slotCount;
    }
    m_audioBufferIndexForOutput = index;
}

// Serves one DV frame request with a compressed picture and its sound. With sound in the DV
// stream, outputFrame queues nothing for display, so no completion arrives; this method raises
// m_framesCompleted and m_readyToPullCount in its place. If no frame fits, miss leaves the picture
// untouched, silences the sound and answers noErr.
OSStatus ZRKNDevice::dvFramePull(
    std::uint8_t* frame, UInt32 frameBytes, AudioBufferList* audio, UInt32 samples)
{
    struct DVBook {
        SInt32 countedDrops = 0, used = 0, skipped = 0, missed = 0;
    };
    static DVBook book;
    const SInt32 slotCount = SInt32(m_outputDataArray.size());
    auto miss = [&] {
        ++book.missed;
        if (audio && audio->mNumberBuffers && audio->mBuffers[0].mData)
            std::memset(audio->mBuffers[0].mData, 0,
                std::min<size_t>(audio->mBuffers[0].mDataByteSize,
                    size_t(samples) * ((m_audioNumChannels * m_audioBitDepth + 7) / 8)));
        return OSStatus(noErr);
    };
    // startupOutput zeroes m_framesCompleted, which marks a new run for this static book.
    if (m_framesCompleted == 0)
        book = DVBook {};
    // Dropped frames were added to m_framesSent as well, though no slot was filled for them, so
    // they come off here. With 20 sent, 3 dropped and 17 used, nothing is left to serve.
    const SInt32 prepared = m_framesSent - m_framesDropped;
    if (!slotCount || prepared <= book.used) {
        outputLog(2,
            "ZRKNDevice dvFramePull: No frame ready.  Prepared %d, used %d.  Next DV %d, next pull %d, ready "
            "%d.",
            int(prepared), int(book.used), int(m_nextDVOutputIndex), int(m_nextPullOutputIndex),
            int(m_readyToPullCount));
        return miss();
    }
    const SInt32 drops = m_framesDropped;
    m_framesCompleted += drops - book.countedDrops;
    book.countedDrops = drops;

    const SInt64 d = m_deviceInputFrameDuration;
    const TimeBase base = m_timeBase ? m_timeBase->timeBase() : nullptr;
    const UInt32 now = base ? UInt32(GetTimeBaseTime(base, m_deviceInputTimeScale, nullptr)) : 0;
    auto* slot = m_outputDataArray[size_t(m_nextDVOutputIndex.load())].get();
    UInt32 frameTime = slot->frameTimeRecordPtr()->value.lo;
    while (SInt64(now) > SInt64(frameTime) + d && prepared > book.used + 1) {
        const SInt32 nextIndex = (m_nextDVOutputIndex + 1) % slotCount;
        const UInt32 nextTime = m_outputDataArray[size_t(nextIndex)]->frameTimeRecordPtr()->value.lo;
        if (!(UInt32(now + d) < nextTime))
            break;
        outputLog(2,
            "ZRKNDevice dvFramePull: Too late for frame.  Now %d, frame for %d.  Skipped %d, missed %d.  "
            "Next DV %d, "
            "audio %d, pull %d.",
            int(now), int(frameTime), int(book.skipped), int(book.missed), int(m_nextDVOutputIndex),
            int(m_audioBufferIndexForOutput), int(m_nextPullOutputIndex));
        // A skipped frame loses its sound along with its picture, and its slot goes back to the
        // pull thread. The loop asks for one more prepared frame first, so slot still names a
        // prepared one afterwards.
        skipSoundUpTo(nextIndex);
        ++book.skipped;
        ++book.used;
        ++m_framesCompleted;
        m_nextDVOutputIndex = nextIndex;
        ++m_readyToPullCount;
        slot = m_outputDataArray[size_t(nextIndex)].get();
        frameTime = nextTime;
    }
    // A frame more than one duration ahead stays in place for a later request: with d = 1001, now
    // 5000 and the frame at 7000, 6001 < 7000 is a miss. The 64-bit arithmetic avoids an unsigned
    // wrap.
    if (SInt64(now) + d < SInt64(frameTime)) {
        outputLog(2,
            "ZRKNDevice dvFramePull: Too early for frame.  Now %d, frame for %d.  Skipped %d, missed %d.  "
            "Next DV %d, "
            "audio %d, pull %d.",
            int(now), int(frameTime), int(book.skipped), int(book.missed), int(m_nextDVOutputIndex),
            int(m_audioBufferIndexForOutput), int(m_nextPullOutputIndex));
        return miss();
    }
    const auto video = slot->localVideoBuffer() ? slot->localVideoBuffer() : slot->videoBuffer();
    // The copy below takes the caller's length, so the compressed size must match it exactly.
    if (!video || UInt32(video->compressedSize()) != frameBytes || !video->compressedBuffer()) {
        outputLog(1,
            "***** ZRKNDevice dvFramePull: Requested %d bytes, but our frame is %d bytes.  Prepared %d, used "
            "%d.  "
            "Skipped %d, missed %d.  Missing video in buf %d, next audio %d, next pull %d.",
            int(frameBytes), video ? int(video->compressedSize()) : 0, int(prepared), int(book.used),
            int(book.skipped), int(book.missed), int(m_nextDVOutputIndex), int(m_audioBufferIndexForOutput),
            int(m_nextPullOutputIndex));
        return miss();
    }
    std::memcpy(frame, video->compressedBuffer(), frameBytes);
    m_readyForOutput = true;

    OSStatus status = noErr;
    // A matching format is pulled straight into the block, a differing one goes through the
    // converter, and without a converter the block is silenced. That last case must still step
    // over the slot's samples, or its sound would stay ready and hold up pullTurn.
    if (desiredMatchesDVAudio(m_deviceAudioFormat.mFormatFlags)) {
        coreAudioPullFrames(samples, audio, nullptr);
        dvSoundToHostOrder(audio, samples, m_deviceAudioFormat.mChannelsPerFrame);
    } else if (m_dvAudioConverter) {
        UInt32 got = samples;
        status = AudioConverterFillComplexBuffer(
            m_dvAudioConverter, converterInputProc, this, &got, audio, nullptr);
        if (status != noErr)
            outputLog(
                0, "ZRKNDevice dvFramePull: Error %d from AudioConverterFillComplexBuffer.", int(status));
        else if (got != samples)
            outputLog(0, "ZRKNDevice dvFramePull: Requested %d samples, but got %d.", int(samples), int(got));
        dvSoundToHostOrder(audio, samples, m_deviceAudioFormat.mChannelsPerFrame);
    } else {
        if (audio && audio->mNumberBuffers && audio->mBuffers[0].mData)
            std::memset(audio->mBuffers[0].mData, 0, audio->mBuffers[0].mDataByteSize);
        skipSoundUpTo((m_nextDVOutputIndex + 1) % slotCount);
    }
    m_nextDVOutputIndex = (m_nextDVOutputIndex + 1) % slotCount;
    // Raised only after picture and sound have been taken, since pullTurn may refill a slot once
    // it counts as ready.
    ++m_readyToPullCount;
    ++m_framesCompleted;
    ++book.used;
    return status;
}
