// The preview track on the null device when the mix outgrows it, and the preview refused while
// an offline bounce pulls the mix by hand.

#include "EngineTrackTables.h"

#include "CAudioSection.h"

#include <gtest/gtest.h>

namespace
{

using enginetest::busOf;
using enginetest::trackOf;
using loop::CAudioSection;
using loop::CEngine;
using loop::CEngineOutputBus;
using loop::CEngineRef;
using loop::CSequencedObjectRef;
using loop::IEngineTrackBaseRef;

CSequencedObjectRef oneShotSection()
{
    rurize::CSharedObjectRef<CAudioSection> section(new CAudioSection());
    section->setMode(CAudioSection::kModeOneShot);
    return CSequencedObjectRef(section.get());
}

UInt32 tracksIn(QZMixer* mixer)
{
    UInt32 count = 0;
    EXPECT_EQ(QZMixerCountTracks(mixer, &count), noErr);
    return count;
}

class CEnginePreviewTrackTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        enginetest::g_failing.clear();
        CEngineOutputBus::freeOutputChannelLayouts(); // the 5.1 default: a six-channel main bus
    }
    void TearDown() override
    {
        enginetest::g_failing.clear();
        CEngineOutputBus::freeOutputChannelLayouts();
    }

    CEngineRef engine { new CEngine() };
};

TEST_F(CEnginePreviewTrackTests, ABusBeyondThePreviewTracksChannelsReplacesItWithAWiderOne)
{
    const CSequencedObjectRef first = oneShotSection(), second = oneShotSection();
    IEngineTrackBaseRef narrow = engine->getPreviewTrack(first);
    ASSERT_TRUE(narrow);
    ASSERT_EQ(narrow->getNumChannels(), 6u);
    // The session's own buses: the main one the preview track plays on, then a 7.1 bus over it.
    ASSERT_EQ(engine->newOutputBus(6), engine->getMainOutputBus());
    QZMixer* main = busOf(engine->getMainOutputBus()).getSubMixer();
    const UInt32 tracksBefore = tracksIn(main);
    IEngineTrackBaseRef surround = engine->newOutputBus(8);
    ASSERT_EQ(busOf(surround).getFirstOutputChannel() + surround->getNumChannels(), 8u);
    ASSERT_EQ(engine->getPreviewTrackIfMade(), narrow) << "a new bus alone keeps the preview track";

    enginetest::g_creations.clear();
    IEngineTrackBaseRef wide = engine->getPreviewTrack(second);
    ASSERT_TRUE(wide);
    EXPECT_NE(wide, narrow);
    EXPECT_EQ(engine->getPreviewTrackIfMade(), wide);
    ASSERT_EQ(enginetest::g_creations.size(), 1u);
    EXPECT_EQ(enginetest::g_creations[0].channels, 8u);
    EXPECT_EQ(wide->getNumChannels(), 8u);
    EXPECT_TRUE(trackOf(wide).isPreviewTrack());
    EXPECT_TRUE(trackOf(wide).findFeederForSection(second));
    EXPECT_FALSE(trackOf(wide).findFeederForSection(first)) << "the new track starts with the asked section";
    EXPECT_TRUE(engine->getTracks().empty());

    // The old track left the mixer and the engine: only the test still holds it.
    EXPECT_FALSE(trackOf(narrow).getQZTrack());
    EXPECT_EQ(narrow->getRefCount(), 1);
    EXPECT_EQ(tracksIn(main), tracksBefore);

    // Asked again at the same width, the wider track is kept and linked to the preview solo.
    enginetest::g_creations.clear();
    EXPECT_EQ(engine->getPreviewTrack({}), wide);
    EXPECT_TRUE(enginetest::g_creations.empty());
    EXPECT_EQ(wide->getPannerUIMode(), std::uint32_t('6chn'));
    EXPECT_TRUE(busOf(engine->getMainOutputBus()).isPreviewMuteLinked());
}

TEST_F(CEnginePreviewTrackTests, ThePreviewWillNotStartDuringAnOfflineBounce)
{
    IEngineTrackBaseRef preview = engine->getPreviewTrack(oneShotSection());
    ASSERT_TRUE(preview);
    engine->setTempo(120.0f);
    engine->setBounceRange(0.0, 2048.5 / 22050.0);
    engine->setOfflineBounce(true, 0, true, true);
    ASSERT_TRUE(engine->isPullingManually());
    const float tempo = trackOf(preview).getTempoState()->tempo;
    try {
        engine->startPreviewPlay(90.0f);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "CEngine::startPreviewPlay: we're playing manually!");
    }
    EXPECT_FALSE(engine->isPreviewPlaying());
    EXPECT_FALSE(enginetest::transportPlays(*engine));
    EXPECT_EQ(trackOf(preview).getTempoState()->tempo, tempo);
    // The bounce goes on as if nothing was asked.
    double position = 0;
    EXPECT_TRUE(engine->manualPullABuffer(0, &position, nullptr));
    EXPECT_EQ(position, 1024.0);
    engine->setOfflineBounce(false, 0, true, true);
    EXPECT_FALSE(engine->isPullingManually());
}

} // namespace
