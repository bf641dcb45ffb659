// The generic pull over an engine whose output is a real pulled output unit: each engine's mix
// is a ramp that tells the engine, the channel and the frame, so a block shows where it came from.

#include "PreviewModelSupport.h"

#include <AllocationCounter.h>
#include <CDiskCache.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <CReWire.h>
#include <GenericPull.h>
#include <MiddleManProtocol.h>
#include <PulledOutputUnit.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace mmtest;
using Calls = std::vector<std::string>;

namespace
{

float mixSample(int engineId, UInt32 channel, double frame)
{
    return float(engineId * 1000000 + int(channel) * 100000 + frame);
}

class PulledEngine : public FakeEngine
{
public:
    PulledEngine(CallLog& log, int id)
        : FakeEngine(log)
        , m_log(log)
        , m_id(id)
    {
        ComponentDescription d { kAudioUnitType_Output, kAudioUnitSubType_PulledOutput,
            kAudioUnitManufacturer_System, 0, 0 };
        OpenAComponent(FindNextComponent(nullptr, &d), &m_unit);
        const AudioStreamBasicDescription six { 44100, kAudioFormatLinearPCM,
            kAudioFormatFlagsAudioUnitCanonical, 4, 1, 4, 6, 32, 0 };
        AudioUnitSetProperty(m_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &six, sizeof six);
        AURenderCallbackStruct cb { &PulledEngine::mix, this };
        AudioUnitSetProperty(
            m_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
        const UInt32 maxFrames = 512;
        AudioUnitSetProperty(m_unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
            &maxFrames, sizeof maxFrames);
        AudioUnitInitialize(m_unit);
    }
    ~PulledEngine() override
    {
        AudioUnitUninitialize(m_unit);
        CloseComponent(m_unit);
    }
    AudioUnit getOutputUnit() override { return m_unit; }
    void setOutputDevice(std::uint32_t, std::uint32_t subtype) override
    {
        m_log.add(subtype == kAudioUnitSubType_PulledOutput ? "engine.output pulled" : "engine.output hardware");
    }

private:
    static OSStatus mix(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
        AudioBufferList* data)
    {
        const int id = static_cast<PulledEngine*>(self)->m_id;
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                static_cast<Float32*>(data->mBuffers[c].mData)[i] = mixSample(id, c, ts->mSampleTime + i);
        return noErr;
    }
    CallLog& m_log;
    int m_id;
    AudioUnit m_unit = nullptr;
};

class Delegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return false; }
    std::shared_ptr<Configuration> configuration() override { return config; }
    std::shared_ptr<MiddleMan> middleMan() override { return mm; }
    std::shared_ptr<Configuration> config;
    std::shared_ptr<MiddleMan> mm;
};

} // namespace

class GenericPullTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        CReWireIPCServer::setMemoryName("/tmp/ReWireMemory pull-test " + std::to_string(getpid()));
        CReWire::sharedInstance().reopen();
        delegate->config = configuration;
        delegate->mm = middleMan;
        InstallMiddleManProtocol(delegate);
        bindEngine(1);
        log.clear();
    }
    void TearDown() override
    {
        pull.reset();
        InstallMiddleManProtocol(nullptr);
        // The fixture lets go of the configuration and middleman before the model they point to.
        delegate->config.reset();
        delegate->mm.reset();
        FrameworkTest::TearDown();
    }
    void bindEngine(int id)
    {
        configuration->matchMaker()->setEngine(loop::IEngineRef(new PulledEngine(log, id)));
        engine = nullptr; // the fixture's fake is gone
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<GenericPull> pull = std::make_shared<GenericPull>();
};

TEST_F(GenericPullTests, StartingWithoutABoundModelLeavesTheHardwareOutput)
{
    configuration->setCurrentModel(nullptr);
    log.clear();
    pull->startAtRate(44100, 2, 512);
    EXPECT_FALSE(CReWire::sharedInstance().isActive());
    EXPECT_TRUE(log.starting("engine.output").empty());
    EXPECT_EQ(pull->getBufferForChannelIndex(0), nullptr);
    pull->pullThisManySamples(512);
}

// Blocks follow one another through the mix, in the run's own buffers, without allocating. A
// second start keeps the first run, a channel outside it has no buffer, an oversized pull renders
// the maximum, and after stop the engine is back on the hardware with the buffers still readable.
TEST_F(GenericPullTests, APullRunRendersTheMixBlockByBlockIntoItsBuffers)
{
    pull->startAtRate(44100, 2, 512);
    EXPECT_TRUE(CReWire::sharedInstance().isActive());
    EXPECT_EQ(log.starting("engine.output"), Calls { "engine.output pulled" });
    float* left = pull->getBufferForChannelIndex(0);
    float* right = pull->getBufferForChannelIndex(1);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    pull->startAtRate(48000, 4, 1024);
    EXPECT_EQ(pull->getBufferForChannelIndex(0), left);
    for (long outside : { -1L, 2L, 4L })
        EXPECT_EQ(pull->getBufferForChannelIndex(outside), nullptr) << outside;

    for (int block = 0; block < 3; ++block) {
        lwtest::AllocationScope allocations;
        pull->pullThisManySamples(512);
        ASSERT_EQ(allocations.count(), 0u) << "block " << block;
        EXPECT_EQ(left[0], mixSample(1, 0, block * 512.0));
        EXPECT_EQ(right[511], mixSample(1, 1, block * 512.0 + 511));
    }
    pull->pullThisManySamples(4096); // renders 512 frames, no further
    EXPECT_EQ(left[511], mixSample(1, 0, 3 * 512.0 + 511));
    pull->pullThisManySamples(1);
    EXPECT_EQ(left[0], mixSample(1, 0, 4 * 512.0));

    log.clear();
    pull->stop();
    EXPECT_FALSE(CReWire::sharedInstance().isActive());
    EXPECT_EQ(log.starting("engine.output"), Calls { "engine.output hardware" });
    EXPECT_EQ(pull->getBufferForChannelIndex(0), left);
    EXPECT_EQ(left[0], mixSample(1, 0, 4 * 512.0));
}

// A model bound during a pull run builds a new engine; the run goes on with the new engine's mix
// and never touches the old one's unit, which is gone.
TEST_F(GenericPullTests, RebindingDuringAPullRunRendersTheNewEnginesMix)
{
    pull->startAtRate(44100, 2, 512);
    pull->pullThisManySamples(512);
    float* left = pull->getBufferForChannelIndex(0);
    ASSERT_EQ(left[0], mixSample(1, 0, 0));

    // As binding a model does: the publisher lets go of the old engine before it goes.
    CReWire::sharedInstance().disconnect();
    bindEngine(2);
    pull->pullThisManySamples(512); // between the two: nothing to render into
    CReWire::sharedInstance().connect();
    pull->pullThisManySamples(512);
    EXPECT_EQ(left[0], mixSample(2, 0, 0));
    EXPECT_EQ(left[511], mixSample(2, 0, 511));
    pull->stop();
}

// The generic pull over the real engine and the tagging program's preview model (a click on every
// beat at 120 beats per minute): block by block, with the caches serving their requests before
// each block and a tick every 0.05 s of pulled audio, the clicks land half a second apart, and
// the device the engine goes back to at stop is the hardware one.
TEST(GenericPullEngineTests, PulledBlocksOfARealModelSoundItsClicksOnTheBeat)
{
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    CReWireIPCServer::setMemoryName("/tmp/ReWireMemory pull-engine-test " + std::to_string(getpid()));
    lwtest::ScratchDir scratch;
    PreviewModelPlayback playback(scratch, true);
    const auto delegate = std::make_shared<Delegate>();
    delegate->config = playback.configuration;
    delegate->mm = playback.middleMan;
    InstallMiddleManProtocol(delegate);
    const double rate = double(playback.model->sampleRate());
    ASSERT_GT(rate, 0.0);
    // Only the pulled output unit answers the render entry point.
    const auto engineIsPulled = [&] {
        PulledOutputRenderEntry entry {};
        UInt32 size = sizeof entry;
        return AudioUnitGetProperty(playback.configuration->getEngine()->getOutputUnit(),
                   kPulledOutputProperty_RenderEntry, kAudioUnitScope_Global, 0, &entry, &size)
            == noErr;
    };
    ASSERT_FALSE(engineIsPulled());

    constexpr long kBlock = 512;
    auto pull = std::make_shared<GenericPull>();
    pull->startAtRate(long(rate), 2, kBlock);
    ASSERT_TRUE(CReWire::sharedInstance().isActive());
    EXPECT_TRUE(engineIsPulled());
    // The engine renders at the model's rate, whatever the hardware ran at.
    ASSERT_EQ(playback.configuration->getSystemSampleRate(), rate);
    playback.configuration->pauseTransport();
    ASSERT_TRUE(playback.configuration->playingTimeline());

    std::vector<float> heard;
    const float* left = pull->getBufferForChannelIndex(0);
    ASSERT_NE(left, nullptr);
    double sinceTick = 0.0;
    for (long n = 0; n < long(4.0 * rate) / kBlock; ++n) {
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
        pull->pullThisManySamples(kBlock);
        heard.insert(heard.end(), left, left + kBlock);
        sinceTick += kBlock / rate;
        if (sinceTick >= 0.05) {
            sinceTick -= 0.05;
            playback.middleMan->thread()->threadRunOnce();
        }
    }
    const std::vector<std::size_t> onsets = clickOnsets(heard, 0.05f, std::size_t(0.1 * rate));
    ASSERT_GE(onsets.size(), 7u) << "a click every half second, across a wrap of the loop";
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(double(onsets[i] - onsets[i - 1]), 0.5 * rate, 1.0) << "click " << i << " at " << onsets[i];

    playback.configuration->pauseTransport();
    pull->stop();
    EXPECT_FALSE(CReWire::sharedInstance().isActive());
    EXPECT_FALSE(engineIsPulled());
    pull.reset();
    InstallMiddleManProtocol(nullptr);
}
