// The generic pull over an engine whose output is a real pulled output unit: each engine's mix
// is a ramp that tells the engine, the channel and the frame, so a block shows where it came from.

#include "FixedDelegate.h"
#include "PreviewModelSupport.h"

#include <AllocationCounter.h>
#include <AudioUnit/PulledOutputUnit.h>
#include <CDiskCache.h>
#include <CEngine.h>
#include <CReWire.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <GenericPull.h>
#include <MiddleManProtocol.h>

#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
        AudioUnitSetProperty(
            m_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &six, sizeof six);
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
        m_log.add(
            subtype == kAudioUnitSubType_PulledOutput ? "engine.output pulled" : "engine.output hardware");
    }

private:
    static OSStatus mix(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32,
        UInt32 frames, AudioBufferList* data)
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

    std::shared_ptr<mmtest::FixedDelegate> delegate = std::make_shared<mmtest::FixedDelegate>();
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
// beat at 120 beats per minute, the loop on), on the null device. Blocks are taken as a client
// takes them offline: the caches serve their requests before each block and the test runs a tick
// every 0.05 s of audio.
class GenericPullEngineTests : public ::testing::Test
{
protected:
    static constexpr long kBlock = 512;

    void SetUp() override
    {
        setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
        CReWireIPCServer::setMemoryName("/tmp/ReWireMemory pull-engine-test " + std::to_string(getpid()));
        playback = std::make_unique<PreviewModelPlayback>(scratch, true);
        delegate->config = playback->configuration;
        delegate->mm = playback->middleMan;
        InstallMiddleManProtocol(delegate);
        rate = double(playback->model->sampleRate());
        ASSERT_GT(rate, 0.0);
    }
    void TearDown() override
    {
        InstallMiddleManProtocol(nullptr);
        delegate->config.reset();
        delegate->mm.reset();
        playback.reset();
    }

    static void serviceCaches()
    {
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
    }
    // A tick for every 0.05 s of audio rendered.
    void advanceTicks(std::size_t frames)
    {
        sinceTick += double(frames) / rate;
        if (sinceTick >= 0.05) {
            sinceTick -= 0.05;
            playback->middleMan->thread()->threadRunOnce();
        }
    }
    // Pulls at least `seconds` of the open run, both channels.
    std::array<std::vector<float>, 2> pullSeconds(GenericPull& pull, double seconds)
    {
        std::array<std::vector<float>, 2> heard;
        while (double(heard[0].size()) < seconds * rate) {
            serviceCaches();
            pull.pullThisManySamples(kBlock);
            for (int c = 0; c < 2; ++c) {
                const float* buffer = pull.getBufferForChannelIndex(c);
                heard[c].insert(heard[c].end(), buffer, buffer + kBlock);
            }
            advanceTicks(kBlock);
        }
        return heard;
    }
    // Only the pulled output unit answers the render entry point.
    bool engineIsPulled() const
    {
        PulledOutputRenderEntry entry {};
        UInt32 size = sizeof entry;
        return AudioUnitGetProperty(playback->configuration->getEngine()->getOutputUnit(),
                   kPulledOutputProperty_RenderEntry, kAudioUnitScope_Global, 0, &entry, &size)
            == noErr;
    }

    lwtest::ScratchDir scratch;
    std::unique_ptr<PreviewModelPlayback> playback;
    std::shared_ptr<mmtest::FixedDelegate> delegate = std::make_shared<mmtest::FixedDelegate>();
    double rate = 0.0;
    double sinceTick = 0.0;
};

// The clicks land half a second apart at the model's rate, and stop hands the engine back to the
// hardware output.
TEST_F(GenericPullEngineTests, PulledBlocksOfARealModelSoundItsClicksOnTheBeat)
{
    ASSERT_FALSE(engineIsPulled());
    GenericPull pull;
    pull.startAtRate(long(rate), 2, kBlock);
    ASSERT_TRUE(CReWire::sharedInstance().isActive());
    EXPECT_TRUE(engineIsPulled());
    // The engine renders at the model's rate, whatever the hardware ran at.
    ASSERT_EQ(playback->configuration->getSystemSampleRate(), rate);
    playback->configuration->pauseTransport();
    ASSERT_TRUE(playback->configuration->playingTimeline());

    const std::vector<float> heard = pullSeconds(pull, 4.0)[0];
    const std::vector<std::size_t> onsets = clickOnsets(heard, 0.05f, std::size_t(0.1 * rate));
    ASSERT_GE(onsets.size(), 7u) << "a click every half second, across a wrap of the loop";
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(double(onsets[i] - onsets[i - 1]), 0.5 * rate, 1.0)
            << "click " << i << " at " << onsets[i];

    playback->configuration->pauseTransport();
    pull.stop();
    EXPECT_FALSE(CReWire::sharedInstance().isActive());
    EXPECT_FALSE(engineIsPulled());
}

// The first 10 s pulled block by block equal, bit for bit, the engine's own manual pull of the
// same range, prerolled and ticked as an export does it.
TEST_F(GenericPullEngineTests, PulledBlocksEqualTheEnginesManualPullBitForBit)
{
    std::array<std::vector<float>, 2> pulled;
    {
        GenericPull pull;
        pull.startAtRate(long(rate), 2, kBlock);
        playback->configuration->pauseTransport();
        pulled = pullSeconds(pull, 10.0);
        playback->configuration->pauseTransport();
        pull.stop();
    }

    auto* engine = dynamic_cast<loop::CEngine*>(playback->configuration->getEngine().get());
    ASSERT_NE(engine, nullptr);
    MiddleMan& middleMan = *playback->middleMan;
    LoopModel* model = playback->model.get();
    playback->configuration->sendTempoChangeList();
    engine->setExportSampleRate(rate);
    engine->setBounceRange(0.0, model->secondsToBeats(10.0, 0.0));
    engine->setOfflineBounce(true, 0, false, true);
    middleMan.postNonRealTime(true, model);
    middleMan.prerollSequencer(model, 0.0);
    middleMan.postSequencerStart();
    while (middleMan.thread()->sequencer()->prerolling()) { }
    middleMan.thread()->threadRunOnce();
    sinceTick = 0.0;
    std::array<std::vector<float>, 2> manual;
    std::array<std::vector<float>, 2> block { std::vector<float>(1024), std::vector<float>(1024) };
    std::vector<std::byte> listBytes(AudioBufferListByteSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    double position = 0.0;
    for (bool more = true; more;) {
        serviceCaches();
        list->mNumberBuffers = 2;
        for (int c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer { 1, UInt32(block[c].size() * sizeof(float)), block[c].data() };
        const double before = position;
        more = engine->manualPullABuffer(0, &position, list);
        const auto rendered = std::min(block[0].size(), std::size_t(position - before));
        for (int c = 0; c < 2; ++c)
            manual[c].insert(manual[c].end(), block[c].begin(), block[c].begin() + long(rendered));
        advanceTicks(rendered);
    }
    middleMan.postSequencerStop();
    middleMan.thread()->threadRunOnce();
    middleMan.postNonRealTime(false, model);
    engine->setOfflineBounce(false, 0, false, true);

    const auto frames = std::size_t(10.0 * rate);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(manual[c].size(), frames);
        ASSERT_GE(pulled[c].size(), frames);
        EXPECT_GT(*std::max_element(manual[c].begin(), manual[c].end()), 0.5f)
            << "the clicks are in the range";
        const auto differ = std::mismatch(manual[c].begin(), manual[c].end(), pulled[c].begin());
        EXPECT_EQ(differ.first, manual[c].end())
            << "first difference at frame " << (differ.first - manual[c].begin());
    }
}

// Binding another model during a pull run builds a new engine: the pulls go on rendering the new
// engine's mix (a steady tone in place of the clicks) and never reach the deleted one.
TEST_F(GenericPullEngineTests, RebindingAModelDuringAPullRunRendersTheNewEnginesMix)
{
    // The share of samples above a tenth: about 1 % for the clicks, most for a steady tone.
    const auto loudShare = [](const std::vector<float>& samples) {
        const auto loud
            = std::count_if(samples.begin(), samples.end(), [](float x) { return std::fabs(x) > 0.1f; });
        return double(loud) / double(samples.size());
    };
    GenericPull pull;
    pull.startAtRate(long(rate), 2, kBlock);
    playback->configuration->pauseTransport();
    EXPECT_LT(loudShare(pullSeconds(pull, 1.0)[0]), 0.05) << "the clicks";

    const std::string tonePath = (scratch.path() / "tone.wav").string();
    lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + tonePath + "' synth 2 sine 440 vol 0.8 2>&1");
    auto tone = std::make_shared<MTModel>();
    tone->createRowWithName(QStringLiteral("Tone"), 0);
    tone->createPattern(QStringLiteral("Main"), 0);
    tone->setTempo(120.0f);
    tone->updateTempoMap();
    tone->setKey(12);
    tone->setLoopTransport(true);
    auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(tonePath), 0, false, false, false, false));
    auto section = std::make_shared<AudioSection>(source, 0.0, 4.0);
    section->setMode(loop::CAudioSection::kModeLoop);
    tone->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
    playback->configuration->setCurrentModel(tone.get());
    playback->configuration->newAudioSection(section.get(), 0);
    playback->configuration->setPannerUIMode(MatchMaker::kPannerStereo, 0);
    EXPECT_TRUE(CReWire::sharedInstance().isActive());
    EXPECT_TRUE(engineIsPulled());
    // The publisher's connect starts the transport from the main loop.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    if (!playback->configuration->playingTimeline())
        playback->configuration->pauseTransport();

    EXPECT_GT(loudShare(pullSeconds(pull, 1.0)[0]), 0.5) << "the new engine's tone";
    playback->configuration->pauseTransport();
    pull.stop();
    playback->configuration->setCurrentModel(nullptr);
}
