/*
 * Drives the feeder's supplier callback with a hand-built slot and a fake track, then checks the
 * output buffers, the slot's state and the track's counters. A test puts a current and a next
 * feeder into the slot with a switch and an end frame, pulls blocks at chosen sample times, and
 * compares the samples with what the ramps give for the same frames. Slot and track point at each
 * other, so they are tied together before the first pull and the slot is emptied before the track
 * goes. The last tests build their own tracks: two threads render at once, and the silent feeder
 * is tried outside a slot.
 */
#include "CFeeder.h"
#include "FeederTestSupport.h"

#include "CException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using feedertest::Channels;
using feedertest::FakeTrack;
using feedertest::kGarbage;
using feedertest::RampFeeder;

// The track is declared ahead of the slot, so C++ destroys the slot first and the track outlives
// whatever the slot still refers to.
class FeederSupplierTest : public ::testing::Test
{
private:
    std::unique_ptr<FakeTrack> m_track = std::make_unique<FakeTrack>();

protected:
    // The callback is handed only the slot and finds the track through host, while the track
    // reaches the slot through its own pointer; both links must be in place before a pull.
    FeederSupplierTest()
    {
        track.slot = &slot;
        slot.host = &track;
        loop::setPlaybackChannelBitmap(0xFFFFFFFFu); // as every engine starts
    }
    // Runs before any member is destroyed, so the feeders in the slot are let go while the track
    // whose address they were built with still exists.
    ~FeederSupplierTest() override { slot.current = slot.next = nullptr; }
    void TearDown() override { loop::setPlaybackChannelBitmap(0xFFFFFFFFu); }

    // A ramp's sample names its own origin: with base 0, frame 1015 on channel 1 is 1015.25. Bases
    // far apart tell two feeders in one block from each other.
    rurize::CSharedObjectRef<RampFeeder, loop::IFeeder> ramp(float base)
    {
        return rurize::CSharedObjectRef<RampFeeder, loop::IFeeder>(new RampFeeder(&track, base));
    }
    // The next feeder starts at switchFrame and the current one stops at endFrame; equal values
    // make a hard cut, and -1 as the switch frame means that none is set. The slot is written
    // without its lock because no other thread uses it here.
    void schedule(
        const loop::IFeederRef& current, const loop::IFeederRef& next, double switchFrame, double endFrame)
    {
        slot.current = current;
        slot.next = next;
        slot.switchFrame = switchFrame;
        slot.endFrame = endFrame;
    }
    // Channel count and block length come from the buffers passed in. The flag starts true, so the
    // check proves that the callback cleared it; a block that should be flagged silent has to call
    // supplierProc directly.
    OSStatus pull(double t, Channels& out)
    {
        Boolean flag = true;
        const OSStatus status
            = loop::CFeeder::supplierProc(&slot, t, out.channels(), UInt32(out[0].size()), out.get(), &flag);
        EXPECT_FALSE(flag);
        return status;
    }

    FakeTrack& track = *m_track;
    loop::FeederSlot slot;
};

TEST_F(FeederSupplierTest, EmptySlotOrMissingCurrentGivesSilenceAndSuccess)
{
    Channels out(3, 64);
    Boolean flag = true;
    EXPECT_EQ(loop::CFeeder::supplierProc(nullptr, 0, 3, 64, out.get(), &flag), 0);
    EXPECT_FALSE(flag);
    for (std::uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(out[c], std::vector<float>(64, 0.0f));

    // Now the slot exists and has a host but no current feeder, which must give the same silence
    // as no slot at all.
    Channels again(2, 64);
    EXPECT_EQ(pull(100, again), 0);
    EXPECT_EQ(again[1], std::vector<float>(64, 0.0f));
    EXPECT_EQ(track.reports, 0) << "nothing reaches the track without a current feeder";
}

TEST_F(FeederSupplierTest, ASlotAControlThreadHoldsGivesASilentBlockAndStaysAsItWas)
{
    auto current = ramp(0), next = ramp(5000);
    schedule(current, next, 1100, 1200);
    Channels out(2, 256);
    slot.lock.lock(); // as a flush holds it
    // The lock is held by this very thread, so a callback that waited for it would never return.
    // It has to try the lock and give up.
    EXPECT_EQ(pull(1000, out), 0);
    slot.lock.unlock();
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(256, 0.0f));
    EXPECT_EQ(track.reports, 0);
    EXPECT_EQ(track.cueRequests, 0);
    EXPECT_EQ(slot.current.get(), current.get());
    EXPECT_EQ(slot.next.get(), next.get());
    EXPECT_EQ(slot.switchFrame, 1100);

    // Free again, the next block hands over and tells control threads what plays.
    EXPECT_EQ(pull(1256, out), 0);
    // The block starts at 1256, past both the switch at 1100 and the end at 1200, so the hand-over
    // that the held lock delayed is made up here.
    EXPECT_EQ(slot.current.get(), next.get());
    EXPECT_EQ(slot.playing.load(), next.get());
}

TEST_F(FeederSupplierTest, OnlyABlockOfTheSilentFeederAloneIsFlaggedSilent)
{
    struct Case {
        const char* name;
        bool handOver; // the silent feeder hands over to a sounding one inside the block
        bool silent;
    } const cases[] = { { "silent feeder alone", false, true }, { "hand-over to sound", true, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = ramp(0);
        if (c.handOver)
            schedule(track.getSilentFeeder(), next, 1100, 1100);
        else
            schedule(track.getSilentFeeder(), nullptr, -1, -1);
        Channels out(2, 256);
        // Starts false, the opposite of the other tests, so that a true value can only have been
        // written by the callback.
        Boolean flag = false;
        ASSERT_EQ(loop::CFeeder::supplierProc(&slot, 1000, 2, 256, out.get(), &flag), 0);
        EXPECT_EQ(bool(flag), c.silent);
        // The block starts at 1000, so index 99 is frame 1099, the last one before the switch, and
        // index 100 is frame 1100, the first of the sounding feeder.
        EXPECT_EQ(out[1][99], 0.0f);
        EXPECT_EQ(out[1][100], c.handOver ? next->value(1100, 1) : 0.0f);
    }
}

TEST_F(FeederSupplierTest, MissingBuffersAreAParameterError)
{
    Channels out(2, 8);
    // The array itself is valid and only its second entry is null, so each channel pointer has to
    // be checked, not just the array.
    float* oneMissing[2] = { out[0].data(), nullptr };
    EXPECT_EQ(loop::CFeeder::supplierProc(&slot, 0, 2, 8, nullptr, nullptr), -50);
    EXPECT_EQ(loop::CFeeder::supplierProc(&slot, 0, 2, 8, oneMissing, nullptr), -50);
    // The first channel had a good buffer, yet it still holds its fill value: the pointers are
    // checked before anything is written.
    EXPECT_EQ(out[0][0], kGarbage);
}

TEST_F(FeederSupplierTest, WithoutASwitchTheCurrentFeederPlaysAloneAndTheNextCueIsAsked)
{
    auto current = ramp(0);
    slot.current = current;
    Channels out(2, 16);
    EXPECT_EQ(pull(1000, out), 0);
    EXPECT_EQ(track.lastReported, 1000);
    EXPECT_EQ(track.cueRequests, 1);
    EXPECT_EQ(out[0][0], 1000.0f);
    // Index 15 is frame 1015, and channel 1 adds a quarter to the ramp.
    EXPECT_EQ(out[1][15], 1015.25f);

    // A next feeder without a switch frame waits; the cue map is not asked again.
    slot.next = ramp(5000);
    // With -1 there is no frame to hand over at, and since a next feeder is already present the
    // track is not asked for another: the request count stays at 1.
    slot.switchFrame = -1;
    EXPECT_EQ(pull(1016, out), 0);
    EXPECT_EQ(track.cueRequests, 1);
    EXPECT_EQ(out[0][0], 1016.0f);
    EXPECT_EQ(slot.current.get(), current.get());

    current->status = -50;
    EXPECT_EQ(pull(1032, out), -50) << "the feeder's error is the status";
}

TEST_F(FeederSupplierTest, PlaybackChannelBitmapSilencesChannelsItSwitchesOff)
{
    // Bit c of the bitmap switches output channel c: 0b101 keeps channels 0 and 2. A bitmap of 3
    // on four channels silences the upper two.
    struct Case {
        std::uint32_t bitmap, channels;
        std::vector<bool> audible;
    } cases[] = {
        { 0b101, 4, { true, false, true, false } },
        { 3, 2, { true, true } },
        { 3, 4, { true, true, false, false } },
        { 0, 2, { false, false } },
        { 0xFFFFFFFFu, 3, { true, true, true } },
    };
    // Base 1 keeps the ramp off zero: frame 7 gives at least 8, so a zero sample there can only
    // come from a channel that is switched off.
    slot.current = ramp(1);
    for (const Case& c : cases) {
        loop::setPlaybackChannelBitmap(c.bitmap);
        Channels out(c.channels, 8);
        ASSERT_EQ(pull(0, out), 0);
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(out[ch][7] != 0.0f, c.audible[ch]) << "bitmap " << c.bitmap << " channel " << ch;
    }
}

using RampRef = rurize::CSharedObjectRef<RampFeeder, loop::IFeeder>;

// What one logged render call of a ramp feeder should have been: its first frame and its length.
struct Expected {
    double t;
    std::uint32_t frames;
};

// Exact comparison of the doubles is fine here because the expected times are whole frame numbers.
bool operator==(const RampFeeder::Block& a, const Expected& b)
{
    return a.t == b.t && a.frames == b.frames;
}
Expected block(double t, std::uint32_t frames)
{
    return { t, frames };
}

TEST_F(FeederSupplierTest, HandOverInsideABlockRendersBothFeedersAndSumsTheOverlap)
{
    struct Case {
        const char* name;
        double switchFrame, endFrame;
        std::vector<Expected> currentBlocks, nextBlocks;
        std::uint32_t overlapFrom, overlapTo, nextFrom; // block frames
    } cases[] = {
        { "crossfade", 1200, 1300, { { 1000, 300 } }, { { 1200, 312 } }, 200, 300, 200 },
        { "hard cut", 1200, 1200, { { 1000, 200 } }, { { 1200, 312 } }, 200, 200, 200 },
        // The current feeder ends at 1100, the next starts at 1200: frames 100-199 are a gap.
        { "gap", 1200, 1100, { { 1000, 100 } }, { { 1200, 312 } }, 200, 200, 200 },
    };
    // Each block covers frames 1000 to 1511. In the crossfade the current feeder renders 300
    // frames up to 1300, the next one 512 - 200 = 312 frames from 1200, and block frames 200 to
    // 299 hold the sum of both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RampRef current = ramp(0), next = ramp(10000);
        schedule(current, next, c.switchFrame, c.endFrame);
        Channels out(2, 512);
        ASSERT_EQ(pull(1000, out), 0);

        EXPECT_EQ(current->blocks.size(), c.currentBlocks.size());
        // One call per feeder with the exact range: neither may be asked for frames outside its
        // own part of the block.
        EXPECT_TRUE(current->blocks.size() == 1 && current->blocks[0] == c.currentBlocks[0]);
        EXPECT_TRUE(next->blocks.size() == 1 && next->blocks[0] == c.nextBlocks[0]);
        // Both feeders are told the same pair of frames, one as its fade-out and the other as its
        // fade-in. The ramps only note it, so the expected samples below are plain sums.
        EXPECT_EQ(current->crossfadeOut, std::make_pair(c.switchFrame, c.endFrame));
        EXPECT_EQ(next->crossfadeIn, std::make_pair(c.switchFrame, c.endFrame));
        // In the gap case this is 100 while the next feeder begins at 200, so the loop expects
        // zeros for block frames 100 to 199.
        const std::uint32_t currentEnd = c.currentBlocks[0].frames;
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t k = 0; k < 512; ++k) {
                const double frame = 1000.0 + k;
                float expected = 0;
                if (k < currentEnd)
                    expected += current->value(frame, ch);
                if (k >= c.nextFrom)
                    expected += next->value(frame, ch);
                ASSERT_FLOAT_EQ(out[ch][k], expected) << "channel " << ch << " frame " << k;
            }
        // A finished hand-over moves next to current and resets the switch frame, which leaves
        // room for another cue.
        EXPECT_EQ(slot.current.get(), next.get());
        EXPECT_FALSE(slot.next);
        EXPECT_EQ(slot.switchFrame, -1.0);
    }
}

TEST_F(FeederSupplierTest, MissedSwitchesAreCaughtUpBeforeRendering)
{
    RampRef a = ramp(0), b = ramp(1e4), c = ramp(2e4), d = ramp(3e4);
    schedule(a, b, 500, 600);
    // The switches at 500 and 700 both lie before the block at 1000, so a and b are passed over
    // without rendering a frame; the one at 2000 is still ahead and only fills the next place.
    track.cues = { { c, 700, 800 }, { d, 2000, 2100 } };
    Channels out(1, 512);
    ASSERT_EQ(pull(1000, out), 0);
    EXPECT_EQ(slot.current.get(), c.get()) << "every switch before the block is taken";
    EXPECT_EQ(slot.next.get(), d.get());
    EXPECT_EQ(slot.switchFrame, 2000);
    EXPECT_TRUE(a->blocks.empty());
    EXPECT_TRUE(b->blocks.empty());
    EXPECT_EQ(out[0][511], c->value(1511, 0));

    // A busy cue lock undoes the catch-up: the current feeder keeps playing up to its end.
    RampRef e = ramp(4e4), f = ramp(5e4);
    schedule(e, f, 900, 1200);
    track.cueLockBusy = true;
    ASSERT_EQ(pull(1000, out), 0);
    EXPECT_TRUE(e->blocks.size() == 1 && e->blocks[0] == block(1000, 200));
    EXPECT_TRUE(f->blocks.size() == 1 && f->blocks[0] == block(1000, 512));
    EXPECT_EQ(slot.current.get(), f.get());
}

TEST_F(FeederSupplierTest, ALongCrossfadeWithNoCueWaitingPlaysTheSameWithoutAskingForOne)
{
    // A host that says no cue waits is asked only once the crossfade has handed over; one that
    // cannot tell sees every block's catch-up undone. Both hear the same.
    std::vector<float> heard[2];
    for (bool answers : { false, true }) {
        SCOPED_TRACE(answers ? "answering host" : "host that cannot tell");
        track.answersCueWaiting = answers;
        track.cueRequests = 0;
        RampRef a = ramp(0), b = ramp(1e4);
        // The crossfade began before the first block and lasts over several, so each of those
        // blocks finds a switch in the past and an end in the future.
        schedule(a, b, 500, 3000);
        Channels out(2, 512);
        // Blocks start at 1000, 1512, 2024, 2536 and 3048. The fourth reaches 3048 and so contains
        // the end at 3000; the first three must leave the slot unchanged.
        for (double t = 1000; t < 3500; t += 512) {
            ASSERT_EQ(pull(t, out), 0);
            if (t + 512 < 3000) {
                EXPECT_EQ(slot.current.get(), a.get());
                EXPECT_EQ(slot.switchFrame, 500);
            }
            for (std::uint32_t ch = 0; ch < 2; ++ch)
                heard[answers].insert(heard[answers].end(), out[ch].begin(), out[ch].end());
        }
        EXPECT_EQ(track.cueRequests, answers ? 1 : 5) << "five blocks, the last after the hand-over";
        EXPECT_EQ(slot.current.get(), b.get());
        EXPECT_FALSE(slot.next);
    }
    EXPECT_EQ(heard[0], heard[1]);
}

TEST_F(FeederSupplierTest, TheSameLoopingFeederFollowingItselfIsNotSwitched)
{
    RampRef a = ramp(0);
    a->looping = true;
    // Start and crossfades get values other than -1, so that the reset checked below is visible.
    a->setStartTime(0, 0);
    a->setCrossfadeIn(10, 20);
    a->setCrossfadeOut(30, 40);
    schedule(a, a, 0, 100);
    Channels out(1, 512);
    ASSERT_EQ(pull(1000, out), 0);
    EXPECT_FALSE(slot.next);
    EXPECT_EQ(slot.switchFrame, -1.0);
    EXPECT_EQ(a->crossfadeIn, std::make_pair(-1.0, -1.0));
    EXPECT_EQ(a->crossfadeOut, std::make_pair(-1.0, -1.0));
    // A single unbroken block shows that the loop simply played on instead of being rendered twice
    // and mixed with itself.
    EXPECT_TRUE(a->blocks.size() == 1 && a->blocks[0] == block(1000, 512));
}

TEST_F(FeederSupplierTest, ALoopingFeederEndedBeforeTheBlockCarriesItsPhaseToTheNext)
{
    RampRef a = ramp(0), b = ramp(1e4);
    a->looping = b->looping = true;
    schedule(a, b, 500, 600);
    slot.offsetFrames = 100;
    slot.offsetBeats = 1;
    // No cue follows: the catch-up is undone and the phase carried instead.
    Channels out(1, 256);
    // The block starts 43,600 frames after the switch at 500. Added to the slot's own offset of
    // 100 that makes 43,700 frames, and 1 + 43,600 / 44,100 * 2, about 2.977, beats.
    ASSERT_EQ(pull(44100, out), 0);
    EXPECT_DOUBLE_EQ(b->offset.first, 100 + (44100 - 500));
    EXPECT_NEAR(b->offset.second, 1 + (44100 - 500) / 44100.0 * 2, 1e-9) << "beats at 120 per minute";
    // The next feeder counts from the start of this block, and the offset makes up for the time
    // since the missed switch; both are needed for the right phase.
    EXPECT_EQ(b->startFrame(), 44100);
    EXPECT_TRUE(a->blocks.empty());
    EXPECT_EQ(slot.current.get(), b.get());
}

TEST_F(FeederSupplierTest, ANextFeedersErrorIsReturnedAndTheSlotKept)
{
    RampRef a = ramp(0), b = ramp(1e4);
    b->status = -50;
    schedule(a, b, 1200, 1300);
    Channels out(1, 512);
    EXPECT_EQ(pull(1000, out), -50);
    // Block frame 199 is frame 1199, the last one that belongs to the current feeder alone, and it
    // is still delivered although the callback returns an error.
    EXPECT_EQ(out[0][199], a->value(1199, 0));
    EXPECT_EQ(out[0][300], 0.0f) << "nothing stale where the next feeder failed";
    // The hand-over is not completed after a failure: current, next and switch frame stay, so the
    // slot still holds the same schedule for a later block.
    EXPECT_EQ(slot.current.get(), a.get());
    EXPECT_EQ(slot.next.get(), b.get());
    EXPECT_EQ(slot.switchFrame, 1200);
}

TEST_F(FeederSupplierTest, ScrubbingFadesTheBlocksOfAHandOver)
{
    struct Case {
        double switchFrame, endFrame;
        double gainAtMiddle; // fade-in where the current ends, times fade-out where the next starts
    } cases[] = {
        { 1200, 1200, std::sin(M_PI / 4) * std::cos(M_PI / 4) },
        { 900, 1200, std::sin(M_PI / 4) }, // the next started before the block: only the fade-in
    };
    loop::setScrubMode(true);
    for (const Case& c : cases) {
        // Both ramps share a base, so only the scrub gain can change the level. Halfway through
        // 512 frames the first case gives sin(pi/4) * cos(pi/4) = 0.5 and the second about 0.707.
        RampRef a = ramp(0), b = ramp(0);
        schedule(a, b, c.switchFrame, c.endFrame);
        Channels out(1, 512);
        ASSERT_EQ(pull(1000, out), 0);
        const float unfaded = b->value(1256, 0); // the current feeder ended at frame 200
        EXPECT_NEAR(out[0][256], unfaded * c.gainAtMiddle, 1e-2) << c.switchFrame;
        EXPECT_EQ(out[0][0], 0.0f);
    }
    loop::setScrubMode(false);
}

TEST_F(FeederSupplierTest, ABlockLongerThanTheScratchIsHandedOverInPieces)
{
    RampRef a = ramp(0), b = ramp(1e4);
    schedule(a, b, 1200, 1300);
    Channels out(2, 8192);
    ASSERT_EQ(pull(1000, out), 0);
    EXPECT_EQ(slot.scratch.frames(), loop::FeederScratch::kMinimumFrames) << "never grown while rendering";
    // The next feeder has 8192 - 200 = 7992 frames to render, which come as 4096 and then 3896,
    // the second piece starting at 1200 + 4096 = 5296.
    ASSERT_EQ(b->blocks.size(), 2u);
    EXPECT_TRUE(b->blocks[0] == block(1200, 4096));
    EXPECT_TRUE(b->blocks[1] == block(5296, 3896));
    // Frame 250 lies in the overlap of block frames 200 to 299, 300 is the first with the next
    // feeder alone, and 8191 is the last of the block.
    for (std::uint32_t k : { 250u, 300u, 4395u, 4396u, 8191u })
        EXPECT_FLOAT_EQ(out[1][k], (k < 300 ? a->value(1000 + k, 1) : 0.0f) + b->value(1000 + k, 1)) << k;
}

// Hand-overs every block on one track, as the engine's render thread would drive them.
std::vector<float> renderHandOvers(float base, int blocks)
{
    // Track, slot and feeders are local, so two calls on different threads share nothing but what
    // the callback itself may keep.
    auto track = std::make_unique<FakeTrack>();
    loop::FeederSlot slot;
    track->slot = &slot;
    slot.host = track.get();
    RampRef a(new RampFeeder(track.get(), base)), b(new RampFeeder(track.get(), base + 1e5f));
    a->recording = b->recording = false;
    // Cue i crossfades over frames 100 to 150 of block i. Even cues bring b and odd ones a, and
    // since a starts as the current feeder every cue changes the feeder.
    for (int i = 0; i < blocks; ++i)
        track->cues.push_back({ i % 2 ? a : b, i * 256.0 + 100, i * 256.0 + 150 });
    slot.current = a;
    std::vector<float> rendered;
    rendered.reserve(std::size_t(blocks) * 256 * 2);
    Channels out(2, 256);
    for (int i = 0; i < blocks; ++i) {
        loop::CFeeder::supplierProc(&slot, i * 256.0, 2, 256, out.get(), nullptr);
        rendered.insert(rendered.end(), out[0].begin(), out[0].end());
        rendered.insert(rendered.end(), out[1].begin(), out[1].end());
    }
    slot.current = slot.next = nullptr;
    return rendered;
}

TEST(FeederSupplierThreads, TwoTracksRenderingAtOnceGiveWhatEachGivesAlone)
{
    // The reference runs come first, one after the other on this thread. The second uses a distant
    // base, so samples that strayed from one track into the other would not match.
    const std::vector<float> aloneFirst = renderHandOvers(0, 400);
    const std::vector<float> aloneSecond = renderHandOvers(3e6f, 400);
    std::vector<float> first, second;
    std::thread one([&] { first = renderHandOvers(0, 400); });
    std::thread two([&] { second = renderHandOvers(3e6f, 400); });
    one.join();
    two.join();
    EXPECT_EQ(first, aloneFirst);
    EXPECT_EQ(second, aloneSecond);
}

TEST(SilentFeederTest, ContainsOnlyTheEmptySectionAndRendersSilence)
{
    FakeTrack track;
    // Looping is asked for as false here, yet the silent feeder reports itself as looping below,
    // whatever was requested.
    loop::IFeederRef silent = loop::createFeeder({}, &track, 2, false, true, true);
    ASSERT_NE(dynamic_cast<loop::CSilentFeeder*>(silent.get()), nullptr) << "silent wins over stretching";
    EXPECT_TRUE(silent->containsSection({}));
    loop::CSequencedObjectRef section(new loop::CSequencedObject(0, 4));
    EXPECT_FALSE(silent->containsSection(section));
    EXPECT_TRUE(silent->isLooping());

    Channels out(2, 32);
    EXPECT_EQ(silent->render(12345, 2, 32, out.get()), 0);
    EXPECT_EQ(out[0], std::vector<float>(32, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(32, 0.0f));

    AudioStreamBasicDescription format {};
    silent->getFormat(&format);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    // A null format pointer must be accepted and simply ignored.
    silent->getFormat(nullptr);
}

TEST(SilentFeederTest, OnlyAStretchingFeederAcceptsTheStretchingState)
{
    FakeTrack track;
    // Neither the plain nor the silent feeder was created with stretching, so both must refuse
    // with the same message and keep their state at false.
    for (bool silent : { false, true }) {
        loop::IFeederRef feeder = loop::createFeeder({}, &track, 2, false, false, silent);
        try {
            feeder->setStretchingState(true);
            ADD_FAILURE() << "no exception";
        } catch (const rurize::CException& error) {
            EXPECT_STREQ(error.getMessage(),
                "CFeeder::setStretchingState called in feeder created without stretching request.");
        }
        EXPECT_FALSE(feeder->getStretchingState());
    }
}

} // namespace
