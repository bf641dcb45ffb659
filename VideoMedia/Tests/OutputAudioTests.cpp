// The sound of an output run: the DV converter set-up and input, the pull from the slotList with its
// corrections, and the render path on the stepped null device.

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNAudioUtility.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"
#include "ZRKNTimeBase.h"
#include "ZRKNVideoBuffer.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/NullDevice.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/QuickTimeComponents.h>
#include <QuickTime/TimeBases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

struct ZRKNDeviceTestAccess {
    static void setAudioInfo(ZRKNDevice& d, AudioDeviceID id, double rate, UInt32 channels, UInt32 bits)
    {
        d.m_audioDeviceID = id;
        d.m_audioSampleRate = rate;
        d.m_audioNumChannels = channels;
        d.m_audioBitDepth = bits;
    }
    static void setApp(ZRKNDevice& d, const AudioStreamBasicDescription& want, SInt32 framebase, bool ntsc)
    {
        d.m_appOutputSetup.desiredAudioFormat = want;
        d.m_appOutputSetup.framebase = framebase;
        d.m_appOutputSetup.ntscrate = ntsc;
    }
    static SInt32 deviceScale(const ZRKNDevice& d) { return d.m_deviceInputTimeScale; }
    static SInt32 deviceDuration(const ZRKNDevice& d) { return d.m_deviceInputFrameDuration; }
    static void setScales(ZRKNDevice& d, SInt32 scale, SInt32 duration)
    {
        d.m_deviceInputTimeScale = d.m_appTimeScale = scale;
        d.m_deviceInputFrameDuration = d.m_appFrameDuration = duration;
    }
    static bool setupDV(ZRKNDevice& d) { return d.setupDVAudio(); }
    static void setupAudio(ZRKNDevice& d) { d.setupAudio(); }
    static AudioUnit unit(const ZRKNDevice& d) { return d.m_outputUnit; }
    static void teardown(ZRKNDevice& d) { d.teardownAudio(); }
    static AudioConverterRef converter(const ZRKNDevice& d) { return d.m_dvAudioConverter; }
    static void* inputBlock(const ZRKNDevice& d) { return d.m_dvAudioConverterInputBuf; }
    static std::vector<std::shared_ptr<ZRKNOutputData>>& slotList(ZRKNDevice& d)
    {
        return d.m_outputDataArray;
    }
    static void setAudioIndex(ZRKNDevice& d, SInt32 i) { d.m_audioBufferIndexForOutput = i; }
    static SInt32 audioIndex(const ZRKNDevice& d) { return d.m_audioBufferIndexForOutput; }
    static void setCounts(ZRKNDevice& d, SInt32 completed, SInt32 dropped, UInt64 samplesCompleted)
    {
        d.m_framesCompleted = completed;
        d.m_framesDropped = dropped;
        d.m_audioSamplesCompleted = samplesCompleted;
    }
    static const AudioStreamBasicDescription& desired(const ZRKNDevice& d)
    {
        return d.m_appOutputSetup.desiredAudioFormat;
    }
    static const AudioStreamBasicDescription& deviceFormat(const ZRKNDevice& d)
    {
        return d.m_deviceAudioFormat;
    }
    static void setSent(ZRKNDevice& d, SInt32 sent) { d.m_framesSent = sent; }
    static void setTimeBase(ZRKNDevice& d, std::shared_ptr<ZRKNTimeBase> tb) { d.m_timeBase = std::move(tb); }
    static SInt32 nextDV(const ZRKNDevice& d) { return d.m_nextDVOutputIndex; }
};
using Access = ZRKNDeviceTestAccess;

namespace
{

bool logged(const std::string& start)
{
    const auto lines = capturedLines();
    return std::any_of(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

AudioStreamBasicDescription pcm(double rate, UInt32 bits, UInt32 channels, UInt32 flags)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    const bool separate = flags & kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerFrame = f.mBytesPerPacket = (separate ? 1 : channels) * bits / 8;
    return f;
}

const UInt32 kDVFlags
    = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
const UInt32 kInt16 = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;

// Interleaved 16-bit stereo slotList: slot i holds `samples` sample frames of value i + 1.
void fillSlots(ZRKNDevice& device, size_t count, UInt32 samples)
{
    auto& slotList = Access::slotList(device);
    slotList.clear();
    const auto format = pcm(48000, 16, 2, kInt16);
    for (size_t i = 0; i < count; ++i) {
        auto slot = std::make_shared<ZRKNOutputData>();
        auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&format, 2048);
        buffer->prepareForNextVideoFrameWithSampleCount(samples);
        auto* data = static_cast<SInt16*>(buffer->bufferList()->mBuffers[0].mData);
        std::fill(data, data + 2 * samples, SInt16(i + 1));
        buffer->setSoundReady();
        slot->setAudioBuffer(buffer);
        slotList.push_back(slot);
    }
    Access::setAudioIndex(device, 0);
}

struct StereoBlock {
    explicit StereoBlock(UInt32 frames)
        : samples(2 * frames, SInt16(-7))
    {
        list.mNumberBuffers = 1;
        list.mBuffers[0] = { 2, UInt32(samples.size() * sizeof(SInt16)), samples.data() };
    }
    std::vector<SInt16> samples;
    AudioBufferList list {};
};

class OutputAudio : public OutputLogCapture
{
protected:
    OutputAudio()
        : OutputLogCapture(1)
    {
    }
    void SetUp() override
    {
        OutputLogCapture::SetUp();
        m_device = std::make_shared<ZRKNDevice>();
    }
    void TearDown() override
    {
        Access::teardown(*m_device);
        m_device.reset();
        OutputLogCapture::TearDown();
    }
    std::shared_ptr<ZRKNDevice> m_device;
};

TEST_F(OutputAudio, DVSoundNeedsAConverterOnlyForAnotherFormat)
{
    struct Case {
        const char* what;
        AudioStreamBasicDescription want;
        bool converter;
        UInt32 quality; // 0: not set
        UInt32 prime;
    } const cases[] = {
        { "the DV format itself", pcm(48000, 16, 2, kDVFlags), false, 0, 0 },
        { "44.1 kHz float", pcm(44100, 32, 2, kAudioFormatFlagsNativeFloatPacked), true, 0x7F,
            kConverterPrimeMethod_None },
        { "48 kHz little-endian", pcm(48000, 16, 2, kInt16), true, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Access::setAudioInfo(*m_device, ZRKNDevice::kAudioDeviceDV25, 48000, 2, 16);
        Access::setApp(*m_device, c.want, 30, true);
        ASSERT_TRUE(Access::setupDV(*m_device));
        EXPECT_EQ(Access::converter(*m_device) != nullptr, c.converter);
        if (c.quality) {
            UInt32 quality = 0, prime = 0, size = sizeof quality;
            AudioConverterGetProperty(
                Access::converter(*m_device), kAudioConverterSampleRateConverterQuality, &size, &quality);
            size = sizeof prime;
            AudioConverterGetProperty(
                Access::converter(*m_device), kAudioConverterPrimeMethod, &size, &prime);
            EXPECT_EQ(quality, c.quality);
            EXPECT_EQ(prime, c.prime);
        }
        Access::teardown(*m_device);
    }
}

TEST_F(OutputAudio, DVConverterInputIsOneInterleavedBufferClampedToItsBlock)
{
    Access::setAudioInfo(*m_device, ZRKNDevice::kAudioDeviceDV25, 48000, 2, 16);
    Access::setApp(*m_device, pcm(44100, 16, 2, kInt16), 30, true);
    ASSERT_TRUE(Access::setupDV(*m_device));
    fillSlots(*m_device, 2, 0); // nothing to play: the pull writes zeros over what it asks for

    AudioBufferList list {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    UInt32 count = 20000; // far beyond one application frame
    ASSERT_EQ(m_device->dvAudioConverter(Access::converter(*m_device), &count, &list, nullptr), noErr);
    EXPECT_EQ(count, 1472u) << "the largest 44.1 kHz frame at 29.97";
    EXPECT_EQ(list.mBuffers[0].mData, Access::inputBlock(*m_device));
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 1472u * 4);

    struct {
        AudioBufferList list;
        AudioBuffer second;
    } two {};
    two.list.mNumberBuffers = 2;
    two.list.mBuffers[0].mNumberChannels = 1;
    two.second.mNumberChannels = 1;
    g_lines.clear();
    count = 100;
    EXPECT_EQ(m_device->dvAudioConverter(Access::converter(*m_device), &count, &two.list, nullptr), -50);
    EXPECT_TRUE(logged("ZRKNDevice dvAudioConverter: Error, requested 2 buffers with 1 channels.  Expected 1 "
                       "buffer with 2 channels."));
}

TEST_F(OutputAudio, PullGivesUpWithZerosWhenEverySlotIsUsedUp)
{
    Access::setApp(*m_device, pcm(48000, 16, 2, kInt16), 30, false);
    Access::setScales(*m_device, 3000, 100);
    Access::setCounts(*m_device, 0, 0, 0);
    fillSlots(*m_device, 3, 100);
    StereoBlock block(512);
    ASSERT_EQ(m_device->coreAudioPullFrames(512, &block.list, nullptr), noErr);
    for (UInt32 frame = 0; frame < 512; ++frame)
        ASSERT_EQ(block.samples[2 * frame], frame < 300 ? SInt16(frame / 100 + 1) : 0) << frame;
    EXPECT_EQ(Access::audioIndex(*m_device), 2) << "the last slot used up";
    EXPECT_TRUE(logged("ZRKNDevice coreAudioPullFrames: ****** tried to get samples from 3 buffers (0 to 0"));
}

// A slot whose sound the pull thread is still writing is passed over like a used-up one.
TEST_F(OutputAudio, PullPassesOverSlotsWhoseSoundIsNotReady)
{
    struct Case {
        const char* name;
        std::vector<size_t> notReady;
        std::vector<SInt16> heard; // per 100 samples, slot value or 0
        SInt32 index;
    };
    const Case cases[] = {
        { "the next slot", { 1 }, { 1, 3, 0, 0, 0, 0 }, 2 },
        { "the slot playing", { 0 }, { 2, 3, 0, 0, 0, 0 }, 2 },
        { "every slot", { 0, 1, 2 }, { 0, 0, 0, 0, 0, 0 }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Access::setApp(*m_device, pcm(48000, 16, 2, kInt16), 30, false);
        Access::setScales(*m_device, 3000, 100);
        Access::setCounts(*m_device, 0, 0, 0);
        fillSlots(*m_device, 3, 100);
        for (const size_t i : c.notReady)
            Access::slotList(*m_device)[i]->audioBuffer()->beginFilling();
        StereoBlock block(512);
        ASSERT_EQ(m_device->coreAudioPullFrames(512, &block.list, nullptr), noErr);
        for (UInt32 frame = 0; frame < 512; ++frame)
            ASSERT_EQ(block.samples[2 * frame], c.heard[frame / 100]) << frame;
        EXPECT_EQ(Access::audioIndex(*m_device), c.index);
        for (const size_t i : c.notReady)
            EXPECT_EQ(Access::slotList(*m_device)[i]->audioBuffer()->nextSampleToOutput(), 0u)
                << "slot " << i << " untouched";
    }
}

TEST_F(OutputAudio, DroppedFramesInsertTheirSoundAsSilence)
{
    Access::setApp(*m_device, pcm(48000, 16, 2, kInt16), 30, false);
    Access::setScales(*m_device, 3000, 100);
    fillSlots(*m_device, 10, 1600);
    Access::setCounts(*m_device, 0, 0, 0);
    StereoBlock first(512);
    m_device->coreAudioPullFrames(512, &first.list, nullptr); // starts the bookkeeping
    Access::setCounts(*m_device, 0, 3, 512);
    UInt32 zeros = 0;
    for (int pull = 0; pull < 12; ++pull) {
        StereoBlock block(512);
        m_device->coreAudioPullFrames(512, &block.list, nullptr);
        for (UInt32 frame = 0; frame < 512; ++frame)
            zeros += block.samples[2 * frame] == 0;
    }
    EXPECT_EQ(zeros, 4800u) << "3 frames at 30 fps and 48 kHz";
}

TEST_F(OutputAudio, SoundLaggingThePicturesIsSkipped)
{
    Access::setApp(*m_device, pcm(48000, 16, 2, kInt16), 30, false);
    Access::setScales(*m_device, 3000, 100);
    fillSlots(*m_device, 10, 1600);
    Access::setCounts(*m_device, 0, 0, 0);
    StereoBlock first(512);
    m_device->coreAudioPullFrames(512, &first.list, nullptr);
    // Two frames of pictures completed, 512 samples played: 2688 samples behind, more than a frame.
    Access::setCounts(*m_device, 2, 0, 512);
    StereoBlock block(512);
    m_device->coreAudioPullFrames(512, &block.list, nullptr);
    EXPECT_EQ(block.samples[0], 3) << "the sound resumes at the pictures' place, in the third slot";
    // One frame behind is not enough.
    Access::setCounts(*m_device, 3, 0, 3200 + 800);
    StereoBlock next(512);
    m_device->coreAudioPullFrames(512, &next.list, nullptr);
    EXPECT_EQ(next.samples[0], 3);
}

// A run on the test output and its stepped clock with the sound on the stepped null device, in
// the device's own float format. The application gives no pictures (the black frame repeats);
// each frame's sound is its pull count, exact in float.
class OutputAudioRun : public OutputAudio
{
protected:
    static constexpr SInt32 kSlots = 13;

    void SetUp() override
    {
        OutputAudio::SetUp();
        m_output = std::make_unique<RegisteredOutput>(
            'Snd1', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
        m_device = ZRKNDevice::deviceValidatedForComponent(m_output->component(), 1);
        ASSERT_TRUE(m_device);
        ASSERT_EQ(m_device->audioDeviceID(), AudioNullDeviceID());
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(m_device);
        m_description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 720, 486);

        m_setup.pull = [this](const std::shared_ptr<ZRKNOutputData>& slot) {
            ++m_pulls;
            const auto audio = slot->audioBuffer();
            if (!audio)
                return;
            const float value = frameValue(slot->framePullCount());
            const AudioBufferList* list = audio->bufferList();
            for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
                std::fill_n(static_cast<float*>(list->mBuffers[b].mData),
                    audio->samplesThisVideoFrame() * list->mBuffers[b].mNumberChannels, value);
            audio->setBufferIsSilent(false);
        };
        m_setup.imageDescriptionHandle = m_description;
        m_setup.framebase = 30;
        m_setup.ntscrate = true; // desired format left empty: the device's own
        m_device->useDevice(&m_setup);
        ASSERT_TRUE(m_device->inUse());
        ASSERT_TRUE(Access::desired(*m_device).mFormatFlags & kAudioFormatFlagIsFloat);
        ASSERT_EQ(Access::slotList(*m_device).size(), size_t(kSlots));
    }
    void TearDown() override
    {
        if (m_device && m_device->inUse())
            m_device->useDevice(nullptr);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        m_output.reset();
        if (m_description)
            DisposeHandle(reinterpret_cast<Handle>(m_description));
        OutputAudio::TearDown();
    }

    static float frameValue(SInt32 frame) { return float(frame % 4000 + 1) / 4096.0f; }
    double rate() const { return Access::desired(*m_device).mSampleRate; }
    const quicktime::TestVideoOutput& test() const
    {
        return static_cast<const quicktime::TestVideoOutput&>(m_output->provider());
    }
    // Moves the stepped clock to device frame n and waits until the output drew it.
    bool stepToFrame(SInt32 n)
    {
        const double frameSeconds
            = double(Access::deviceDuration(*m_device)) / Access::deviceScale(*m_device);
        const auto target = UInt64(std::ceil(n * frameSeconds * 1e9));
        SteppedClockAdvance(target - m_stepped);
        m_stepped = target;
        return eventually([&] { return test().frames().size() >= size_t(n) + 1; });
    }
    // The first sample of application frame n.
    size_t samplesBefore(SInt32 frame) const
    {
        return size_t(std::llround(ZRKNAudioUtility::soundSampleFromFrame(frame, 30, true, rate())));
    }

    SteppedRunSettings m_settings;
    std::unique_ptr<RegisteredOutput> m_output;
    ImageDescriptionHandle m_description = nullptr;
    DeviceSetupInfo m_setup;
    std::atomic<int> m_pulls = 0;
    UInt64 m_stepped = 0;
};

// Until the sound side has played a slot's sound, the pull thread leaves the slot alone: with only
// the first black frame's silence played, it refills that slot and then waits at the next.
TEST_F(OutputAudioRun, ThePullThreadRefillsOnlySlotsWhoseSoundWasPlayed)
{
    const UInt32 firstFrame = ZRKNAudioUtility::audioSamplesPerVideoFrame(0, 30, true, rate());
    for (UInt32 played = 0; played < firstFrame; played += 256)
        ASSERT_EQ(AudioNullDeviceStep(std::min(256u, firstFrame - played), 0), noErr);
    for (SInt32 frame = 1; frame <= 12; ++frame)
        ASSERT_TRUE(stepToFrame(frame)) << frame;
    EXPECT_TRUE(eventually([&] {
        return logged("************* ZRKNDevice dataPullThread: waiting for audio buffer 1 with "
            + std::to_string(ZRKNAudioUtility::audioSamplesPerVideoFrame(1, 30, true, rate()))
            + " samples left!");
    }));
    EXPECT_EQ(m_pulls, 1);
    EXPECT_EQ(Access::slotList(*m_device)[0]->framePullCount(), kSlots) << "the frame after the black ones";
}

// The data-pull thread refills slots while the render thread plays them, the render kept about as
// far ahead as the pulls so that it keeps reaching the slot being refilled, and in step with the
// pictures as a device is. Each frame's sound is heard whole in its own place, never torn; a place
// may hold silence only where the pull thread was late: the render found the frame's sound not
// ready, played silence and then skipped as much sound, which keeps the rest in place. Silence in
// a cycle that began with the frame's sound ready is sound the slots lost.
TEST_F(OutputAudioRun, RenderAndPullThreadShareTheSlotsOverManyCycles)
{
    videomedia::setOutputLogLevel(-1);
    constexpr UInt32 kCycle = 256;
    constexpr SInt32 kFrames = 150;
    constexpr SInt32 kLead = kSlots - 4; // how far ahead of display the pulls run
    std::vector<float> heard(samplesBefore(kFrames + kLead) + kCycle);
    std::atomic<size_t> allowed = 0;
    std::atomic<size_t> played = 0;
    std::atomic<bool> done = false;
    // Each frame whose sound the render thread found ready, with the first sample of the cycle it
    // then began: only the render hands a ready frame back, so it stays ready until that cycle.
    std::map<SInt32, size_t> readyAt;
    std::thread render([&] {
        size_t at = 0;
        for (UInt64 cycle = 0; !done;) {
            if (at + kCycle > allowed) {
                std::this_thread::yield();
                continue;
            }
            for (const auto& slot : Access::slotList(*m_device))
                if (const auto& audio = slot->audioBuffer(); audio && audio->soundReady())
                    readyAt.try_emplace(slot->framePullCount(), at);
            if (AudioNullDeviceStep(kCycle, UInt64(double(cycle++) * kCycle * 1e9 / rate())) != noErr)
                break;
            AudioNullDeviceCopyLastOutput(0, heard.data() + at, kCycle);
            played = at += kCycle;
        }
    });
    // A render a loaded machine holds back would fall behind the pictures, and its sound be
    // skipped to catch up (another test covers that): the clock waits for it.
    auto caughtUp = [&] {
        return lwtest::eventually([&] { return played + kCycle > allowed; }, std::chrono::seconds(30),
            std::chrono::milliseconds(1));
    };
    // The black start frames' silence is in the slots from the start.
    allowed = samplesBefore(kLead);
    bool drawn = true, inStep = caughtUp();
    SInt32 frame = 0;
    while (inStep && frame < kFrames) {
        if (!(drawn = stepToFrame(++frame)))
            break;
        // Only once the pull for this frame is made: a loaded machine's pull thread may lag the step.
        allowed = samplesBefore(frame + kLead);
        inStep = caughtUp();
    }
    done = true;
    render.join();
    m_device->useDevice(nullptr);
    ASSERT_TRUE(drawn) << "frame " << frame << " was not drawn";
    ASSERT_TRUE(inStep) << "the render did not reach frame " << frame << "'s lead";

    std::map<SInt32, size_t> samplesOfFrame;
    SInt32 place = 0; // the frame whose place holds sample i
    for (size_t i = 0; i < played; ++i) {
        while (samplesBefore(place + 1) <= i)
            ++place;
        if (heard[i] != 0) {
            ASSERT_EQ(heard[i], frameValue(place)) << "frame " << place << "'s place, at " << i;
            ++samplesOfFrame[place];
            continue;
        }
        // The black start frames' sound is silence.
        const auto ready = readyAt.find(place);
        if (place >= kSlots && ready != readyAt.end()) {
            ASSERT_GT(ready->second, i - i % kCycle)
                << "frame " << place << " was ready before the cycle that played silence at " << i;
        }
    }
    const auto whole
        = std::count_if(samplesOfFrame.begin(), samplesOfFrame.end(), [&](const auto& heardFrame) {
              return heardFrame.second
                  == ZRKNAudioUtility::audioSamplesPerVideoFrame(heardFrame.first, 30, true, rate());
          });
    EXPECT_GT(whole, 0) << "the sound got through";
}

// The DV device never waits: a frame that is not ready, too early or of another size gives
// silence and leaves the DV frame as it was; a frame due now goes out with its sound.
TEST_F(OutputAudio, DVPullDeliversOnlyAFrameThatIsDueAndWhole)
{
    constexpr UInt32 kFrameBytes = 120000;
    Access::setAudioInfo(*m_device, ZRKNDevice::kAudioDeviceDV25, 48000, 2, 16);
    Access::setApp(*m_device, pcm(48000, 16, 2, kDVFlags), 30, false);
    Access::setScales(*m_device, 3000, 100);
    ASSERT_TRUE(Access::setupDV(*m_device));
    fillSlots(*m_device, 4, 1600);
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 720, 480);
    for (size_t i = 0; i < 4; ++i) {
        auto& slot = *Access::slotList(*m_device)[i];
        auto frame = ZRKNVideoBuffer::bufferForImageDescription(description);
        frame->setCompressedBufferSize(kFrameBytes, 'dvc ');
        std::memset(frame->compressedBuffer(), int(0x40 + i), kFrameBytes);
        frame->setCompressedSize(i == 2 ? kFrameBytes / 2 : kFrameBytes); // slot 2 holds a short frame
        slot.setVideoBuffer(frame);
        slot.frameTimeRecordPtr()->value.lo = UInt32(100 * (i + 1));
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
    ComponentDescription clock { clockComponentType, kSteppedClockSubType, 0, 0, 0 };
    const Component stepped = FindNextComponent(nullptr, &clock);
    auto timeBase = ZRKNTimeBase::timeBaseForClock(stepped);
    ASSERT_TRUE(timeBase);
    SetTimeBaseRate(timeBase->timeBase(), 0x10000);
    Access::setTimeBase(*m_device, timeBase);

    std::vector<std::uint8_t> dv(kFrameBytes, 0xEE);
    StereoBlock sound(1600);
    auto pull = [&] {
        std::fill(dv.begin(), dv.end(), 0xEE);
        std::fill(sound.samples.begin(), sound.samples.end(), SInt16(-7));
        return m_device->dvFramePull(dv.data(), kFrameBytes, &sound.list, 1600);
    };
    auto untouched
        = [&] { return std::all_of(dv.begin(), dv.end(), [](std::uint8_t b) { return b == 0xEE; }); };
    auto silent = [&] {
        return std::all_of(sound.samples.begin(), sound.samples.end(), [](SInt16 s) { return s == 0; });
    };

    Access::setCounts(*m_device, 0, 0, 1);
    Access::setSent(*m_device, 0);
    EXPECT_EQ(pull(), noErr);
    EXPECT_TRUE(untouched()) << "no frame ready";
    EXPECT_TRUE(silent());

    Access::setSent(*m_device, 4);
    // The time base stands at 0. Slot 0, due at 100, is one frame away: not below, so it goes out.
    EXPECT_EQ(pull(), noErr);
    EXPECT_EQ(dv[0], 0x40);
    EXPECT_EQ(sound.samples[0], SInt16(1 << 8)) << "the slot's sound goes with its frame, in host order";
    EXPECT_EQ(Access::nextDV(*m_device), 1);
    // Slot 1 at 200 with the clock still at 0: too early.
    EXPECT_EQ(pull(), noErr);
    EXPECT_TRUE(untouched()) << "too early";
    EXPECT_TRUE(silent());
    EXPECT_EQ(Access::nextDV(*m_device), 1);

    SteppedClockAdvance(UInt64(200) * 1'000'000'000 / 3000 + 1);
    EXPECT_EQ(pull(), noErr);
    EXPECT_EQ(dv[0], 0x41);
    // Slot 2 holds a frame of another size.
    g_lines.clear();
    EXPECT_EQ(pull(), noErr);
    EXPECT_TRUE(untouched()) << "wrong size";
    EXPECT_TRUE(silent());
    EXPECT_TRUE(
        logged("***** ZRKNDevice dvFramePull: Requested 120000 bytes, but our frame is 60000 bytes."));
    Access::setTimeBase(*m_device, nullptr);
}

// The DV50 device's sound takes the output unit, in the DV stream's own format, on no device and
// with the application's channel map left out; nothing starts the unit.
TEST_F(OutputAudio, DV50SoundTakesTheOutputUnitWithNoDeviceAndNoChannelMap)
{
    Access::setAudioInfo(*m_device, ZRKNDevice::kAudioDeviceDV50, 48000, 2, 16);
    Access::setApp(*m_device, pcm(48000, 16, 2, kDVFlags), 30, true);
    const SInt32 swapped[] = { 1, 0 };
    m_device->setDesiredOutputAudioFormat(nullptr, swapped);
    Access::setupAudio(*m_device);
    const AudioUnit unit = Access::unit(*m_device);
    ASSERT_NE(unit, nullptr) << "the unit takes the 16-bit big-endian format";
    EXPECT_EQ(Access::converter(*m_device), nullptr);

    AudioDeviceID current = 1;
    UInt32 size = sizeof current;
    ASSERT_EQ(AudioUnitGetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &current, &size),
        noErr);
    EXPECT_EQ(current, AudioDeviceID(kAudioDeviceUnknown));
    SInt32 map[2] = { -2, -2 };
    size = sizeof map;
    ASSERT_EQ(AudioUnitGetProperty(
                  unit, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 0, map, &size),
        noErr);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    UInt32 running = 1;
    size = sizeof running;
    ASSERT_EQ(AudioUnitGetProperty(
                  unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size),
        noErr);
    EXPECT_EQ(running, 0u);
}

} // namespace
