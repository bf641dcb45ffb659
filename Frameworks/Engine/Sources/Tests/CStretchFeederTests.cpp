/*
 * Plays sox-made loops through stretch feeders on fake tracks and checks the rendered samples
 * against a reference: a plain feeder, another stretch feeder, or positions and gains worked out
 * by hand. writeLoop has to run before a section or feeder is made, because both are built from
 * the file it leaves on disk. Engine time moves only through the start frame passed to render, so
 * two feeders are comparable only over the same frames and from equal histories. Exact equality is
 * asked where both sides take the same block sizes, and a small tolerance where block sizes or
 * channel counts differ.
 */
#include "CStretchFeeder.h"
#include "FeederTestSupport.h"
#include "StretchLoopFiles.h"

#include "AllocationCounter.h"
#include "IEngine.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using feedertest::Channels;
using feedertest::FakeTrack;
using stretchtest::StretchFeederRef;

constexpr double kRate = 44100.0;

// What a loop file holds: its audio and the loop description the tagging window writes.
struct LoopFixture {
    std::uint32_t channels = 2;
    std::uint32_t frames = 88200; // 2 s
    std::uint32_t beats = 4; // 120 BPM over 2 s
    // Frame positions, one per beat: 88,200 frames / 4 beats = 22,050 frames, half a second at
    // 44,100 Hz.
    std::vector<std::uint32_t> transients { 0, 22050, 44100, 66150 };
    // What the tagging window changed in the description before previewing it.
    bool unsetTimeSignature = false;
    // This flag and the one above take effect in editedSection, on the section in memory;
    // writeLoop ignores them, so the file keeps its full description.
    bool noBeatCount = false;
    bool clicks = false; // only a click of 0.5 at each transient; else a tone with the clicks
};

// Channel c of frame f; stereo channels differ so that a swap or a stray stride shows.
float sampleOf(const LoopFixture& fixture, std::uint32_t f, std::uint32_t c)
{
    bool click = false;
    for (std::uint32_t t : fixture.transients)
        click = click || t == f;
    // Channel 0 has 441 Hz, a period of 100 frames, and channel 1 has 882 Hz, a period of 50. Both
    // fit the 88,200 frames a whole number of times, so the tone has no jump where the loop wraps.
    const float tone
        = fixture.clicks ? 0.0f : 0.25f * float(std::sin(2.0 * M_PI * 441.0 * (c + 1) * f / kRate));
    return tone + (click ? 0.5f : 0.0f);
}

// A 16-bit AIFF loop written with sox from exact samples, then described through the file writer.
std::string writeLoop(const lwtest::ScratchDir& dir, const std::string& name, const LoopFixture& fixture)
{
    const std::string raw = (dir / (name + ".raw")).string();
    const std::string path = (dir / (name + ".aif")).string();
    {
        // Interleaved by frame: in a stereo loop, frame 1 of channel 1 is sample 1 * 2 + 1 = 3.
        std::vector<float> samples(std::size_t(fixture.frames) * fixture.channels);
        for (std::uint32_t f = 0; f < fixture.frames; ++f)
            for (std::uint32_t c = 0; c < fixture.channels; ++c)
                samples[std::size_t(f) * fixture.channels + c] = sampleOf(fixture, f, c);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before sox opens the raw file.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                std::streamsize(samples.size() * sizeof(float)));
    }
    // Raw input has no header, so rate, encoding, width and channel count must be spelled out. -D
    // turns dither off; with it, noise would be added to the 16-bit samples.
    lwtest::commandOutput("sox -D -t raw -r 44100 -e floating-point -b 32 -c "
        + std::to_string(fixture.channels) + " '" + raw + "' -b 16 '" + path + "' 2>&1");
    // Has to follow sox, which writes the whole AIFF anew and would drop a description made
    // earlier.
    stretchtest::describeLoop(path, fixture.channels, fixture.beats, fixture.transients);
    return path;
}

// A section of the loop at path with the edits of fixture made in memory.
loop::CSequencedObjectRef editedSection(const std::string& path, const LoopFixture& fixture)
{
    // The edits are made before the section is returned, so a feeder built from it sees them from
    // its construction on.
    loop::CSequencedObjectRef section = stretchtest::sectionOf(path);
    const loop::IAudioSourceRef source = stretchtest::sourceOf(section);
    if (fixture.unsetTimeSignature)
        source->setTimeSignature(0, 0);
    if (fixture.noBeatCount)
        source->getParser()->setNumberOfBeats(0);
    return section;
}

// Of the fixture only the two edit flags matter here; the default sets neither, so the section
// stays as the file describes it.
StretchFeederRef stretchFeeder(
    const std::string& path, loop::IEngineTrack* track, const LoopFixture& fixture = LoopFixture())
{
    return stretchtest::stretchFeeder(editedSection(path, fixture), track);
}

loop::IFeederRef plainFeeder(const std::string& path, loop::IEngineTrack* track)
{
    // The section comes straight from the file, without the fixture's edits in memory.
    return loop::createFeeder(stretchtest::sectionOf(path), track, 2, true, false, false);
}

// Renders blocks of blockFrames from engine frame start into one channels-wide recording.
std::vector<std::vector<float>> record(loop::IFeeder& feeder, std::uint32_t channels, double start,
    std::uint32_t blockFrames, std::uint32_t blocks)
{
    std::vector<std::vector<float>> out(channels);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        Channels block(channels, blockFrames);
        // Starts are computed so that blocks join without gap or overlap: from 87,000 with 512
        // frames, block 2 covers 88,024 to 88,535 and so holds the end of an 88,200-frame loop.
        EXPECT_EQ(feeder.render(start + double(b) * blockFrames, channels, blockFrames, block.get()), 0);
        for (std::uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    }
    return out;
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Unequal lengths fail the test here, while the loop below stays within the shorter vector.
    EXPECT_EQ(a.size(), b.size());
    float largest = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// Guards the comparisons: two silent recordings would be equal too, so tests also ask for a peak
// above 0.2, just under the tone's 0.25.
float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// An engine that answers the one-tempo question.
class OneTempoEngine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    bool hasConstantTempo() override { return true; }
};

class StretchFeederTest : public ::testing::Test
{
private:
    // Declared ahead of the references track and otherTrack, because members are initialised in
    // declaration order and the references bind to these objects. Feeders local to a test body are
    // destroyed before the fixture, so the tracks outlive them.
    std::unique_ptr<FakeTrack> m_track = std::make_unique<FakeTrack>();
    std::unique_ptr<FakeTrack> m_otherTrack = std::make_unique<FakeTrack>();

protected:
    // Two stretch feeders of the loop at path, on track and on otherTrack, both at tempo.
    std::pair<StretchFeederRef, StretchFeederRef> twoFeeders(const std::string& path, float tempo)
    {
        // The tempos are in place before the feeders are made. With a track for each feeder, a
        // later tempo change can be given to one without reaching the other.
        track.setTempo(tempo);
        otherTrack.setTempo(tempo);
        return { stretchFeeder(path, &track), stretchFeeder(path, &otherTrack) };
    }

    lwtest::ScratchDir dir;
    FakeTrack& track = *m_track;
    FakeTrack& otherTrack = *m_otherTrack;
};

TEST_F(StretchFeederTest, LoopsItCannotStretchPlayAsThePlainFeederPlaysThem)
{
    struct Case {
        const char* name;
        LoopFixture fixture;
        float tempo;
        bool stretchable;
    };
    LoopFixture noTimeSignature;
    noTimeSignature.unsetTimeSignature = true;
    LoopFixture noBeatCount;
    noBeatCount.noBeatCount = true;
    LoopFixture sixChannels;
    sixChannels.channels = 6;
    // The first three loops cannot be stretched themselves. The last one can, and only its track's
    // tempo of -1 keeps it plain, so isStretchable must still answer true there.
    const Case cases[] = {
        { "no time signature", noTimeSignature, 100.0f, false },
        { "no beat count", noBeatCount, 100.0f, false },
        { "six channels per frame", sixChannels, 100.0f, false },
        { "a track without tempo", LoopFixture(), -1.0f, true },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running index gives each case a file of its own, so no case overwrites a loop
        // written for an earlier one.
        const std::string path = writeLoop(dir, "loop" + std::to_string(index++), c.fixture);
        FakeTrack stretchTrack, plainTrack;
        stretchTrack.setTempo(c.tempo);
        plainTrack.setTempo(c.tempo);
        auto stretch = stretchFeeder(path, &stretchTrack, c.fixture);
        const loop::IFeederRef plain = plainFeeder(path, &plainTrack);
        EXPECT_EQ(stretch->isStretchable(), c.stretchable);
        // Blocks that cross the loop end wrap as the plain feeder wraps.
        const auto stretched = record(*stretch, 2, 87000, 512, 6);
        const auto unstretched = record(*plain, 2, 87000, 512, 6);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            // Exact equality, since no stretching arithmetic should have touched the samples.
            EXPECT_EQ(stretched[channel], unstretched[channel]) << "channel " << channel;
            EXPECT_GT(peakOf(stretched[channel]), 0.2f) << "channel " << channel;
        }
    }
}

TEST_F(StretchFeederTest, ClicksLandWhereTheirBeatsFallAtThePreviewTempo)
{
    LoopFixture fixture;
    fixture.clicks = true;
    const std::string path = writeLoop(dir, "clicks", fixture);
    track.setTempo(100.0f); // the 120 BPM loop plays 1.2 times as long
    auto feeder = stretchFeeder(path, &track);
    ASSERT_TRUE(feeder->isStretchable());
    const std::uint32_t pass = 4 * 60 * 44100 / 100; // 105,840 frames
    // Two passes are 211,680 frames; 211,680 / 512 + 1 = 414 blocks give 211,968, enough to
    // include the click that opens the third pass.
    const auto out = record(*feeder, 2, 0, 512, 2 * pass / 512 + 1);
    std::vector<std::size_t> clicks;
    // The threshold is half the click's height. Each frame above it is listed, so a doubled or
    // smeared click would add entries and fail the comparison.
    for (std::size_t f = 0; f < out[0].size(); ++f)
        if (out[0][f] > 0.25f)
            clicks.push_back(f);
    std::vector<std::size_t> expected;
    // Beats are a quarter of a pass apart, 105,840 / 4 = 26,460 frames. Beat 5 is beat 1 of the
    // second pass: 105,840 + 26,460 = 132,300.
    for (std::uint32_t beat = 0; beat < 9; ++beat)
        expected.push_back(beat / 4 * pass + beat % 4 * 26460);
    EXPECT_EQ(clicks, expected);
    EXPECT_EQ(out[1], out[0]) << "both channels of the stereo loop carry the same clicks";
}

TEST_F(StretchFeederTest, NarrowTracksGetTheLeftChannelOfTheStereoStretch)
{
    const std::string path = writeLoop(dir, "tone", LoopFixture());
    const auto [stereo, mono] = twoFeeders(path, 90.0f);
    // Blocks longer than the feeder's own scratch.
    const auto narrow = record(*mono, 1, 0, 3000, 40);
    // 40 blocks of 3,000 are 120,000 frames. At 90 BPM a pass lasts 4 * 60 * 44,100 / 90 =
    // 117,600, so the comparison also covers the wrap.
    const auto wide = record(*stereo, 2, 0, 3000, 40);
    // The ops' four-frame and per-frame crossfades differ in their last digits.
    EXPECT_LE(largestDifference(narrow[0], wide[0]), 1e-5f);
    EXPECT_GT(peakOf(narrow[0]), 0.2f);
}

TEST_F(StretchFeederTest, MonoLoopsFillTheTrackChannelsAsThePlainFeederDoes)
{
    struct Case {
        const char* name;
        bool preview;
        std::vector<float> gains; // per track channel, of channel 0's stretched signal
    };
    const Case cases[] = {
        { "six-channel track", false, { 0.4f, 0.4f, 0.4f, 0.0f, 0.4f, 0.4f } },
        { "six-channel preview track", true, { 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
    };
    LoopFixture fixture;
    fixture.channels = 1;
    const std::string path = writeLoop(dir, "mono", fixture);
    FakeTrack reference;
    reference.setTempo(100.0f);
    auto referenceFeeder = stretchFeeder(path, &reference);
    // Rendered one channel wide, this is the stretched signal at gain 1, from which the expected
    // channels of both cases are scaled.
    const auto signal = record(*referenceFeeder, 1, 0, 512, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTrack six;
        six.setTempo(100.0f);
        six.pannerMode = '6chn';
        auto feeder = stretchFeeder(path, &six);
        // Set before the first render, so the whole recording is made in the case's mode.
        feeder->setPreviewFlag(c.preview);
        const auto out = record(*feeder, 6, 0, 512, 8);
        for (std::uint32_t channel = 0; channel < 6; ++channel) {
            std::vector<float> expected = signal[0];
            // With a gain of 0.4 a sample of 0.25 is expected as 0.1; a gain of 0 makes the
            // expectation silence, so channels that must stay empty are checked too.
            for (float& s : expected)
                s *= c.gains[channel];
            EXPECT_LE(largestDifference(out[channel], expected), 1e-6f) << "channel " << channel;
        }
    }
}

TEST_F(StretchFeederTest, LongBlocksWithALengthFactorPlayAsShortBlocksOfTheSameSpan)
{
    const std::string path = writeLoop(dir, "tone", LoopFixture());
    const auto [longBlocks, shortBlocks] = twoFeeders(path, 100.0f);
    for (auto* feeder : { longBlocks.get(), shortBlocks.get() })
        feeder->setLengthFactor(2.5); // 8,192 frames need 20,488 intermediate frames
    // Both recordings span 24,576 frames: 3 * 8,192 here and 48 * 512 below.
    const auto whole = record(*longBlocks, 2, 0, 8192, 3);
    const auto pieces = record(*shortBlocks, 2, 0, 512, 48);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        // The ops' four-frame and per-frame crossfades differ in their last digits.
        EXPECT_LE(largestDifference(whole[channel], pieces[channel]), 1e-5f) << "channel " << channel;
        EXPECT_GT(peakOf(whole[channel]), 0.2f);
    }
}

TEST_F(StretchFeederTest, TempoChangeInsideABlockTakesEffectAtItsFrame)
{
    LoopFixture fixture;
    fixture.channels = 1;
    const std::string path = writeLoop(dir, "mono", fixture);
    const auto [inside, split] = twoFeeders(path, 100.0f);
    // Each feeder follows its own track, so both tracks need the change. Frame 1,000 lies inside
    // the first 1,024-frame block of one recording and on a block boundary of the other.
    for (FakeTrack* t : { &track, &otherTrack })
        t->setPendingTempo(140.0f, 1000.0);

    const auto whole = record(*inside, 2, 0, 1024, 4);
    // The same frames with a block boundary at the change frame.
    std::vector<float> expected;
    struct Block {
        double start;
        std::uint32_t frames;
    };
    // The pieces add up to the other recording's length: 1,000 + 24 + 3,072 = 4 * 1,024 = 4,096
    // frames.
    for (const Block& b : { Block { 0.0, 1000 }, Block { 1000.0, 24 }, Block { 1024.0, 3072 } }) {
        const auto block = record(*split, 2, b.start, b.frames, 1);
        expected.insert(expected.end(), block[0].begin(), block[0].end());
    }
    EXPECT_LE(largestDifference(whole[0], expected), 1e-5f);
    // After rendering past the change frame, the pending tempo must have become the track's
    // current one.
    EXPECT_EQ(track.tempo.get().tempo, 140.0f);
    EXPECT_EQ(whole[1], whole[0]) << "the mono copy covers the whole block";
}

TEST_F(StretchFeederTest, RenderingAllocatesNothing)
{
    LoopFixture monoSpec;
    monoSpec.channels = 1;
    const std::string stereoPath = writeLoop(dir, "tone", LoopFixture());
    const std::string monoPath = writeLoop(dir, "mono", monoSpec);
    // Declared before the track that points at it, so it is destroyed after that track.
    OneTempoEngine engine;
    track.setTempo(100.0f);
    auto plain = stretchFeeder(stereoPath, &track);
    auto factor = stretchFeeder(stereoPath, &track);
    factor->setLengthFactor(1.5);
    FakeTrack oneTempoTrack;
    oneTempoTrack.engine = &engine;
    oneTempoTrack.setTempo(119.5f); // within 0.59 % of the loop's own tempo: resampled
    auto interpolating = stretchFeeder(stereoPath, &oneTempoTrack);
    FakeTrack monoTrack;
    monoTrack.setTempo(100.0f);
    auto mono = stretchFeeder(monoPath, &monoTrack);
    FakeTrack noTempoTrack;
    noTempoTrack.setTempo(-1.0f);
    auto unstretched = stretchFeeder(stereoPath, &noTempoTrack);
    Channels stereoBlock(2, 8192), monoBlock(1, 8192);

    // Opened only once tracks, feeders and output buffers exist, so their allocations are not
    // counted; from here on, everything in the loop must manage without the heap.
    lwtest::AllocationScope scope;
    for (int b = 0; b < 40; ++b) {
        const double t = b * 8192.0;
        // Block 20 starts at frame 163,840, so the change falls 100 frames into it and the tempo
        // switch inside a block is counted as well.
        if (b == 20)
            monoTrack.setPendingTempo(130.0f, t + 100);
        plain->render(t, 2, 8192, stereoBlock.get());
        factor->render(t, 2, 8192, stereoBlock.get());
        interpolating->render(t, 2, 8192, stereoBlock.get());
        mono->render(t, 1, 8192, monoBlock.get());
        unstretched->render(t, 2, 8192, stereoBlock.get());
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(StretchFeederTest, TransientsAllAtTheStartFailTheReloadAndKeepTheLastStretch)
{
    const std::string path = writeLoop(dir, "tone", LoopFixture());
    const auto [feeder, reference] = twoFeeders(path, 100.0f);

    const loop::IFileParserRef parser = stretchtest::sourceOf(feeder->getSection())->getParser();
    // Three default entries replace the loop's real positions, in the parser of this feeder's own
    // section.
    parser->setTransients(std::vector<loop::TransientEntry>(3));
    lwtest::expectFailure([&] { feeder->reloadFromAudioSource(); }, 1,
        "CStretchFeeder::reloadFromAudioSource: Transients found, but they are all zero!");
    EXPECT_TRUE(feeder->isStretchable());
    // The reference was never reloaded, so equal output shows that the failed reload left the
    // earlier stretch data in use.
    EXPECT_EQ(record(*feeder, 2, 0, 512, 4), record(*reference, 2, 0, 512, 4));
}

TEST_F(StretchFeederTest, CopiesPlayAsTheirOriginal)
{
    const std::string path = writeLoop(dir, "tone", LoopFixture());
    track.setTempo(100.0f);
    auto original = stretchFeeder(path, &track);
    original->setLengthFactor(1.25);
    // The length factor is not set again on the copy; the equal recordings below therefore depend
    // on the copy having taken 1.25 from the original.
    StretchFeederRef copy(new loop::CStretchFeeder(original));
    copy->setStretchingState(true);
    copy->reloadFromAudioSource();
    EXPECT_TRUE(copy->isStretchable());
    const auto copied = record(*copy, 2, 0, 512, 8);
    EXPECT_EQ(record(*original, 2, 0, 512, 8), copied);
    EXPECT_GT(peakOf(copied[0]), 0.2f);
}

TEST_F(StretchFeederTest, AResetStartsTheLoopOverAtTheNextBlock)
{
    const std::string path = writeLoop(dir, "tone", LoopFixture());
    const auto [playing, fresh] = twoFeeders(path, 100.0f);
    // Only moves the feeder on: 10 * 512 frames end at 5,120, where the recordings below begin.
    // The other feeder has rendered nothing by then, so it shows what a start without history
    // sounds like.
    record(*playing, 2, 0, 512, 10);
    playing->resetStretchState();
    EXPECT_EQ(record(*playing, 2, 5120, 512, 4), record(*fresh, 2, 5120, 512, 4));
}

TEST_F(StretchFeederTest, ReloadsAndResetsFromAnotherThreadNeverDisturbRendering)
{
    const std::string path = writeLoop(dir, "tone", LoopFixture());
    track.setTempo(100.0f);
    auto feeder = stretchFeeder(path, &track);
    std::atomic<bool> done { false };
    // Cycles through reload, reset and tempo change about once a millisecond. Rendering may fall
    // between the two calls of the last case, when the tempo has been reset and not yet set again.
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            switch (i % 3) {
            case 0:
                feeder->reloadFromAudioSource();
                break;
            case 1:
                feeder->resetStretchState();
                break;
            default:
                // As the track resets its tempo and then sets the next one.
                feeder->resetTempoState(0.0);
                track.setTempo(100.0f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Channels block(2, 256);
    float peak = 0.0f;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // The wall clock ends the loop, while t counts engine frames, so blocks are rendered as fast
    // as they can be. The factor switches every 64 blocks: 1.25 for blocks 0 to 63, 1.0 for 64 to
    // 127.
    for (double t = 0; std::chrono::steady_clock::now() < until; t += 256) {
        // The supplier callback sets the length factor on the render thread: both paths run.
        feeder->setLengthFactor(std::int64_t(t / 256) / 64 % 2 == 0 ? 1.25 : 1.0);
        feeder->render(t, 2, 256, block.get());
        peak = std::max({ peak, peakOf(block[0]), peakOf(block[1]) });
    }
    // Must come before join, because the control thread leaves its loop only when it sees this
    // flag.
    done = true;
    control.join();
    EXPECT_TRUE(std::isfinite(peak));
    // A loop sample is at most 0.25 + 0.5 = 0.75, so the limit is two such samples added at full
    // level.
    EXPECT_LT(peak, 1.5f) << "a tone of 0.25 with clicks of 0.5, crossfaded";
}

} // namespace
