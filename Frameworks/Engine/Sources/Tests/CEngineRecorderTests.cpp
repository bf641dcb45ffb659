// Recorders on engine tracks: what the client callback receives over an offline render, the
// recorder's panner and the strip's panner mode around it, its parameter lookups, and a teardown
// that finishes when the mix engine refuses a step.

#include "EngineTestSupport.h"
#include "OfflineMixRender.h"

#include "CEngineOutputBus.h"
#include "CEngineRecorder.h"
#include "CEngineTrack.h"
#include "CException.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Set by a test: the module the mix engine refuses to take out of its chain.
static QZModule* refusedRemoval = nullptr;
// Holds the modules whose removal was passed on to the mix engine, in call order. A refused module
// is missing from it, so a test can tell which removals went through.
static std::vector<QZModule*> removedModules;

extern "C" OSStatus __real_QZModuleChainRemoveModule(QZModuleChain* chain, QZModule* module);
// The linker's wrap option sends calls to QZModuleChainRemoveModule here, and the __real_ name
// reaches the mix engine's own function. Both names must keep this exact spelling, or the link
// fails or the hook is bypassed.
extern "C" OSStatus __wrap_QZModuleChainRemoveModule(QZModuleChain* chain, QZModule* module)
{
    // refusedRemoval is null by default, so without the first test a call with a null module would
    // match it and be refused.
    if (module && module == refusedRemoval)
        return -50;
    // Noted before the call is forwarded, so a removal that the mix engine itself then rejects is
    // listed too.
    removedModules.push_back(module);
    return __real_QZModuleChainRemoveModule(chain, module);
}

namespace
{

using loop::CEngine;
using loop::CEngineRecorder;
using loop::CEngineTrack;
using loop::IEngineRecorderRef;
using loop::IEngineTrackBaseRef;

// Everything the callback was handed, in order.
struct Captured {
    std::vector<Byte> bytes;
    // A static member fits the plain function pointer the recorder takes. refcon must be the
    // address of a Captured that outlives the recording.
    static OSStatus receive(void* refcon, const void* data, UInt32 byteCount)
    {
        auto& self = *static_cast<Captured*>(refcon);
        const auto* first = static_cast<const Byte*>(data);
        // Copies the data and appends it, so the result does not depend on how the render is cut
        // into slices: two calls of 512 bytes leave the same 1024 bytes as one call.
        self.bytes.insert(self.bytes.end(), first, first + byteCount);
        return noErr;
    }
};

// Lists the inserts after the track's fader in chain order. It checks with EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::vector<QZModule*> postLevelModules(QZTrack* track)
{
    QZModuleChain* chain = nullptr;
    EXPECT_EQ(QZTrackGetPostLevelInserts(track, &chain), 0);
    UInt32 count = 0;
    QZModuleChainCountModules(chain, &count);
    std::vector<QZModule*> modules(count);
    for (UInt32 i = 0; i < count; ++i)
        QZModuleChainGetIndexedModule(chain, i, &modules[i]);
    return modules;
}

// Runs the call and returns the text of the CException it throws, or an empty string if it throws
// nothing. Comparing the result with the expected text therefore fails when the refusal does not
// happen. Exceptions of other types pass through to gtest.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const rurize::CException& error) {
        return error.getMessage();
    }
    return {};
}

class CEngineRecorderTests : public testing::Test
{
protected:
    // The engine is a fixture member, built before SetUp runs, so the device has to be chosen
    // here, ahead of the first fixture object.
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        // Both hooks are globals that outlive a test. The engine already exists at this point, so
        // removals made while building it are dropped from the list as well.
        refusedRemoval = nullptr;
        removedModules.clear();
    }
    void TearDown() override
    {
        // Cleared before the track is deleted, because a test that stopped at a failed ASSERT may
        // have left a refusal set, and it would then hit the cleanup.
        refusedRemoval = nullptr;
        if (track)
            engine->deleteTrack(track);
        // References go from the user to the used: the track before its bus, and the bus before
        // the engine whose raw pointer it was given. The shared channel layouts are freed last,
        // when the engine reference is gone.
        track.reset();
        bus.reset();
        engine.reset();
        loop::CEngineOutputBus::freeOutputChannelLayouts();
    }
    // A track of channels channels alone on a bus as wide, on a mix as wide.
    CEngineTrack& newTrack(UInt32 channels)
    {
        // The mix is widened first, so that the range created next, channels 0 up to channels,
        // fits in it.
        engine->setMixChannelCount(channels);
        QZOutputBus* range = nullptr;
        EXPECT_EQ(QZMixerCreateOutputBus(engine->getMixer(), 0, channels, &range), 0);
        // The bus gets a raw engine pointer, which does not keep the engine alive; whoever drops
        // the engine must drop this bus first.
        bus = IEngineTrackBaseRef(new loop::CEngineOutputBus(engine.get(), 0, channels, range));
        track = engine->newTrack({}, channels, bus);
        // The returned reference borrows the object held by the track member and is valid until
        // that track is deleted or replaced. The cast throws std::bad_cast if the engine made
        // another type.
        return dynamic_cast<CEngineTrack&>(*track);
    }

    loop::CEngineRef engine { new CEngine() };
    IEngineTrackBaseRef bus;
    IEngineTrackBaseRef track;
};

// Four channels have no panner: the callback gets the track's own samples, exactly the frames
// between the start and the stop, converted into the 16-bit format it asked for.
TEST_F(CEngineRecorderTests, CallbackReceivesExactlyTheScheduledFramesInItsFormat)
{
    CEngineTrack& strip = newTrack(4);
    const Float64 rate = engine->getEngineSampleRate();
    enginetest::SampleSupplier samples;
    for (UInt32 c = 0; c < 4; ++c) {
        std::vector<Float32> channel(32768);
        // Frame 10 of channel 2 gets (70 + 2000) / 32768. Neighbouring frames differ by 7 steps
        // and neighbouring channels by 1000, except where the ramp wraps at 30000, so a slip of
        // one frame or a swapped channel exceeds the tolerance of 1 used below. Values stay below
        // 1.0 and cannot clip.
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = Float32((i * 7 + c * 1000) % 30000) / 32768.0f;
        samples.channels.push_back(channel);
    }
    samples.installOn(strip, rate);

    // Interleaved 16-bit integers: 4 channels of 2 bytes make the 8 bytes per frame, and for
    // linear PCM a packet is one frame. The byte arithmetic further down relies on these numbers.
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = format.mBytesPerFrame = 8;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 4;
    format.mBitsPerChannel = 16;
    Captured captured;
    IEngineRecorderRef recorder = strip.getRecorder(&Captured::receive, &captured, &format);
    ASSERT_TRUE(recorder);
    // Asking again, even with null arguments, returns the existing recorder and does not replace
    // its callback; the capture below still depends on the first one.
    EXPECT_EQ(strip.getRecorder(nullptr, nullptr, nullptr), recorder) << "one recorder per strip";
    ASSERT_FALSE(engine->isPlaying());
    // Converted while stopped too.
    recorder->setStartTime(0.5);
    recorder->setStopTime(1.25);
    // The expected bounds come from the engine's own beat conversion, so the test holds whatever
    // the tempo is.
    const auto startFrame = std::size_t(engine->beatsToFrames(0.5));
    const auto stopFrame = std::size_t(engine->beatsToFrames(1.25));
    // A start after frame 0 and a stop inside the 32768 rendered frames leave sound on both sides
    // of the range, so a recorder that ignored either time would deliver too many bytes.
    ASSERT_GT(startFrame, 0u);
    ASSERT_LT(stopFrame, 32768u);

    enginetest::renderOffline(*engine, 32768, 4);
    // Has to be an ASSERT, since the loop below indexes the bytes by frame and would read past the
    // end of a short capture.
    ASSERT_EQ(captured.bytes.size(), (stopFrame - startFrame) * 8);
    std::size_t wrong = 0;
    for (std::size_t frame = startFrame; frame < stopFrame; ++frame)
        for (UInt32 c = 0; c < 4; ++c) {
            SInt16 got = 0;
            // Byte offset of one sample: for the second recorded frame and channel 2 it is (1 * 4
            // + 2) * 2 = 12. The copy avoids reading an SInt16 through a Byte pointer.
            std::memcpy(&got, &captured.bytes[((frame - startFrame) * 4 + c) * 2], 2);
            const int wanted = int(samples.channels[c][frame] * 32768.0f);
            // One step of difference is allowed for rounding in the conversion. Mismatches are
            // counted so that a broken recording gives one failure instead of thousands.
            wrong += std::abs(got - wanted) > 1;
        }
    EXPECT_EQ(wrong, 0u);
    strip.forgetRecorder(recorder);
}

TEST_F(CEngineRecorderTests, PannerFollowsTheStripAndAnswersOnlyPannerIndexes)
{
    struct Case {
        UInt32 channels;
        bool hasPanner;
    } const cases[] = { { 2, true }, { 4, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels");
        CEngineTrack& strip = newTrack(c.channels);
        IEngineRecorderRef recorder = strip.getRecorder(nullptr, nullptr, nullptr);
        // The panner and the export module are reached through the concrete class, while the
        // parameter lookup goes through the interface reference.
        auto& made = dynamic_cast<CEngineRecorder&>(*recorder);
        EXPECT_EQ(bool(made.getInsertPanner()), c.hasPanner);
        EXPECT_EQ(bool(recorder->getPannerParameter(1)), c.hasPanner);
        if (c.hasPanner) {
            // Repeated lookups must give the same parameter object, since callers compare and keep
            // these references.
            EXPECT_EQ(recorder->getPannerParameter(1), recorder->getPannerParameter(1));
            EXPECT_EQ(messageOf([&] { recorder->getPannerParameter(2); }), "Error: aParameter is null!");
            // The order matters: the panner stands ahead of the export module, so what is exported
            // has already been panned.
            EXPECT_EQ(postLevelModules(strip.getQZTrack()),
                (std::vector<QZModule*> { made.getInsertPanner(), made.getExportModule() }));
        } else {
            EXPECT_EQ(
                postLevelModules(strip.getQZTrack()), (std::vector<QZModule*> { made.getExportModule() }));
        }
        // The strip gives up its recorder and then the local reference goes. The modules must have
        // left the chain after both steps, which the next check confirms.
        strip.forgetRecorder(recorder);
        recorder.reset();
        EXPECT_TRUE(postLevelModules(strip.getQZTrack()).empty());
        // Track and bus are released before the engine is replaced, as the bus points to the old
        // engine. Leaving track null also makes TearDown skip deleteTrack after the last case.
        engine->deleteTrack(track);
        track.reset();
        bus.reset();
        engine = new CEngine();
    }
}

TEST_F(CEngineRecorderTests, AWidePairModeShowsAsTheFirstPairWhileARecorderExists)
{
    // The modes are four-character codes packed into an integer. Both pair modes must read as
    // '12st' while recording, and 'Lmno', which names no pair, must come through unchanged.
    struct Case {
        std::uint32_t mode;
        std::uint32_t whileRecording;
    } const cases[] = { { '56st', '12st' }, { '34st', '12st' }, { 'Lmno', 'Lmno' } };
    CEngineTrack& strip = newTrack(2);
    for (const Case& c : cases) {
        strip.setPannerUIMode(c.mode);
        IEngineRecorderRef recorder = strip.getRecorder(nullptr, nullptr, nullptr);
        EXPECT_EQ(strip.getPannerUIMode(), c.whileRecording);
        strip.forgetRecorder(recorder);
        recorder.reset();
        // The mode set before recording must return once the recorder is gone, so the strip has to
        // remember it rather than overwrite it.
        EXPECT_EQ(strip.getPannerUIMode(), c.mode);
    }
}

// A refused removal of the panner is reported and leaves the panner whole in its chain, which
// still renders it; the export module still leaves the chain and goes.
TEST_F(CEngineRecorderTests, TeardownFinishesWhenThePannerCannotBeRemoved)
{
    CEngineTrack& strip = newTrack(2);
    IEngineRecorderRef recorder = strip.getRecorder(nullptr, nullptr, nullptr);
    auto& made = dynamic_cast<CEngineRecorder&>(*recorder);
    // Both pointers are taken now because made refers to the recorder, which is gone after the
    // reset below.
    QZModule* exportModule = made.getExportModule();
    QZModule* panner = made.getInsertPanner();
    ASSERT_TRUE(panner);
    // Set after the recorder is built, so that the refusal affects its teardown alone.
    refusedRemoval = panner;
    strip.forgetRecorder(recorder);
    EXPECT_NO_THROW(recorder.reset());
    refusedRemoval = nullptr;
    // The refused panner is not listed because the hook returns before noting it. One entry shows
    // that teardown went on to the export module after the failure.
    EXPECT_EQ(removedModules, std::vector<QZModule*> { exportModule });
    EXPECT_EQ(postLevelModules(strip.getQZTrack()), std::vector<QZModule*> { panner });
    // Rendering through the chain shows that the panner left behind is still a live module; had it
    // been destroyed while in the chain, this render would use freed memory.
    enginetest::SampleSupplier samples { { std::vector<Float32>(4096, 0.5f) } };
    samples.installOn(strip, engine->getEngineSampleRate());
    enginetest::renderOffline(*engine, 4096, 2);

    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZTrackGetPostLevelInserts(strip.getQZTrack(), &chain), 0);
    // The recorder no longer owns the panner, so the test takes it out and destroys it, in that
    // order. The refusal was cleared above, so this removal reaches the mix engine.
    EXPECT_EQ(QZModuleChainRemoveModule(chain, panner), 0);
    EXPECT_EQ(QZModuleDestroy(panner), 0);
}

TEST_F(CEngineRecorderTests, TheEngineRecorderTapsTheFirstOutputBusOnce)
{
    EXPECT_FALSE(engine->hasEngineRecorder());
    // The message is checked only if the engine starts without output buses. The main bus has to
    // be fetched after this, since the condition depends on the list being empty.
    if (engine->getOutputBuses().empty()) {
        EXPECT_EQ(messageOf([&] { engine->getEngineRecorder(nullptr, nullptr, nullptr); }),
            "CEngine::getEngineRecorder: No output busses?!?!?!");
    }
    auto& main = dynamic_cast<loop::CEngineOutputBus&>(*engine->getMainOutputBus());
    IEngineRecorderRef recorder = engine->getEngineRecorder(nullptr, nullptr, nullptr);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(engine->hasEngineRecorder());
    EXPECT_EQ(engine->getEngineRecorder(nullptr, nullptr, nullptr), recorder);
    auto& made = dynamic_cast<CEngineRecorder&>(*recorder);
    const std::vector<QZModule*> chain = postLevelModules(main.getSlaveTrack());
    // Only the last position is checked, as other modules such as a panner may stand before the
    // export module.
    EXPECT_EQ(chain.back(), made.getExportModule());
    engine->releaseEngineRecorder(recorder);
    EXPECT_FALSE(engine->hasEngineRecorder());
    // As with a strip's recorder, the module leaves the chain once the engine's reference and this
    // one are both gone.
    recorder.reset();
    EXPECT_TRUE(postLevelModules(main.getSlaveTrack()).empty());
}

// While a bounce runs, a strip's panner indexes answer the panner that shapes the recording: the
// strip's recorder's, or without one the engine's; every other index, and every index outside a
// bounce, stays the strip's own.
TEST_F(CEngineRecorderTests, PannerParametersAreTheRecordersWhileABounceRuns)
{
    CEngineTrack& strip = newTrack(2);
    // This second track gets no recorder of its own, so its panner lookups during the bounce have
    // to fall back to the engine's recorder.
    IEngineTrackBaseRef other = engine->newTrack({}, 2, engine->getMainOutputBus());
    IEngineRecorderRef own = strip.getRecorder(nullptr, nullptr, nullptr);
    IEngineRecorderRef master = engine->getEngineRecorder(nullptr, nullptr, nullptr);
    const loop::IEngineParameterRef ownPan = strip.getParameter(1);
    const loop::IEngineParameterRef otherPan = other->getParameter(5);
    ASSERT_TRUE(ownPan && otherPan);
    // Outside a bounce the strip's parameter and the recorder's are different objects; otherwise
    // the comparisons below would prove nothing.
    EXPECT_NE(ownPan, own->getPannerParameter(1));

    engine->setBounceRange(0.0, 1.0);
    engine->setOfflineBounce(true, 0, true, false);
    // The strip has its own recorder and answers from that one, although the engine's recorder
    // exists too.
    EXPECT_EQ(strip.getParameter(1), own->getPannerParameter(1));
    EXPECT_EQ(other->getParameter(5), master->getPannerParameter(5));
    // Index 0 is not a panner index, and it must still give a parameter while the bounce runs.
    EXPECT_TRUE(strip.getParameter(0));
    engine->setOfflineBounce(false, 0, true, false);

    // The bounce's rate change may remake the strips' own parameters: not the recorders' ones.
    EXPECT_NE(strip.getParameter(1), own->getPannerParameter(1));
    EXPECT_NE(other->getParameter(5), master->getPannerParameter(5));
    strip.forgetRecorder(own);
    engine->releaseEngineRecorder(master);
    // TearDown knows only the track member, so this second track is deleted by hand, after both
    // recorders have been given up.
    engine->deleteTrack(other);
}

// A four-channel sox file on a four-channel track (no panner), recorded as 32-bit floats over a
// scheduled range: sox hears no difference between the recording and that range of the file.
TEST_F(CEngineRecorderTests, RecordingMatchesTheSoxFileOverTheScheduledRange)
{
    const lwtest::ScratchDir dir;
    const std::string source = (dir / "four.wav").string();
    // Makes one second of sound, a different signal on each of the four channels, so mixed-up
    // channels would not cancel in the comparison. The redirection puts sox's error text in the
    // returned output.
    lwtest::commandOutput("sox -n -r 44100 -c 4 -b 16 '" + source
        + "' synth 1 sine 220 sine 330 triangle 440 pinknoise vol 0.5 2>&1");
    const std::vector<float> interleaved = lwtest::soxSamples<float>(source, "f32");
    CEngineTrack& strip = newTrack(4);
    enginetest::SampleSupplier samples;
    samples.channels.assign(4, {});
    // Splits the interleaved samples by channel: sample 6 goes to channel 2 as its second frame.
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        samples.channels[i % 4].push_back(interleaved[i]);
    samples.installOn(strip, engine->getEngineSampleRate());

    AudioStreamBasicDescription format {};
    format.mSampleRate = engine->getEngineSampleRate();
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    // Four channels of 4-byte floats give 16 bytes per frame, the factor used for the expected
    // size below.
    format.mBytesPerPacket = format.mBytesPerFrame = 16;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 4;
    format.mBitsPerChannel = 32;
    Captured captured;
    IEngineRecorderRef recorder = strip.getRecorder(&Captured::receive, &captured, &format);
    ASSERT_TRUE(recorder);
    recorder->setStartTime(0.5);
    recorder->setStopTime(1.25);
    const auto startFrame = std::size_t(engine->beatsToFrames(0.5));
    const auto stopFrame = std::size_t(engine->beatsToFrames(1.25));
    // Guards the comparison: the stop must lie inside the one second of source, or part of the
    // range would have no counterpart in the file.
    ASSERT_LT(stopFrame, samples.channels[0].size());
    enginetest::renderOffline(*engine, UInt32(samples.channels[0].size()), 4);
    strip.forgetRecorder(recorder);
    ASSERT_EQ(captured.bytes.size(), (stopFrame - startFrame) * 16);

    const std::string raw = (dir / "recorded.f32").string();
    const std::string recorded = (dir / "recorded.wav").string();
    const std::string range = (dir / "range.wav").string();
    if (FILE* out = std::fopen(raw.c_str(), "wb")) {
        std::fwrite(captured.bytes.data(), 1, captured.bytes.size(), out);
        std::fclose(out);
    }
    // The raw bytes have no header, so rate, width and byte order are stated here and must match
    // the recorder's format above.
    lwtest::commandOutput(
        "sox -t f32 -L -r 44100 -c 4 '" + raw + "' -e floating-point -b 32 '" + recorded + "' 2>&1");
    // trim takes a start and a length, not an end, hence the subtraction. The s suffix makes sox
    // count samples per channel, which keeps the cut exact to the frame.
    lwtest::commandOutput("sox '" + source + "' -e floating-point -b 32 '" + range + "' trim "
        + std::to_string(startFrame) + "s " + std::to_string(stopFrame - startFrame) + "s 2>&1");
    // The range is mixed with its sign flipped, so equal files cancel to silence and whatever
    // remains is the difference.
    const std::string stats
        = lwtest::commandOutput("sox -m -v -1 '" + range + "' '" + recorded + "' -n stats 2>&1");
    const auto at = stats.find("Pk lev dB");
    ASSERT_NE(at, std::string::npos) << stats;
    // The label is 9 characters long; the rest of its line holds the values, and std::stod reads
    // the first of them.
    const std::string value = stats.substr(at + 9, stats.find('\n', at) - at - 9);
    // Complete cancellation is printed as -inf and is turned into a number far below the limit.
    const double peak = value.find("-inf") != std::string::npos ? -1000.0 : std::stod(value);
    // -120 dB is one millionth of full scale, which leaves room for float rounding but not for a
    // frame offset or a wrong gain.
    EXPECT_LT(peak, -120.0) << stats;
}

} // namespace
