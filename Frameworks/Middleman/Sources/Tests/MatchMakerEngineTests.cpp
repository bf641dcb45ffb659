// The engine builder on the real playback engine and the null device, widened to 2, 6, 8 and
// 11 channels: the sample models build, every row and output bus gets its engine object, buses
// land on their device channels, and the preview and master volumes arrive. As in the program, the
// device's notices reach the engine on the main loop, so after the build, never during it.
#include "MatchMakerSupport.h"

#include <CEngine.h>
#include <CEngineManager.h>
#include <CEngineOutputBus.h>
#include <CSRSampleCache.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <CoreAudio/NullDevice.h>
#include <Foundation/CoreFoundationHandOver.h>

#include <WidgetsTestApp.h>

#include <atomic>
#include <cstdlib>

using namespace mmtest;

namespace
{

class MatchMakerEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        // As the program starts: its engine manager, made once the hand-over is in, has hardware
        // listeners run on the main loop, never beside the builder on another thread.
        Foundation::InstallCoreFoundationHandOver();
        matchMaker.setEngineManager(loop::IEngineManagerRef(loop::CEngineManager::createInstance()));
        ASSERT_EQ(
            AudioObjectAddPropertyListener(AudioNullDeviceID(), &kConfigurationAddress, countNotice, this),
            noErr);
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        ZodiZerivazeriz::setFloat(0.5f, kPreviewVolumeKey);
        ZodiZerivazeriz::setFloat(0.75f, kMasterVolumeKey);
    }
    void TearDown() override
    {
        matchMaker.newModel(nullptr);
        AudioNullDeviceSetOutputChannelCount(2);
        AudioObjectRemovePropertyListener(AudioNullDeviceID(), &kConfigurationAddress, countNotice, this);
    }

    // Sets the null device's width; a changed width is noticed, on the main loop, when the loop
    // next turns.
    void setDeviceChannels(UInt32 channels)
    {
        m_noticesDue += channels != m_deviceChannels;
        m_deviceChannels = channels;
        ASSERT_EQ(AudioNullDeviceSetOutputChannelCount(channels), noErr);
    }
    // Turns the main loop until every notice due has been heard; the engine hears each one in the
    // same turn.
    bool deliverDeviceNotices()
    {
        return lwtest::spinUntil([this] { return m_notices >= m_noticesDue; });
    }

    lwtest::ScratchDir scratch;
    MatchMaker matchMaker;

private:
    static constexpr AudioObjectPropertyAddress kConfigurationAddress {
        kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeGlobal,
        kAudioObjectPropertyElementMaster
    };
    static OSStatus countNotice(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* test)
    {
        ++static_cast<MatchMakerEngineTest*>(test)->m_notices;
        return noErr;
    }

    UInt32 m_deviceChannels = 2;
    int m_noticesDue = 0;
    std::atomic<int> m_notices = 0;
};

TEST_F(MatchMakerEngineTest, SampleModelsBuildOnDevicesOfEveryWidth)
{
    enum Kind { Preview, Buses, MonoEditor, WideEditor };
    struct Case {
        UInt32 deviceChannels;
        Kind kind;
    };
    const Case cases[] = { { 2, Preview }, { 6, Buses }, { 8, MonoEditor }, { 8, WideEditor }, { 11, Buses },
        { 11, Preview } };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.deviceChannels << " channels, model " << int(c.kind));
        matchMaker.newModel(nullptr);
        setDeviceChannels(c.deviceChannels);
        SampleModel sample = c.kind == Preview ? previewModel(soxSource(scratch, "loop.wav", 2))
            : c.kind == Buses                  ? busModel()
                              : audioEditorModel(soxSource(scratch, "file.wav", c.kind == MonoEditor ? 1 : 8),
                                  c.kind == MonoEditor ? 2 : 8);
        matchMaker.newModel(sample.model.get());
        LoopModel& model = *sample.model;

        ASSERT_TRUE(matchMaker.getEngine());
        EXPECT_FALSE(matchMaker.loadingNewModel());
        for (std::uint32_t r = 0; r < model.numberOfRows(); ++r)
            EXPECT_TRUE(matchMaker.getTrackForRow(std::int32_t(r))) << "row " << r;
        for (std::uint32_t b = 0; b < model.numberOfOutputBusses(); ++b)
            EXPECT_TRUE(matchMaker.getOutputBusForRow(std::int32_t(b))) << "bus " << b;
        EXPECT_EQ(matchMaker.getTrackBaseForRow(0).get(),
            static_cast<loop::IEngineTrackBase*>(matchMaker.getTrackForRow(0).get()));

        loop::IEngineTrackRef preview = matchMaker.getTrackForRow(-2);
        ASSERT_TRUE(preview);
        // The engine keeps gains through its own scale: a few ulps off.
        EXPECT_NEAR(preview->getParameter(0)->getCurrentValue(), 0.5f, 1e-5) << "Preview Volume";
        EXPECT_NEAR(matchMaker.getEngine()->getMasterGainParameter()->getCurrentValue(), 0.75f, 1e-5)
            << "Master Volume";

        if (c.kind == Buses) {
            EXPECT_FALSE(matchMaker.getOutputBusForRow(0)->isConnected()) << "base channel -1";
            EXPECT_EQ(matchMaker.getOutputBusForRow(2)->getFirstOutputChannel(), 3u);
        }
        if (c.kind == MonoEditor || c.kind == WideEditor) {
            const std::uint32_t wanted = c.kind == MonoEditor ? 6 : 8;
            EXPECT_EQ(matchMaker.getOutputBusForRow(0)->getNumChannels(), wanted);
            EXPECT_EQ(matchMaker.getTrackForRow(0)->getNumChannels(), wanted);
            EXPECT_EQ(matchMaker.getOutputBusForRow(0)->getPannerUIMode(),
                c.kind == MonoEditor ? MatchMaker::kPannerMono : MatchMaker::kPannerSurround);
        }
        matchMaker.newModel(nullptr); // before the model goes
    }
}

// A device whose width changes as a document opens is heard after the build, while the engine
// still follows notices of its own device change: the bus the model leaves unassigned stays off
// the device, the others keep their channels.
TEST_F(MatchMakerEngineTest, ABusLeftOffTheDeviceStaysOffWhenTheDeviceIsHeardAfterTheBuild)
{
    for (const UInt32 channels : { 6u, 11u }) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        setDeviceChannels(channels);
        SampleModel sample = busModel();
        matchMaker.newModel(sample.model.get());
        ASSERT_TRUE(deliverDeviceNotices());
        EXPECT_FALSE(matchMaker.getOutputBusForRow(0)->isConnected()) << "base channel -1";
        for (const std::int32_t b : { 1, 2 })
            EXPECT_TRUE(matchMaker.getOutputBusForRow(b)->isConnected()) << "bus " << b;
        EXPECT_EQ(matchMaker.getOutputBusForRow(2)->getFirstOutputChannel(), 3u);
        matchMaker.newModel(nullptr); // before the model goes
    }
}

// What the document gives its output buses (mute, bypass, the mono editor's panner) and the
// preview volume outlive a device change: one the engine hears after the build, and one the user
// picks.
TEST_F(MatchMakerEngineTest, ADeviceChangeKeepsWhatTheDocumentGaveTheBuses)
{
    enum Kind { Buses, MonoEditor };
    for (const Kind kind : { Buses, MonoEditor }) {
        SCOPED_TRACE(kind == Buses ? "buses" : "mono editor");
        setDeviceChannels(kind == Buses ? 6 : 8);
        SampleModel sample = kind == Buses ? busModel() : audioEditorModel(soxSource(scratch, "mono.wav", 1));
        LoopModel& model = *sample.model;
        struct Switch {
            std::int32_t bus;
            std::uint32_t parameter; // the model's id, which is the engine's kind too
        };
        const std::vector<Switch> on
            = kind == Buses ? std::vector<Switch> { { 1, 4 }, { 2, 2 } } : std::vector<Switch> {};
        for (const Switch& s : on)
            model.outputBusAtIndex(std::uint32_t(s.bus))->setParameterValue(s.parameter, 1.0f);
        matchMaker.newModel(&model);
        std::vector<std::uint32_t> modes;
        for (std::uint32_t b = 0; b < model.numberOfOutputBusses(); ++b)
            modes.push_back(matchMaker.getOutputBusForRow(std::int32_t(b))->getPannerUIMode());
        if (kind == MonoEditor) {
            ASSERT_EQ(modes[0], MatchMaker::kPannerMono);
        }

        for (const bool heard : { true, false }) {
            SCOPED_TRACE(heard ? "heard after the build" : "picked by the user");
            if (heard)
                ASSERT_TRUE(deliverDeviceNotices());
            else
                matchMaker.setOutputDevice(0); // the system's default output
            for (const Switch& s : on) {
                loop::IEngineOutputBusRef bus = matchMaker.getOutputBusForRow(s.bus);
                EXPECT_TRUE(s.parameter == 4 ? bus->isBypassed()
                                             : bus->getParameter(s.parameter)->getCurrentValue() != 0.0f)
                    << "bus " << s.bus << ", parameter " << s.parameter;
            }
            for (std::uint32_t b = 0; b < model.numberOfOutputBusses(); ++b)
                EXPECT_EQ(fourCC(matchMaker.getOutputBusForRow(std::int32_t(b))->getPannerUIMode()),
                    fourCC(modes[b]))
                    << "bus " << b;
            EXPECT_NEAR(matchMaker.getTrackForRow(-2)->getParameter(0)->getCurrentValue(), 0.5f, 1e-5)
                << "Preview Volume";
        }
        matchMaker.newModel(nullptr); // before the model goes
    }
}

TEST_F(MatchMakerEngineTest, UnbindingHandsTheEngineBackAndRebindingBuildsAFreshOne)
{
    SampleModel sample = previewModel(soxSource(scratch, "loop.wav", 2));
    matchMaker.newModel(sample.model.get());
    loop::IEngineRef first = matchMaker.getEngine();
    loop::IEngineTrackRef track = matchMaker.getTrackForRow(0);
    ASSERT_TRUE(first && track);
    matchMaker.newModel(sample.model.get());
    EXPECT_NE(matchMaker.getEngine().get(), first.get());
    EXPECT_NE(matchMaker.getTrackForRow(0).get(), track.get());
    matchMaker.newModel(nullptr);
    EXPECT_FALSE(matchMaker.getEngine());
    EXPECT_FALSE(matchMaker.getTrackBaseForRow(-1));
}

// The nominal rate of the null device, which takes a new one while it is stopped.
Float64 nullDeviceRate()
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    const AudioObjectPropertyAddress address { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    EXPECT_EQ(AudioObjectGetPropertyData(AudioNullDeviceID(), &address, 0, nullptr, &size, &rate), noErr);
    return rate;
}

void setNullDeviceRate(Float64 rate)
{
    const AudioObjectPropertyAddress address { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    EXPECT_EQ(
        AudioObjectSetPropertyData(AudioNullDeviceID(), &address, 0, nullptr, sizeof rate, &rate), noErr);
}

// The sample-rate-converting cache serves the engine's reading contexts: after every bind it runs
// at the rate the mixer ended at, whatever rate it ran at before.
TEST_F(MatchMakerEngineTest, TheConvertingCacheRunsAtTheEnginesRateAfterEveryBind)
{
    auto source = soxSource(scratch, "loop.wav", 2);
    const Float64 original = nullDeviceRate();
    for (const Float64 rate : { 44100.0, 96000.0, original }) {
        SCOPED_TRACE(rate);
        setNullDeviceRate(rate);
        SampleModel sample = previewModel(source);
        sample.model->setSampleRate(float(rate));
        matchMaker.newModel(sample.model.get());
        ASSERT_TRUE(matchMaker.getEngine());
        EXPECT_EQ(matchMaker.getEngine()->getMixFormatSampleRate(), rate);
        EXPECT_EQ(matchMaker.getEngine()->getEngineSampleRate(), rate);
        EXPECT_EQ(loop::CSRSampleCache::instance()->engineSampleRate(), rate);
        matchMaker.newModel(nullptr);
    }
}

} // namespace
