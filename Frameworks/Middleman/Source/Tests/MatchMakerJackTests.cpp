// The engine builder on a private JACK server at 48,000 Hz with four playback ports: a model of
// another rate leaves the mixer and the tracks at the server's rate and says so once, the engine's
// ports appear once its device runs, and meters answer one level per channel.
#include "MatchMakerSupport.h"

#include <CEngine.h>

#include <JackServer.h>

#include <WidgetsTestApp.h>

#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

using namespace mmtest;

namespace
{

class MatchMakerJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 512, 4); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
    void TearDown() override { matchMaker.newModel(nullptr); }

    void spin(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    lwtest::ScratchDir scratch;
    MatchMaker matchMaker;
    SampleModel sample; // outlives its binding
};

TEST_F(MatchMakerJackTests, AModelOfAnotherRateRunsAtTheServersRateAndSaysSoOnce)
{
    sample = previewModel(soxSource(scratch, "loop.wav", 2, 44100));
    sample.model->setSampleRate(44100.0f);
    int notices = 0;
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kSampleRateUnsupportedNotification,
        sample.model.get(), [&](const Foundation::Notification&) { ++notices; });
    matchMaker.newModel(sample.model.get());
    spin(300);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    loop::IEngineRef engine = matchMaker.getEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->getMixFormatSampleRate(), 48000.0);
    EXPECT_EQ(engine->getEngineSampleRate(), 48000.0) << "the tracks and the converting cache";
    EXPECT_EQ(notices, 1);

    // The engine's client joins the server once its device runs.
    engine->start();
    spin(300);
    const std::string ports
        = lwtest::commandOutput("JACK_DEFAULT_SERVER='" + s_server->name() + "' jack_lsp 2>&1");
    engine->stop();
    EXPECT_NE(ports.find("Loopwright:out_1"), std::string::npos) << ports;
}

TEST_F(MatchMakerJackTests, MetersAnswerOneLevelPerChannelAndSilenceWhileOff)
{
    sample = previewModel(soxSource(scratch, "loop.wav", 2, 48000));
    sample.model->setSampleRate(48000.0f);
    matchMaker.newModel(sample.model.get());
    loop::IEngineTrackRef track = matchMaker.getTrackForRow(0);
    ASSERT_TRUE(track);
    matchMaker.getEngine()->start();
    spin(300);
    const std::vector<float> levels = matchMaker.getMetersForRow(0);
    matchMaker.getEngine()->stop();
    EXPECT_EQ(levels.size(), std::size_t(track->getNumChannels()));
    matchMaker.setEnableMeter(false, 0);
    EXPECT_EQ(matchMaker.getMetersForRow(0), std::vector<float>(track->getNumChannels(), -96.0f));
    EXPECT_TRUE(matchMaker.getMetersForRow(7).empty()) << "a row without an engine object";
}

} // namespace
