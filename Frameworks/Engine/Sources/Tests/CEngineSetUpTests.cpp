// An engine set up as the program sets up its own at start, on a device whose rate is not the mix
// engine's first one: its output units, none of them playing yet, warm no rate converter up.

#include "EngineTestSupport.h"

#include <ResamplerCount.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

TEST(CEngineSetUp, SettingUpAnEngineAsTheProgramStartsWarmsNoRateConverterUp)
{
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    const Float64 hz = 48000.0;
    ASSERT_EQ(noErr, AudioObjectSetPropertyData(AudioNullDeviceID(), &rate, 0, nullptr, sizeof hz, &hz));

    const int before = lwtest::resamplersMade();
    loop::CEngineRef engine(new loop::CEngine());
    engine->setOutputDevice(AudioNullDeviceID(), kAudioUnitSubType_HALOutput);
    engine->setSystemSampleRate(44100.0);
    engine->setTimeSignature(4, 4);
    engine->getMainOutputBus();
    engine->getPreviewTrack({});
    engine->setEnableMasterMeter(true);
    EXPECT_EQ(engine->getMixFormatSampleRate(), 48000.0); // the mix follows the device
    EXPECT_EQ(lwtest::resamplersMade() - before, 0);
}

} // namespace
