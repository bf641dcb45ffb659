// The engine builder on a private JACK server at 48,000 Hz with four playback ports: a model of
// another rate leaves the mixer and the tracks at the server's rate and says so once, the engine's
// ports appear once its device runs, meters answer one level per channel, and a main output on
// device channels 3 and 4 plays there only.
#include "MatchMakerSupport.h"
#include "PreviewFileSupport.h"

#include <CAudioSection.h>
#include <CEngine.h>
#include <CSRSampleCache.h>

#include <JackCapture.h>
#include <JackServer.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <WidgetsTestApp.h>

#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace mmtest;

namespace
{

class MatchMakerJackTests : public lwtest::JackCaptureTest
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
    EXPECT_EQ(engine->getEngineSampleRate(), 48000.0) << "the tracks";
    EXPECT_EQ(notices, 1);

    // The section's 44.1 kHz audio reads at the engine's rate through the converting cache.
    loop::CSRSampleCache* cache = loop::CSRSampleCache::instance();
    EXPECT_EQ(cache->engineSampleRate(), 48000.0);
    auto& section = dynamic_cast<loop::CAudioSection&>(*sample.sections[0]->sectionRef());
    section.setMode(loop::CAudioSection::kModeOneShot);
    loop::IFileContextRef context = section.fileContext();
    ASSERT_TRUE(context);
    AudioStreamBasicDescription engineFormat {};
    engineFormat.mSampleRate = 48000.0;
    engineFormat.mFormatID = kAudioFormatLinearPCM;
    engineFormat.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    engineFormat.mChannelsPerFrame = 2;
    engineFormat.mFramesPerPacket = 1;
    engineFormat.mBitsPerChannel = 32;
    engineFormat.mBytesPerFrame = engineFormat.mBytesPerPacket = 8;
    context->setClientFormat(engineFormat);
    const loop::CSampleBlockCache::Statistics before = cache->statistics();
    std::vector<float> frames(2 * 4800);
    EXPECT_EQ(context->readFrames(0, 4800, frames.data(), true), 4800);
    const loop::CSampleBlockCache::Statistics after = cache->statistics();
    EXPECT_GT(after.reads, before.reads) << "read through the converting cache";
    EXPECT_NEAR(double(context->lengthInFrames()), 0.5 * 48000.0, 2.0) << "half a second at 48 kHz";
    EXPECT_GT(*std::max_element(frames.begin(), frames.end()), 0.5f) << "the sine came through";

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

TEST_F(MatchMakerJackTests, AToneOnAnOutputBusOnChannelsThreeAndFourIsHeardThereOnly)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    ZodiZerivazeriz::initializeDefaults();
    ZodiZerivazeriz::setFloat(0.0f, kPreviewVolumeKey);
    ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
    sample = previewModel(soxSource(scratch, "row.wav", 2, 48000));
    sample.model->setSampleRate(48000.0f);
    auto bus = sample.model->outputBusAtIndex(0);
    bus->setBaseChannel(2);
    bus->setNumberOfChannels(2);
    matchMaker.newModel(sample.model.get());
    ASSERT_TRUE(matchMaker.getEngine());

    // The engine's preview track plays through the main output, here on channels 3 and 4.
    const std::string tone = sineFile(scratch, "tone.aif", 4.0, loopInA(8));
    ASSERT_TRUE(matchMaker.setPreview(QUrl::fromLocalFile(QString::fromStdString(tone))));
    matchMaker.startPreviewWithTempo(120.0f, 69, false);
    ASSERT_TRUE(matchMaker.isPreviewing());
    spin(400); // the client's ports exist once its device runs
    const std::vector<double> levels = lwtest::capturedRMSDecibels(4);
    matchMaker.stopPreview();
    matchMaker.setPreview(QUrl());

    // A half-scale sine: 20 log10(0.5 / sqrt 2) = -9 dB RMS.
    EXPECT_LT(levels[1], -80.0) << "channel 1";
    EXPECT_LT(levels[2], -80.0) << "channel 2";
    EXPECT_NEAR(levels[3], -9.0, 1.5) << "channel 3";
    EXPECT_NEAR(levels[4], -9.0, 1.5) << "channel 4";
}

} // namespace
