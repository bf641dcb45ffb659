// The audio device of an output, found and read against a private JACK server.

#include "JackServer.h"
#include "OutputDeviceFixtures.h"
#include "ZRKNDevice.h"

#include <QuickTime/IsochronousDataHandler.h>

#include <gtest/gtest.h>

namespace
{

class OutputDeviceAudio : public lwtest::JackServerTest
{
protected:
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }

    std::string deviceText(AudioDevicePropertyID property)
    {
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
    const Case cases[] = {
        { {}, "" },
        { { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect }, "" },
        { { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect }, "no such device" },
    };
    for (const Case& c : cases) {
        auto config = modes({ mode(1, "Card", 1280, 720, kRate59_94) });
        config.selectors = c.selectors;
        config.audioDeviceUID = c.uid;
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
    EXPECT_EQ(device->audioDeviceID(), ZRKNDevice::kAudioDeviceDV25);
    EXPECT_EQ(device->audioName(), "DV25 Audio");
    EXPECT_EQ(device->audioSampleRate(), 48000.0);
    EXPECT_EQ(device->audioNumChannels(), 2u);
    EXPECT_EQ(device->audioBitDepth(), 16u);
}

} // namespace
