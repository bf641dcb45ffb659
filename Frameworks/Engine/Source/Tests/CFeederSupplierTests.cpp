/*
 * Drives CFeeder::supplierProc, which renders a track's feeder slot into channel buffers, and
 * checks the feeders that createFeeder returns. The fixture links a fake track and a slot to each
 * other; a test puts ramp feeders in the slot and pulls blocks at chosen times. A ramp's samples
 * depend on its base, the time, the frame and the channel, so a value shows who rendered it and
 * from where. The fake track counts the reports and cue requests that reach it. The silent feeder
 * tests need no slot and call the feeder directly.
 */
#include "CFeeder.h"
#include "FeederTestSupport.h"

#include "CException.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using feedertest::Channels;
using feedertest::FakeTrack;
using feedertest::kGarbage;
using feedertest::RampFeeder;

class FeederSupplierTest : public ::testing::Test
{
private:
    // Declared ahead of the reference and the slot below: members are built in order and destroyed
    // in reverse, so the track exists before the reference binds to it and outlives the slot.
    std::unique_ptr<FakeTrack> m_track = std::make_unique<FakeTrack>();

protected:
    FeederSupplierTest()
    {
        track.slot = &slot;
        slot.host = &track;
    }
    // Ramp feeders are built with a pointer to the track, so the slot lets go of them while the
    // track and slot are both still alive.
    ~FeederSupplierTest() override { slot.current = slot.next = nullptr; }
    // The bitmap is global to the process; all bits are set again so that a mask from one test
    // cannot mute channels in the next.
    void TearDown() override { loop::setPlaybackChannelBitmap(0xFFFFFFFFu); }

    rurize::CSharedObjectRef<RampFeeder, loop::IFeeder> ramp(float base)
    {
        return rurize::CSharedObjectRef<RampFeeder, loop::IFeeder>(new RampFeeder(&track, base));
    }
    OSStatus pull(double t, Channels& out)
    {
        // Starts as true so that the check below proves the supplier cleared it.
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

    // Here the slot exists but has no current feeder, unlike the null slot above; both must
    // overwrite the buffers with zeros.
    Channels again(2, 64);
    EXPECT_EQ(pull(100, again), 0);
    EXPECT_EQ(again[1], std::vector<float>(64, 0.0f));
    EXPECT_EQ(track.reports, 0) << "nothing reaches the track without a current feeder";
}

TEST_F(FeederSupplierTest, MissingBuffersAreAParameterError)
{
    Channels out(2, 8);
    // The first channel is valid and the second is missing. The garbage still in the first one
    // afterwards shows that nothing is written before the error, -50 (paramErr), is returned.
    float* oneMissing[2] = { out[0].data(), nullptr };
    EXPECT_EQ(loop::CFeeder::supplierProc(&slot, 0, 2, 8, nullptr, nullptr), -50);
    EXPECT_EQ(loop::CFeeder::supplierProc(&slot, 0, 2, 8, oneMissing, nullptr), -50);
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
    // Channel 1, frame 15 of a ramp with base 0 pulled at 1000: 1000 + 15, plus 0.25 for the
    // channel.
    EXPECT_EQ(out[1][15], 1015.25f);

    // A next feeder without a switch frame waits; the cue map is not asked again.
    slot.next = ramp(5000);
    // A switch frame of -1 means that no switch is set. Had the next feeder played, the first
    // sample would be 5000 + 1016 = 6016, not 1016.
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
    // Bit n governs channel n. Bitmap 3 on four channels leaves bits 2 and 3 clear, so the last
    // two are silent.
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
    // With base 1 and time 0, frame 7 holds 8 plus the channel's share, never zero by itself, so a
    // zero there comes from the bitmap.
    slot.current = ramp(1);
    for (const Case& c : cases) {
        loop::setPlaybackChannelBitmap(c.bitmap);
        Channels out(c.channels, 8);
        ASSERT_EQ(pull(0, out), 0);
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(out[ch][7] != 0.0f, c.audible[ch]) << "bitmap " << c.bitmap << " channel " << ch;
    }
}

TEST(SilentFeederTest, ContainsOnlyTheEmptySectionAndRendersSilence)
{
    FakeTrack track;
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
    // A null destination must be tolerated; there is no result to compare, so returning normally
    // is the whole check.
    silent->getFormat(nullptr);
}

TEST(SilentFeederTest, OnlyAStretchingFeederAcceptsTheStretchingState)
{
    FakeTrack track;
    // Neither an ordinary nor a silent feeder was made for stretching here, so both must throw,
    // and the state must still read false afterwards.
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
