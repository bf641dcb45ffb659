// A send into a send bus on another pair of a four-channel mix, rendered offline and measured by
// sox: the send's level and the track's fader reach the send bus's channels as a user sets them.

#include "EngineTestSupport.h"
#include "OfflineMixRender.h"

#include "CEngineOutputBus.h"
#include "CEngineTrack.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace
{

using loop::IEngineTrackBaseRef;

class SendBusOutsideTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void TearDown() override
    {
        track.reset();
        sendBus.reset();
        first.reset();
        second.reset();
        engine.reset();
        loop::CEngineOutputBus::freeOutputChannelLayouts();
    }
    IEngineTrackBaseRef pairAt(std::uint32_t channel)
    {
        return IEngineTrackBaseRef(new loop::CEngineOutputBus(
            engine.get(), channel, 2, engine->getQZOutputBusFor(channel, 2, false)));
    }
    // sox's RMS level in dB of channels 2 and 3 of a four-channel render, past its first quarter
    // second, where a level just changed is still gliding to its new value.
    double sendBusLevel(const std::vector<Float32>& mix)
    {
        const std::string raw = (scratch.path() / "send-bus.f32").string();
        {
            std::ofstream out(raw, std::ios::binary);
            for (std::size_t i = 4 * 11025; i + 3 < mix.size(); i += 4)
                out.write(reinterpret_cast<const char*>(&mix[i + 2]), 2 * sizeof(Float32));
        }
        const std::string stats
            = lwtest::commandOutput("sox -t f32 -r 44100 -c 2 '" + raw + "' -n stats 2>&1");
        std::smatch m;
        if (!std::regex_search(stats, m, std::regex(R"(RMS lev dB\s+(\S+))"))) {
            ADD_FAILURE() << stats;
            return 0.0;
        }
        return std::stod(m[1]);
    }

    lwtest::ScratchDir scratch;
    loop::CEngineRef engine { new loop::CEngine() };
    IEngineTrackBaseRef first, second, track, sendBus;
};

TEST_F(SendBusOutsideTests, SendLevelAndFaderReachTheSendBusChannels)
{
    engine->setMixChannelCount(4);
    first = pairAt(0);
    second = pairAt(2);
    track = engine->newTrack({}, 2, first);
    sendBus = engine->newSendBus(2, second);
    // As the playback framework does for every send bus it builds.
    sendBus->setPannerUIMode('2chn');
    auto& strip = dynamic_cast<loop::CEngineTrack&>(*track);
    enginetest::SampleSupplier samples;
    const std::vector<Float32> sine = lwtest::samplesOf<Float32>(
        lwtest::commandOutput("sox -n -r 44100 -c 1 -t f32 - synth 1 sine 441 vol 0.5 2>/dev/null"));
    ASSERT_EQ(sine.size(), 44100u);
    samples.channels = { sine, sine };
    samples.installOn(strip, engine->getEngineSampleRate());
    const loop::IEngineSendRef send = strip.newSendAtChainEnd(sendBus);

    constexpr float kPostFader = 1.0f, kPreFader = 0.0f;
    auto levelWith = [&](float sendDb, float faderDb, float mode) {
        send->getParameter(0)->setCurrentValue(sendDb);
        send->getParameter(4)->setCurrentValue(mode);
        track->getParameter(0)->setCurrentValue(faderDb);
        return sendBusLevel(enginetest::renderOffline(*engine, 44100, 4));
    };
    const double reference = levelWith(0.0f, 0.0f, kPostFader);
    ASSERT_GT(reference, -20.0) << "the send reaches the send bus";
    struct Case {
        const char* what;
        float sendDb, faderDb, mode;
        double drop;
    } const cases[] = {
        { "send at -6 dB", -6.0f, 0.0f, kPostFader, 6.02 },
        { "fader at -20 dB, post-fader", 0.0f, -20.0f, kPostFader, 20.0 },
        { "fader at -20 dB, pre-fader", 0.0f, -20.0f, kPreFader, 0.0 },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(reference - levelWith(c.sendDb, c.faderDb, c.mode), c.drop, 0.05) << c.what;
    strip.deleteSend(send);
}

} // namespace
