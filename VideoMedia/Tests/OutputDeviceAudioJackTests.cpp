// The audio device of an output, found and read against a private JACK server, and the sound of
// an output played on it.

#include "JackCapture.h"
#include "OutputDeviceFixtures.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"

#include <QuickTime/IsochronousDataHandler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

// Checks which audio device an output gets and that sound queued on it comes out unchanged. The
// first tests register an output, validate a device from it and compare the audio values with
// those of the server's device. The playing test skips validation: it writes the private audio
// fields through the access struct, fills the slot list with tone buffers, makes the device
// active, then sets up and starts its unit. After the recording it tears down in reverse order and
// measures pitch and level.
struct ZRKNDeviceTestAccess {
    static void setAudio(ZRKNDevice& d, AudioDeviceID id, const AudioStreamBasicDescription& want)
    {
        d.m_audioDeviceID = id;
        d.m_audioSampleRate = 48000;
        d.m_audioNumChannels = 2;
        d.m_audioBitDepth = 32;
        d.m_appOutputSetup.desiredAudioFormat = want;
        d.m_appOutputSetup.framebase = 30;
        d.m_appOutputSetup.ntscrate = false;
        // 3000 / 100 is 30 frames a second on both sides, so at 48000 Hz one video frame spans
        // 1600 samples, the size of the buffers queued below.
        d.m_deviceInputTimeScale = d.m_appTimeScale = 3000;
        d.m_deviceInputFrameDuration = d.m_appFrameDuration = 100;
    }
    // Returned by reference, so a test can append slots straight to the device's own list.
    static std::vector<std::shared_ptr<ZRKNOutputData>>& slotList(ZRKNDevice& d)
    {
        return d.m_outputDataArray;
    }
    static bool setupHAL(ZRKNDevice& d) { return d.setupHALAudio(); }
    static AudioUnit unit(const ZRKNDevice& d) { return d.m_outputUnit; }
    static void teardown(ZRKNDevice& d) { d.teardownAudio(); }
};

namespace
{

class OutputDeviceAudio : public lwtest::JackCaptureTest
{
protected:
    // A skip here also keeps the test body from running, so the tests can use m_device without
    // checking for the server again.
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }

    std::string deviceText(AudioDevicePropertyID property)
    {
        // Stays null if the property call fails, which gives an empty string. A string that is
        // returned belongs to the caller, hence the release below.
        CFStringRef text = nullptr;
        UInt32 size = sizeof text;
        EXPECT_EQ(AudioDeviceGetProperty(m_device, 0, false, property, &size, &text), noErr);
        char buffer[256] = {};
        if (text) {
            CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
            CFRelease(text);
        }
        return buffer;
    }
};

TEST_F(OutputDeviceAudio, OutputNamingTheServerByUIDGetsItsFormat)
{
    auto config = modes({ mode(1, "Card", 1280, 720, kRate59_94) });
    config.selectors = { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect };
    config.audioDeviceUID = deviceText(kAudioDevicePropertyDeviceUID);
    RegisteredOutput output('Aud1', kTestMaker, config);
    const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->audioDeviceID(), m_device);
    EXPECT_EQ(device->audioName().toStdString(), deviceText(kAudioObjectPropertyName));
    EXPECT_EQ(device->audioSampleRate(), 48000.0);
    EXPECT_EQ(device->audioNumChannels(), 2u);
    EXPECT_EQ(device->audioBitDepth(), 32u);
}

TEST_F(OutputDeviceAudio, OutputNamingNoDeviceGetsTheDefaultOutput)
{
    struct Case {
        std::vector<SInt16> selectors;
        std::string uid;
    };
    // No UID selector at all, or a UID that leads to no device: the cases must end at the same
    // default device.
    const Case cases[] = {
        { {}, "" },
        { { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect }, "" },
        { { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect }, "no such device" },
    };
    for (const Case& c : cases) {
        auto config = modes({ mode(1, "Card", 1280, 720, kRate59_94) });
        config.selectors = c.selectors;
        config.audioDeviceUID = c.uid;
        // Unregistered at the end of the pass, so the next case can register the same codes again.
        RegisteredOutput output('Aud2', kTestMaker, config);
        const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->audioDeviceID(), m_device);
        EXPECT_EQ(device->audioSampleRate(), 48000.0);
    }
}

TEST_F(OutputDeviceAudio, DV25CarriesItsSoundInTheStream)
{
    RegisteredOutput dv(
        'fire', 'vrdn', modes({ mode(1, "NTSC DV", 720, 480, kRate29_97, { decompressor('dvc ') }) }));
    const auto device = ZRKNDevice::deviceValidatedForComponent(dv.component(), 1);
    ASSERT_NE(device, nullptr);
    // A constant stands in for a device ID here, and the depth is 16 bits, not the 32 of the
    // server's device.
    EXPECT_EQ(device->audioDeviceID(), ZRKNDevice::kAudioDeviceDV25);
    EXPECT_EQ(device->audioName(), "DV25 Audio");
    EXPECT_EQ(device->audioSampleRate(), 48000.0);
    EXPECT_EQ(device->audioNumChannels(), 2u);
    EXPECT_EQ(device->audioBitDepth(), 16u);
}

// Interleaved 16-bit stereo at 48 kHz, the application's own format, reaches the server as the
// application wrote it: a 1 kHz tone at half scale on both channels.
TEST_F(OutputDeviceAudio, AnInterleaved16BitApplicationPlaysItsToneThroughTheDevicesAudio)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    if (lwtest::commandOutput("command -v aubiopitch").empty())
        GTEST_SKIP() << "aubiopitch is not installed";
    AudioStreamBasicDescription want { 48000, kAudioFormatLinearPCM,
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0 };
    auto device = std::make_shared<ZRKNDevice>();
    ZRKNDeviceTestAccess::setAudio(*device, m_device, want);
    // Five seconds of sound in 1600-sample frames, one continuous tone.
    auto& slotList = ZRKNDeviceTestAccess::slotList(*device);
    // 150 frames of 1600 samples are 240000 samples, 5 seconds at 48000 Hz.
    for (UInt32 frame = 0; frame < 150; ++frame) {
        auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&want, 1600);
        buffer->prepareForNextVideoFrameWithSampleCount(1600);
        auto* samples = static_cast<SInt16*>(buffer->bufferList()->mBuffers[0].mData);
        // The phase runs on frame * 1600 + i, not on i alone: a frame holds 33⅓ cycles of 1 kHz,
        // so restarting at zero would put a jump at each seam. 16384 is half of the 16-bit range
        // of 32768.
        for (UInt32 i = 0; i < 1600; ++i)
            samples[2 * i] = samples[2 * i + 1] = SInt16(std::lround(
                16384.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * (frame * 1600 + i) / 48000.0)));
        // Marked ready only after the samples are written.
        buffer->setSoundReady();
        auto data = std::make_shared<ZRKNOutputData>();
        data->setAudioBuffer(std::move(buffer));
        slotList.push_back(std::move(data));
    }
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
    ASSERT_TRUE(ZRKNDeviceTestAccess::setupHAL(*device));
    ASSERT_EQ(AudioOutputUnitStart(ZRKNDeviceTestAccess::unit(*device)), noErr);

    lwtest::ScratchDir scratch;
    const std::string file = (scratch.path() / "tone.wav").string();
    lwtest::captureOutput(file, "1");
    // Undoes the setup in reverse: the unit goes first, then the active device, before the
    // recording is measured.
    ZRKNDeviceTestAccess::teardown(*device);
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);

    // The median of the pitches aubio hears past the first tenth of a second.
    std::istringstream lines(lwtest::commandOutput("aubiopitch -i '" + file + "' 2>/dev/null"));
    std::vector<double> pitches;
    for (double time, pitch; lines >> time >> pitch;)
        if (time > 0.1 && pitch > 0)
            pitches.push_back(pitch);
    ASSERT_FALSE(pitches.empty());
    // Puts just the middle element in place, which is enough for a median; with 4 values it takes
    // index 2, the upper of the middle two. A few misheard octaves leave it unmoved, as they would
    // not a mean.
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    // Tight enough to catch a wrong rate: 48000 Hz sound played at 44100 Hz would read about 919
    // Hz.
    EXPECT_NEAR(pitches[pitches.size() / 2], 1000.0, 10.0);
    // Half scale: −9.03 dB RMS, on each channel.
    const std::vector<double> levels = lwtest::recordedRMSDecibels(file, 2);
    // A peak of one half is −6.02 dB and a sine's RMS lies 3.01 dB below its peak. Sound at double
    // or half the gain would be 6 dB off.
    for (double level : levels)
        EXPECT_NEAR(level, -9.03, 0.5);
}

} // namespace
