// The plain feeder over sections of files made with sox, read through the memory context (loops)
// and the converting context with its caches (one-shots).

#include "CFeeder.h"
#include "CStretchFeeder.h"
#include "FeederTestSupport.h"

#include "AllocationCounter.h"
#include "CAudioSection.h"
#include "CCrossfadeUtils.h"
#include "CDiskCache.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CMemoryFileContext.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "EngineTestSupport.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using feedertest::Channels;
using feedertest::FakeTrack;

// Exposes the position the feeder left.
class ProbeFeeder : public loop::CFeeder
{
public:
    using loop::CFeeder::CFeeder;
    // The source frame that follows the last block: wrapped into the audio for a loop, but counted
    // on past the end for a one-shot, as in 1312 for 1,000 frames of audio.
    std::int32_t position() const { return m_position; }
};
using ProbeRef = rurize::CSharedObjectRef<ProbeFeeder, loop::IFeeder>;

// A sox file of frames frames and channels channels (distinct tones), 32-bit float at 44.1 kHz,
// with what sox decodes from it.
struct Fixture {
    std::string path;
    std::uint32_t channels;
    // Decoded by sox and not by the engine, which makes it an independent reference. Frame f of
    // channel c sits at f * channels + c.
    std::vector<float> samples; // interleaved

    // There is no range check, and a negative frame would turn into a huge index, so callers test
    // for their -1 marker before they ask.
    float at(std::int64_t frame, std::uint32_t channel) const
    {
        return samples[std::size_t(frame) * channels + channel];
    }
};

// One render cycle as the engine brackets it: the caches adopt what their workers published.
template <class Render> void renderCycle(Render render)
{
    // The closing calls below run even when a test assertion fails inside the passed lambda,
    // because the assertion returns from the lambda alone.
    loop::CDiskCache::instance()->preRender();
    loop::CSampleCache::instance()->preRender();
    loop::CSRSampleCache::instance()->preRender();
    render();
    loop::CDiskCache::instance()->postRender();
    loop::CSampleCache::instance()->postRender();
    loop::CSRSampleCache::instance()->postRender();
}

// Each test writes its audio with sox into a scratch directory, wraps it in a section, puts a
// feeder on that and compares what it renders with what sox decodes. The fake track is the
// fixture's own and stays the same through a test, so cases that change its fields have to set or
// reset them.
class FeederTest : public ::testing::Test
{
protected:
    void SetUp() override { loop::setPlaybackChannelBitmap(0xFFFFFFFFu); }
    void TearDown() override
    {
        loop::setGlobalOption(false);
        // TearDown runs before the fixture is destroyed, so retired feeders are gone while the
        // track they were made for still exists.
        loop::releaseRetiredFeeders();
    }

    // Every channel up to the sixth gets a different tone, so a swapped or wrongly folded channel
    // shows up in the samples.
    Fixture make(const std::string& name, std::uint32_t channels, std::uint32_t frames)
    {
        static const char* tones[]
            = { "sine 440", "sine 660", "square 220", "sawtooth 330", "sine 1000", "triangle 150" };
        std::string synth;
        for (std::uint32_t c = 0; c < channels; ++c)
            synth += std::string(" ") + tones[c % 6];
        const std::string path = (m_scratch / name).string();
        // The s after the number makes sox take the length in samples and not in seconds, which
        // gives files of an exact frame count.
        lwtest::commandOutput("sox -r 44100 -c " + std::to_string(channels) + " -n -e floating-point -b 32 '"
            + path + "' synth " + std::to_string(frames) + "s" + synth + " vol 0.5 2>&1");
        Fixture fixture { path, channels, lwtest::soxSamples<float>(path, "f32") };
        // Catches a sox run that failed or wrote another length before the tests index into the
        // samples.
        EXPECT_EQ(fixture.samples.size(), std::size_t(frames) * channels) << name;
        return fixture;
    }

    // A section of the whole fixture; loops read through the memory context, one-shots through
    // the converting context and its caches.
    loop::CSequencedObjectRef section(const Fixture& fixture, bool loop = true)
    {
        loop::IAudioSourceRef source
            = loop::CFileAudioSource::create(lwtest::fileURL(fixture.path), 0, false, false, false, false);
        loop::CAudioSectionRef made(new loop::CAudioSection(source, 0.0, 4.0, -1));
        // The mode decides which context the section is read through, so it is set here, before a
        // feeder sees the section.
        made->setMode(loop ? loop::CAudioSection::kModeLoop : loop::CAudioSection::kModeOneShot);
        return made;
    }

    // Builds the feeder directly and not through createFeeder, so that the test keeps the probe
    // type and can ask for its position. An empty section is allowed and gives a feeder without
    // audio.
    ProbeRef feeder(const loop::CSequencedObjectRef& section, bool looping)
    {
        ProbeRef made(new ProbeFeeder(section, m_track.get()));
        made->setLooping(looping);
        made->reloadFromAudioSource();
        return made;
    }

    // The render thread never waits for the caches: a converting context is prefetched, and read
    // until the caches hold the whole fixture.
    static void warm(const loop::CSequencedObjectRef& placed, loop::CFeeder& f, const Fixture& fixture)
    {
        // The section passed in must be an audio section, since prefetch is called on it right
        // away.
        auto* audio = dynamic_cast<loop::CAudioSection*>(placed.get());
        const std::int64_t frames = std::int64_t(fixture.samples.size() / fixture.channels);
        audio->prefetch(0, frames, 0);
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->updateLRU(true);
        Channels out(fixture.channels, std::uint32_t(frames));
        // Up to 400 tries with a pause of 5 ms between them, so about two seconds of waiting at
        // most before the test is marked as failed.
        for (int attempt = 0; attempt < 400; ++attempt) {
            // The trial renders start at source frame 0, so warming overwrites the feeder's start
            // and offset; a test has to set its own values afterwards.
            f.setStartTime(0, 0);
            f.setSourceOffset(0, 0);
            renderCycle([&] { f.render(0, fixture.channels, std::uint32_t(frames), out.get()); });
            // The last frame and frame 1 of the first channel stand for the whole file. Frame 0
            // would prove nothing: the first channel is a sine, which starts at zero and so looks
            // like silence.
            if (out[0][std::size_t(frames - 1)] == fixture.at(frames - 1, 0) && out[0][1] == fixture.at(1, 0))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the caches never held " << fixture.path;
    }

    FakeTrack& track() { return *m_track; }

    // The slot hands over from a to b at switchFrame, crossfading up to endFrame, both feeders
    // fading in shape after their sections; the test's track hosts it with no cue to follow.
    void handOver(loop::FeederSlot& slot, const loop::IFeederRef& a, const loop::IFeederRef& b,
        std::int32_t shape, double switchFrame, double endFrame)
    {
        // Section settings such as fade-in and position must be made before this call, because the
        // fades are worked out from the section here.
        for (const loop::IFeederRef& f : { a, b }) {
            dynamic_cast<loop::CFeeder*>(f.get())->updateSectionFades();
            f->setFadeShapes(shape, shape);
        }
        // The next feeder plays its first source frame exactly at the switch. The current feeder's
        // start is left as the caller set it.
        b->setStartTime(switchFrame, 0);
        slot.host = &track();
        track().slot = &slot;
        // With the cue list empty and its index back at 0, nothing refills the slot after the
        // hand-over, so the same track can host one slot after another.
        track().cues.clear();
        track().nextCue = 0;
        // The slot now holds references to both feeders, and the tests clear them before they go
        // on to use the feeders alone.
        slot.current = a;
        slot.next = b;
        slot.switchFrame = switchFrame;
        slot.endFrame = endFrame;
    }

    lwtest::ScratchDir m_scratch;

private:
    std::unique_ptr<FakeTrack> m_track = std::make_unique<FakeTrack>();
};

TEST_F(FeederTest, PositionsLoopAndEndAsTheSampleTimeSays)
{
    const Fixture stereo = make("loop.wav", 2, 1000);
    struct Case {
        const char* name;
        bool looping, oneShotContext;
        double t;
        // The source phase is the sample time minus this start plus the offset: 1100 - 1000 + 50 =
        // 150 in the third case.
        std::int32_t startFrame;
        double sourceOffset;
        // Source frame played at block frame k, or -1 for silence.
        std::function<std::int64_t(std::uint32_t)> source;
        // Phase plus block length, wrapped for loops only: 800 + 512 = 1312 becomes 312 in a loop
        // of 1,000 frames but stays 1312 for a one-shot.
        std::int32_t positionAfter;
        // Counts blocks of a one-shot that run past the end of its audio; a loop reports none.
        int oneShotFinishes;
    } cases[] = {
        { "looping across the end", true, false, 800, 0, 0,
            [](std::uint32_t k) { return k < 200 ? 800 + k : k - 200; }, 312, 0 },
        { "looping, real context", true, true, 800, 0, 0,
            [](std::uint32_t k) { return k < 200 ? 800 + k : k - 200; }, 312, 0 },
        { "inside, started later with an offset", false, false, 1100, 1000, 50,
            [](std::uint32_t k) { return 150 + k; }, 662, 0 },
        { "one-shot running out", false, true, 800, 0, 0,
            [](std::uint32_t k) { return k < 200 ? std::int64_t(800 + k) : -1; }, 1312, 1 },
        { "one-shot after its end", false, false, 1312, 0, 0, [](std::uint32_t) { return -1; }, 1824, 1 },
        // The offset joins the phase before wrapping: a carried offset longer than the loop.
        { "looping with an offset past the length", true, false, 100, 0, 2300,
            [](std::uint32_t k) { return (400 + k) % 1000; }, 912, 0 },
        { "a loop shorter than the block repeats", true, false, 1900, 0, 0,
            [](std::uint32_t k) { return (900 + k) % 1000; }, 412, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The track is shared by all cases, so the count starts again for each one.
        track().oneShotFinishes = 0;
        const loop::CSequencedObjectRef placed = section(stereo, !c.oneShotContext);
        ProbeRef f = feeder(placed, c.looping);
        if (c.oneShotContext)
            warm(placed, *f, stereo);
        // Set after warming, which leaves both values at zero.
        f->setStartTime(c.startFrame, 0);
        f->setSourceOffset(c.sourceOffset, 0);
        // The block length hangs on the word "shorter" in the case name. With 1,512 frames from
        // phase 900 the loop wraps twice, after 100 and after 1,100 frames, and ends at 412;
        // renaming the case would bring back 512 frames.
        const std::uint32_t frames = std::string(c.name).find("shorter") != std::string::npos ? 1512 : 512;
        Channels out(2, frames);
        ASSERT_EQ(f->render(c.t, 2, frames, out.get()), 0);
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t k = 0; k < frames; ++k) {
                // A source frame of -1 stands for silence, so the buffers' fill value must have
                // been overwritten there too.
                const std::int64_t s = c.source(k);
                ASSERT_FLOAT_EQ(out[ch][k], s < 0 ? 0.0f : stereo.at(s, ch))
                    << "channel " << ch << " frame " << k;
            }
        // For the offset case, 100 + 2300 = 2400 wraps to 400, and 512 frames later the position
        // is 912.
        EXPECT_EQ(f->position(), c.positionAfter);
        EXPECT_EQ(track().oneShotFinishes, c.oneShotFinishes);
    }
}

// One looping feeder played on: each block must start where the sample time, start, offset and
// the current loop length put it, whether it follows the last block or jumps.
TEST_F(FeederTest, ALoopPlayedOnWrapsEachBlockFromItsOwnPhase)
{
    const Fixture longer = make("long.wav", 2, 1000);
    const Fixture shorter = make("short.wav", 2, 700);
    struct Step {
        const char* name;
        // Times are mostly consecutive, each the last time plus the last block's length. The jump
        // back to 300 breaks this on purpose, and 812 and 3312 then follow on from it.
        double t;
        std::int32_t startFrame;
        double sourceOffset;
        std::uint32_t frames;
        bool reloadShorter;
    } steps[] = {
        { "first block", 0, 0, 0, 512, false },
        { "next block wraps inside", 512, 0, 0, 512, false },
        { "next block after the wrap", 1024, 0, 0, 512, false },
        { "the start moves", 1536, 100, 0, 512, false },
        { "the offset moves", 2048, 100, 300, 512, false },
        { "the time jumps back", 300, 0, 0, 512, false },
        { "a block longer than the loop", 812, 0, 0, 2500, false },
        { "next after the long block", 3312, 0, 0, 512, false },
        { "same phase, shorter audio", 3824, 0, 0, 512, true },
        { "next in the shorter audio", 4336, 0, 0, 512, false },
    };
    const loop::CSequencedObjectRef first = section(longer);
    ProbeRef f = feeder(first, true);
    const Fixture* playing = &longer;
    // The same feeder goes through all steps, so their order matters: a position kept from one
    // block must be used only if it still fits the next one.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.reloadShorter) {
            // Replaces the feeder's audio while its start and offset stay the same. At 3824 the
            // phase is 824 in the longer file but 3824 % 700 = 324 in the shorter one.
            f->addSection(section(shorter));
            playing = &shorter;
        }
        f->setStartTime(step.startFrame, 0);
        f->setSourceOffset(step.sourceOffset, 0);
        Channels out(2, step.frames);
        ASSERT_EQ(f->render(step.t, 2, step.frames, out.get()), 0);
        const auto length = std::int64_t(playing->samples.size() / 2);
        // Worked out afresh from the step alone. When the start moves to 100, time 1536 gives 1436
        // and so frame 436, whereas merely playing on would give 536. The phase is never negative
        // in these steps, so the plain remainder is enough.
        const std::int64_t phase = std::int64_t(step.t) - step.startFrame + std::int64_t(step.sourceOffset);
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t k = 0; k < step.frames; ++k)
                ASSERT_FLOAT_EQ(out[ch][k], playing->at((phase + k) % length, ch))
                    << "channel " << ch << " frame " << k;
    }
}

TEST_F(FeederTest, ABlockBeforeTheFirstFrameIsAnErrorWithSilence)
{
    const Fixture stereo = make("early.wav", 2, 1000);
    // Being a loop does not help: the time before the start is not wrapped backwards into the
    // audio.
    for (bool looping : { false, true }) {
        ProbeRef f = feeder(section(stereo), looping);
        f->setStartTime(1000, 0);
        Channels out(2, 64);
        // Only the first of the 64 frames lies before the start at 1000, yet the whole block is
        // refused with -50 and silenced.
        EXPECT_EQ(f->render(999, 2, 64, out.get()), -50) << looping;
        EXPECT_EQ(out[0], std::vector<float>(64, 0.0f)) << "no stale samples play";
        // The error leaves nothing behind: the next block, exactly at the start, plays from source
        // frame 0.
        EXPECT_EQ(f->render(1000, 2, 64, out.get()), 0);
        EXPECT_FLOAT_EQ(out[1][63], stereo.at(63, 1));
    }
}

TEST_F(FeederTest, ChannelsAreSpreadOrFoldedToTheTracksWidth)
{
    const Fixture mono = make("mono.wav", 1, 3000);
    const Fixture quad = make("quad.wav", 4, 3000);
    // The level at which a mono source reaches each channel of the six-channel track, apart from
    // channel index 3, which stays silent.
    const float spread = 0.4f;
    struct Case {
        const char* name;
        const Fixture& fixture;
        std::uint32_t outChannels;
        std::uint32_t pannerMode;
        // Either flag keeps mono audio at full level on the first two outputs and off the others,
        // in place of the spread over the six channels.
        bool audioEditor, preview;
        // Expected output channel c at source frame s.
        std::function<float(const Fixture&, std::uint32_t, std::int64_t)> expected;
        // Takes a one-shot, which must be warmed first, so that the mono path is also tried on the
        // converting context.
        bool throughCaches = false; // a one-shot's converting context instead of memory
    } cases[] = {
        { "mono on a six-channel track", mono, 6, '6chn', false, false,
            [&](const Fixture& f, std::uint32_t c, std::int64_t s) {
                return c == 3 ? 0.0f : f.at(s, 0) * spread;
            } },
        { "mono, audio-editor engine", mono, 6, '6chn', true, false,
            [](const Fixture& f, std::uint32_t c, std::int64_t s) { return c < 2 ? f.at(s, 0) : 0.0f; } },
        { "mono, preview track", mono, 6, '6chn', false, true,
            [](const Fixture& f, std::uint32_t c, std::int64_t s) { return c < 2 ? f.at(s, 0) : 0.0f; } },
        { "mono one-shot, preview track, read through the caches", mono, 6, '6chn', false, true,
            [](const Fixture& f, std::uint32_t c, std::int64_t s) { return c < 2 ? f.at(s, 0) : 0.0f; },
            true },
        { "mono on stereo", mono, 2, 0, false, false,
            [](const Fixture& f, std::uint32_t, std::int64_t s) { return f.at(s, 0); } },
        { "four channels folded to stereo", quad, 2, 0, false, false,
            [](const Fixture& f, std::uint32_t c, std::int64_t s) { return f.at(s, c) + f.at(s, c + 2); } },
        { "four channels folded to mono", quad, 1, 0, false, false,
            [](const Fixture& f, std::uint32_t, std::int64_t s) {
                return f.at(s, 0) + f.at(s, 1) + f.at(s, 2) + f.at(s, 3);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        track().pannerMode = c.pannerMode;
        // This option lies outside the track and the feeder, so each case sets it, and TearDown
        // turns it off even if a case stops early.
        loop::setGlobalOption(c.audioEditor);
        const loop::CSequencedObjectRef placed = section(c.fixture, !c.throughCaches);
        ProbeRef f = feeder(placed, !c.throughCaches);
        if (c.throughCaches)
            warm(placed, *f, c.fixture);
        f->setPreviewFlag(c.preview);
        // Longer than the fold-down scratch: read in pieces.
        Channels out(c.outChannels, 2500);
        // The block reads source frames 100 to 2599 of 3,000, so loops do not wrap and the
        // one-shot does not run out.
        ASSERT_EQ(f->render(100, c.outChannels, 2500, out.get()), 0);
        // Folding adds without scaling: outputs 0 and 1 take channels 0 + 2 and 1 + 3, and a mono
        // output takes all four. Every seventh frame is compared.
        for (std::uint32_t ch = 0; ch < c.outChannels; ++ch)
            for (std::uint32_t k = 0; k < 2500; k += 7)
                ASSERT_NEAR(out[ch][k], c.expected(c.fixture, ch, 100 + k), 1e-6)
                    << "channel " << ch << " frame " << k;
    }
    track().pannerMode = 0;
}

TEST_F(FeederTest, ReloadDuringReadsNeverMixesFormats)
{
    // The reading set (context, format, channel count, buffer list) swaps as a whole: a render
    // racing reloads between a mono and a four-channel section sees one or the other, or silence.
    const Fixture mono = make("a.wav", 1, 3000);
    const Fixture quad = make("b.wav", 4, 3000);
    const loop::CSequencedObjectRef first = section(mono), second = section(quad);
    ProbeRef f = feeder(first, true);
    std::atomic<bool> done { false };
    std::thread reloader([&] {
        // Each round adds one section and then removes it, so there are moments when the feeder
        // has no audio at all. That is why silence counts as a valid result below.
        for (int i = 0; i < 40; ++i) {
            f->addSection(i % 2 ? first : second);
            f->removeSection(i % 2 ? first : second);
        }
        done = true;
    });
    Channels out(2, 512);
    while (!done) {
        // Rendering must succeed in every state the reloads pass through; a missing section is
        // silence and not an error.
        ASSERT_EQ(f->render(0, 2, 512, out.get()), 0);
        // One frame is enough to tell the states apart: the mono file gives its own sample, the
        // four-channel one the sum of channels 0 and 2. Anything else would be a mix of an old and
        // a new format.
        const float left = out[0][100];
        const bool monoFrame = left == mono.at(100, 0);
        const bool quadFrame = std::abs(left - (quad.at(100, 0) + quad.at(100, 2))) < 1e-6;
        EXPECT_TRUE(monoFrame || quadFrame || left == 0.0f) << left;
    }
    reloader.join();
}

// Atomic because the notification may arrive on another thread than the one that reads the count.
std::atomic<int> gOverloads { 0 };

void overloaded(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    ++gOverloads;
}

// Waits up to a second for the delivery of render notifications.
int overloadsAfterDelivery(int expected)
{
    // Stops as soon as the expected count is there, or after 200 waits of 5 ms.
    for (int i = 0; i < 200 && gOverloads.load() < expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stays a little longer even when the count is reached, so that a notification too many would
    // still be counted and fail the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return gOverloads.load();
}

TEST_F(FeederTest, AShortReadIsSilentAndReportsADiskOverloadOncePerStart)
{
    enginetest::useNullDeviceAt44100();
    loop::CEngineRef engine(new loop::CEngine());
    // The track keeps a plain pointer to the engine, which the test clears at its end, before the
    // local reference lets the engine go.
    track().engine = engine.get();
    const Fixture stereo = make("cold.wav", 2, 20000);
    // Nothing prefetched: the render thread's read finds the caches cold.
    const loop::CSequencedObjectRef placed = section(stereo, false);
    ProbeRef f = feeder(placed, false);
    // Only its address matters: it identifies this observer when it is added and again when it is
    // removed.
    static int observer;
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &observer, overloaded,
        CFSTR("Disk Overload"), nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    gOverloads = 0;

    struct Case {
        const char* name;
        // Set on the engine before the block; a reported overload clears it, which is what limits
        // reports to one per start.
        bool starting, preview;
        double t;
        // A running total over all cases and not a count per case, so the cases depend on their
        // order.
        int overloadsAfter;
        // Stays true after the preview case: a preview feeder neither reports nor uses up the
        // pending start.
        bool startingAfter;
    } cases[] = {
        { "a start of the timeline reports", true, false, 0, 1, false },
        { "once per start", false, false, 4096, 1, false },
        { "never for the preview track", true, true, 8192, 1, true },
        { "the next start reports again", true, false, 12288, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->setStartingPlayback(c.starting);
        f->setPreviewFlag(c.preview);
        Channels out(2, 512);
        // Goes through the full cycle so that the caches see the read as they would in the engine.
        // The render still returns 0: a short read is silence and no failure.
        renderCycle([&] { ASSERT_EQ(f->render(c.t, 2, 512, out.get()), 0); });
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (float v : out[ch])
                ASSERT_TRUE(v == 0.0f || std::abs(v) <= 0.5f) << "nothing stale is left: " << v;
        // In cases that add no report the total is already reached, so this only waits the short
        // extra time and checks that nothing more arrives.
        EXPECT_EQ(overloadsAfterDelivery(c.overloadsAfter), c.overloadsAfter);
        EXPECT_EQ(engine->isStartingPlayback(), c.startingAfter);
    }
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &observer);
    track().engine = nullptr;
}

TEST_F(FeederTest, APendingTempoChangeAppliesInTheBlockThatReachesIt)
{
    struct Case {
        // The change is pending for frame 1000. A block that ends before it leaves it alone, one
        // that contains it applies it at 1000, and one that starts after it applies it at its own
        // first frame.
        double blockStart;
        bool applied;
        double changeFrame;
    } cases[] = {
        { 0, false, 0 }, // the block ends at 512: not yet
        { 512, true, 1000 }, // [512, 1024) contains 1000
        { 2048, true, 2048 }, // no block covered it: as of the block's start
    };
    const Fixture stereo = make("tempo.wav", 2, 4000);
    const loop::CSequencedObjectRef placed = section(stereo);
    // A silent feeder must take the change as well, since the tempo belongs to the track and moves
    // on even while nothing sounds.
    for (bool silent : { false, true })
        for (const Case& c : cases) {
            SCOPED_TRACE(c.blockStart);
            // Filled in completely and then set as one value, which also undoes what the case
            // before applied.
            loop::TrackTempo start;
            start.tempo = 120;
            start.pendingTempo = 60;
            start.pendingChangeFrame = 1000;
            track().tempo.set(start);
            loop::IFeederRef f = loop::createFeeder(
                silent ? loop::CSequencedObjectRef() : placed, &track(), 2, true, false, silent);
            Channels out(2, 512);
            f->render(c.blockStart, 2, 512, out.get());
            const loop::TrackTempo tempo = track().tempo.get();
            if (!c.applied) {
                EXPECT_EQ(tempo.pendingTempo, 60.0f);
                continue;
            }
            // Both pending fields go back to -1, which marks that no change is waiting.
            EXPECT_EQ(tempo.pendingTempo, -1.0f);
            EXPECT_EQ(tempo.pendingChangeFrame, -1.0);
            EXPECT_EQ(tempo.tempo, 60.0f);
            EXPECT_EQ(tempo.changeFrame, c.changeFrame);
            // Up to the change the old tempo counts: 120 per minute is 2 beats a second, so frame
            // 1000 lies at 1000 / 44100 * 2, about 0.045 beats.
            EXPECT_DOUBLE_EQ(tempo.beatsAtChange, c.changeFrame / 44100 * 2);
            // From the change on one beat lasts a second, so the beat after it comes 44,100 frames
            // later. A conversion that used the new tempo from frame 0 would miss this.
            EXPECT_DOUBLE_EQ(f->beatsToFrames(tempo.beatsAtChange + 1), c.changeFrame + 44100)
                << "60 per minute";
        }
}

TEST(FeederSettings, BitmapOverrideAndSendOffsetKeepWhatWasInForce)
{
    loop::setPlaybackChannelBitmap(0b101);
    // Switched on twice and off once below: the override is a plain state and does not count its
    // calls.
    loop::setPlaybackChannelBitmapOverride(true);
    loop::setPlaybackChannelBitmapOverride(true);
    EXPECT_EQ(loop::playbackChannelBitmap(), 0xFFFFFFFFu);
    loop::setPlaybackChannelBitmap(0b11); // waits for the override to end
    EXPECT_EQ(loop::playbackChannelBitmap(), 0xFFFFFFFFu);
    loop::setPlaybackChannelBitmapOverride(false);
    EXPECT_EQ(loop::playbackChannelBitmap(), 0b11u);
    // Ending an override that is no longer on must not bring back an older bitmap.
    loop::setPlaybackChannelBitmapOverride(false);
    EXPECT_EQ(loop::playbackChannelBitmap(), 0b11u);
    loop::setPlaybackChannelBitmap(0xFFFFFFFFu);
}

TEST_F(FeederTest, SectionFadesFollowTheSectionAndTheAppliedSendOffset)
{
    enginetest::useNullDeviceAt44100();
    loop::CEngineRef engine(new loop::CEngine());
    track().engine = engine.get();
    const Fixture stereo = make("fades.wav", 2, 1000);
    const loop::CSequencedObjectRef placed = section(stereo);
    auto* audio = dynamic_cast<loop::CAudioSection*>(placed.get());
    // Position 1, duration 4 and fades of 0.5 and 1 beats put the fade-in at beats 1 to 1.5 and
    // the fade-out at 4 to 5.
    audio->setPosition(1.0);
    audio->setDuration(4.0);
    audio->setFadeIn(0.5);
    audio->setFadeOut(1.0);
    ProbeRef f = feeder(placed, true);
    auto frames = [&](double beats) { return engine->beatsToFrames(beats); };
    // Each pair receives the first and the last frame of one fade.
    double in[2], out[2];

    // Only requests the offset. It takes effect when a block reaches beat 2, so the fades worked
    // out right after this still ignore it.
    loop::setSendToEngineOffset(2.0);
    f->updateSectionFades();
    f->getSectionFades(in, out);
    EXPECT_EQ(in[0], frames(1.0)) << "the offset counts only once it has taken effect";
    EXPECT_EQ(in[1], frames(1.5));
    EXPECT_EQ(out[0], frames(4.0));
    EXPECT_EQ(out[1], frames(5.0));

    Channels block(2, 64);
    // This block ends exactly at beat 2 and does not contain it, so the offset is still waiting
    // afterwards.
    f->applyFades(frames(2.0) - 64, 2, 64, block.get());
    EXPECT_EQ(loop::appliedSendToEngineOffset(), 0.0);
    // The first frame is now beat 2 itself, and that is enough to apply the offset.
    f->applyFades(frames(2.0), 2, 64, block.get());
    EXPECT_EQ(loop::appliedSendToEngineOffset(), 2.0);
    // Applying the offset does not move fades already worked out; they are computed again here and
    // shift by two beats, from 1 to 3 and from 5 to 7.
    f->updateSectionFades();
    f->getSectionFades(in, out);
    EXPECT_EQ(in[0], frames(3.0));
    EXPECT_EQ(out[1], frames(7.0));

    // Going back to zero takes effect at once, without a block that reaches any frame, and so
    // leaves nothing pending.
    loop::setSendToEngineOffset(0.0);
    EXPECT_EQ(loop::appliedSendToEngineOffset(), 0.0);
    track().engine = nullptr;
}

// A cue map filled on another thread while the render thread takes from it: entries made ahead,
// published by a count.
class CueingTrack : public FakeTrack
{
public:
    // All entries exist from the start, so the vector never reallocates while one thread fills it
    // and the other reads from it.
    explicit CueingTrack(std::size_t capacity) { cues.resize(capacity); }
    // Returns false without touching anything while a next feeder still waits in the slot.
    // Otherwise it returns true, having either filled the slot from the next entry or marked with
    // -1 that none is ready.
    bool takeNextCue(double) override
    {
        if (slot->next)
            return false;
        // The acquire load pairs with the release store of the filling thread: once the count is
        // seen, the entries below it are completely written. nextCue itself is used by the
        // rendering side alone.
        if (nextCue == published.load(std::memory_order_acquire)) {
            slot->switchFrame = -1.0;
            return true;
        }
        const Cue& cue = cues[nextCue++];
        slot->next = cue.feeder;
        slot->switchFrame = cue.switchFrame;
        slot->endFrame = cue.endFrame;
        // The feeder is reused for many cues, so start and offset are set anew each time;
        // otherwise it would play from the phase of its last turn.
        cue.feeder->setStartTime(cue.switchFrame, 0);
        cue.feeder->setSourceOffset(0, 0);
        return true;
    }
    // The number of entries that are ready. It must be raised only after the entry itself has been
    // written.
    std::atomic<std::size_t> published { 0 };
};

TEST_F(FeederTest, TheSupplierCallbackNeitherAllocatesNorFreesOverTenThousandHandOvers)
{
    enginetest::useNullDeviceAt44100();
    loop::CEngineRef engine(new loop::CEngine());
    constexpr int kBlocks = 10000;
    constexpr std::uint32_t kFrames = 256;
    // One entry more than there are cues, so the filled range never reaches the end of the vector.
    auto cueing = std::make_unique<CueingTrack>(kBlocks + 1);
    CueingTrack& t = *cueing;
    t.engine = engine.get();
    loop::FeederSlot slot;
    slot.host = &t;
    t.slot = &slot;

    // Four channels on a two-channel track make every block of this feeder go through the
    // fold-down, so that path is measured too.
    const Fixture quad = make("quad.wav", 4, 5000);
    const Fixture stereo = make("stereo.wav", 2, 3000);
    const loop::CSequencedObjectRef folded = section(quad), plain = section(stereo);
    dynamic_cast<loop::CAudioSection*>(folded.get())->setFadeIn(0.5);
    dynamic_cast<loop::CAudioSection*>(plain.get())->setFadeOut(0.5);
    loop::IFeederRef a = loop::createFeeder(folded, &t, 2, true, false, false);
    loop::IFeederRef b = loop::createFeeder(plain, &t, 2, true, false, false);
    for (const loop::IFeederRef& f : { a, b }) {
        // Done before the measured part; the hand-overs then apply the section's own fades
        // together with the crossfade's.
        dynamic_cast<loop::CFeeder*>(f.get())->updateSectionFades();
        f->setFadeShapes(loop::kSCurveFadeShape, loop::kPlus3dBFadeShape);
    }
    (void)t.getSilentFeeder();
    slot.current = a;

    std::thread cuer([&] {
        // Cue i belongs to block i and crossfades over its frames 100 to 200. It alternates b and
        // a, starting with b because a is already the current feeder.
        for (std::size_t i = 0; i < kBlocks; ++i) {
            const double start = double(i) * kFrames;
            t.cues[i] = { i % 2 ? a : b, start + 100, start + 200 };
            // Must stay behind the write of the entry: the release store makes that entry visible
            // to the thread that reads the new count.
            t.published.store(i + 1, std::memory_order_release);
        }
    });
    Channels out(2, kFrames);
    std::uint64_t allocations = 0, frees = 0;
    int failures = 0, handOvers = 0;
    // Blocks render faster than a thread starts on a loaded machine: the first cue is waited for,
    // the rest come while the blocks render.
    while (t.published.load(std::memory_order_acquire) == 0)
        std::this_thread::yield();
    {
        // Counting starts only now, after feeders, buffers and the first cue exist, so the setup
        // does not show up in the result.
        lwtest::AllocationScope scope;
        for (int i = 0; i < kBlocks; ++i) {
            // Compared by address alone and never dereferenced, so it does not matter whether the
            // feeder is still in the slot after the block.
            const loop::IFeeder* before = slot.current.get();
            renderCycle([&] {
                if (loop::CFeeder::supplierProc(&slot, double(i) * kFrames, 2, kFrames, out.get(), nullptr)
                    != 0)
                    ++failures;
            });
            handOvers += slot.current.get() != before;
        }
        allocations = scope.count();
        frees = scope.frees();
    }
    cuer.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(failures, 0);
    // How often the filling thread stays ahead depends on the scheduler, so no exact number is
    // expected. More than half the blocks must hand over, or the zero counts would say little.
    EXPECT_GT(handOvers, kBlocks / 2) << "the cues kept up with the blocks";
    // The slot lets go of its feeders before the retired ones are released, all while their track
    // is still alive.
    slot.current = slot.next = nullptr;
    loop::releaseRetiredFeeders();
}

TEST_F(FeederTest, AClonePlaysTheSameAudioWithItsOwnFades)
{
    const Fixture stereo = make("clone.wav", 2, 1000);
    const loop::CSequencedObjectRef placed = section(stereo);
    loop::IFeederRef original = loop::createFeeder(placed, &track(), 2, false, false, false);
    // With this start, time 110 is source frame 10; the clones are not given a start of their own
    // and must have taken it over.
    original->setStartTime(100, 0);
    original->setCrossfadeIn(0, 50);
    original->setFadeShapes(loop::kSCurveFadeShape, loop::kMinus3dBFadeShape);
    struct Case {
        const char* name;
        bool looping, stretching, silent;
        bool plays;
    } cases[] = {
        { "plain", true, false, false, true },
        // A stretched clone plays from its own anchor: only its kind is checked here.
        { "stretching", false, true, false, true },
        { "silent wins", true, true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three kinds are chosen by the clone call and not by the original, which is neither
        // looping, stretching nor silent.
        loop::IFeederRef copy = loop::cloneFeeder(original, c.looping, c.stretching, c.silent);
        EXPECT_NE(copy.get(), original.get());
        // A silent feeder reports itself as looping in any case, so its answer says nothing about
        // the request.
        if (!c.silent) {
            EXPECT_EQ(copy->isLooping(), c.looping);
        }
        EXPECT_EQ(copy->containsSection(placed), !c.silent);
        Channels out(2, 64);
        ASSERT_EQ(copy->render(110, 2, 64, out.get()), 0);
        EXPECT_EQ(dynamic_cast<loop::CStretchFeeder*>(copy.get()) != nullptr, c.stretching && !c.silent);
        if (c.stretching && !c.silent)
            continue;
        // No crossfade came along: frame 10 of the section plays at full level.
        EXPECT_FLOAT_EQ(out[0][0], c.plays ? stereo.at(10, 0) : 0.0f);
        // Fading a second time over the same buffer may change nothing: index 5 is time 115 and so
        // source frame 15, still at its full level.
        copy->applyFades(110, 2, 64, out.get());
        EXPECT_FLOAT_EQ(out[1][5], c.plays ? stereo.at(15, 1) : 0.0f);
    }
    // An empty reference cannot be cloned and must throw instead of giving an empty feeder.
    EXPECT_THROW(loop::cloneFeeder({}, true, false, false), rurize::CException);
}

TEST_F(FeederTest, ABlockInsideACrossfadeIsWhatEachFeederFadedAloneAddsUpTo)
{
    enginetest::useNullDeviceAt44100();
    loop::CEngineRef engine(new loop::CEngine());
    track().engine = engine.get();
    const Fixture tone = make("tone.wav", 2, 3000), other = make("other.wav", 2, 2000);
    // The crossfade lasts 30,000 frames, far longer than a block, so every block tested lies
    // entirely inside it.
    constexpr double kSwitch = 10000, kEnd = 40000, kBlock = 20000;
    struct Case {
        const char* name;
        std::int32_t shape;
        double currentFadeIn; // beats of the current section's own fade-in
        double nextPosition, nextFadeIn; // beats: where the next section lies, its own fade-in
        // At 20,000 the current loop of 3,000 frames is at 2000 and the next of 2,000 at 0. At
        // 21,800 the next is at 1800 and wraps after 200 frames; at 20,700 the current is at 2700
        // and wraps after 300.
        double block = kBlock; // where the block starts: at 20,000 neither loop wraps inside it
    } cases[] = {
        { "linear", loop::kLinearFadeShape, 0, 100, 0 },
        { "+3 dB", loop::kPlus3dBFadeShape, 0, 100, 0 },
        { "-3 dB", loop::kMinus3dBFadeShape, 0, 100, 0 },
        { "S-curve", loop::kSCurveFadeShape, 0, 100, 0 },
        { "the next section's own fade-in", loop::kSCurveFadeShape, 0, 0, 2 },
        { "the current section still fading in", loop::kSCurveFadeShape, 2, 100, 0 },
        { "the next loop wrapping inside the block", loop::kSCurveFadeShape, 0, 100, 0, 21800 },
        { "the current loop wrapping inside the block", loop::kSCurveFadeShape, 0, 100, 0, 20700 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double block = c.block;
        const loop::CSequencedObjectRef first = section(tone), second = section(other);
        // Fades and position are set on the sections before the feeders are handed over, because
        // the hand-over computes the section fades from them.
        dynamic_cast<loop::CAudioSection*>(first.get())->setFadeIn(c.currentFadeIn);
        second->setPosition(c.nextPosition);
        dynamic_cast<loop::CAudioSection*>(second.get())->setFadeIn(c.nextFadeIn);
        loop::IFeederRef a = loop::createFeeder(first, &track(), 2, true, false, false);
        loop::IFeederRef b = loop::createFeeder(second, &track(), 2, true, false, false);
        a->setStartTime(0, 0);
        loop::FeederSlot slot;
        handOver(slot, a, b, c.shape, kSwitch, kEnd);
        Channels mixed(2, 512), fadingOut(2, 512), fadingIn(2, 512);
        {
            // The fused passes and their fallbacks alike: nothing allocated or freed.
            lwtest::AllocationScope renderThread;
            ASSERT_EQ(loop::CFeeder::supplierProc(&slot, block, 2, 512, mixed.get(), nullptr), 0);
            EXPECT_EQ(renderThread.count(), 0u);
            EXPECT_EQ(renderThread.frees(), 0u);
        }
        // The crossfade ends long after this block, so the slot must still hold both feeders in
        // their places.
        EXPECT_EQ(slot.current.get(), a.get());
        EXPECT_EQ(slot.next.get(), b.get());
        slot.current = slot.next = nullptr;

        // The same two feeders now render the same block separately, each with its own fades, to
        // give the reference for the mix.
        ASSERT_EQ(a->render(block, 2, 512, fadingOut.get()), 0);
        a->applyFades(block, 2, 512, fadingOut.get());
        ASSERT_EQ(b->render(block, 2, 512, fadingIn.get()), 0);
        b->applyFades(block, 2, 512, fadingIn.get());
        // Compared for exact equality and not within a tolerance, so a faster combined pass has to
        // do the arithmetic in a way that rounds to the same floats.
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t k = 0; k < 512; ++k)
                ASSERT_EQ(mixed[ch][k], fadingOut[ch][k] + fadingIn[ch][k])
                    << "channel " << ch << " frame " << k;
        // Guards against an empty success: without any fade at all both sides above could still
        // agree. The current loop started at 0, so its unfaded sample is the time modulo 3,000.
        EXPECT_NE(fadingOut[0][256], tone.at(std::int64_t(block + 256) % 3000, 0))
            << "the current feeder faded";
    }
    track().slot = nullptr;
    track().engine = nullptr;
}

TEST_F(FeederTest, ACrossfadedHandOverMatchesSoxMixingTheFadedInputs)
{
    // A 440 Hz sine hands over to pink noise at frame 8,000 with a crossfade of 2,000 frames;
    // sox fades the same files over the same frames (t linear, q +3 dB, h S-curve) and mixes them.
    enginetest::useNullDeviceAt44100();
    loop::CEngineRef engine(new loop::CEngine());
    track().engine = engine.get();
    const Fixture sine = make("sine.wav", 1, 20000);
    const std::string noisePath = (m_scratch / "noise.wav").string();
    lwtest::commandOutput("sox -r 44100 -c 1 -n -e floating-point -b 32 '" + noisePath
        + "' synth 20000s pinknoise vol 0.5 2>&1");
    // Decoded from the file just written, because noise cannot be worked out again from its
    // description; engine and sox both read this one file.
    const Fixture noise { noisePath, 1, lwtest::soxSamples<float>(noisePath, "f32") };
    constexpr double kSwitch = 8000, kEnd = 10000;
    struct Case {
        const char* soxShape;
        std::int32_t shape;
    } cases[] = { { "t", loop::kLinearFadeShape }, { "q", loop::kPlus3dBFadeShape },
        { "h", loop::kSCurveFadeShape } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soxShape);
        const loop::CSequencedObjectRef first = section(sine), second = section(noise);
        // The noise's own section starts where the crossfade ends: its fade-in is the crossfade.
        second->setPosition(engine->beatsToFrames(1.0) > 0 ? (kEnd + 1) / engine->beatsToFrames(1.0) : 0);
        loop::IFeederRef a = loop::createFeeder(first, &track(), 2, false, false, false);
        loop::IFeederRef b = loop::createFeeder(second, &track(), 2, false, false, false);
        loop::FeederSlot slot;
        handOver(slot, a, b, c.shape, kSwitch, kEnd);
        std::vector<float> rendered;
        Channels out(1, 512);
        // 36 blocks of 512 give 18,432 frames, enough for the 18,000 compared, which take in 8,000
        // frames of noise alone after the crossfade.
        for (double t = 0; t < 18000; t += 512) {
            ASSERT_EQ(loop::CFeeder::supplierProc(&slot, t, 1, 512, out.get(), nullptr), 0);
            rendered.insert(rendered.end(), out[0].begin(), out[0].end());
        }
        slot.current = slot.next = nullptr;

        const std::string dir = m_scratch.path().string(), shape = c.soxShape;
        // No fade-in, an end at frame 10,000 and a fade-out over the last 2,000 frames: the same
        // range, 8,000 to 10,000, as the slot's crossfade.
        lwtest::commandOutput(
            "sox '" + sine.path + "' '" + dir + "/out.wav' fade " + shape + " 0 10000s 2000s 2>&1");
        // Fades in over the first 2,000 frames and then puts 8,000 frames of silence in front,
        // which moves the fade-in onto the sine's fade-out.
        lwtest::commandOutput(
            "sox '" + noise.path + "' '" + dir + "/in.wav' fade " + shape + " 2000s pad 8000s 2>&1");
        // The explicit volume of 1 for each input keeps sox from scaling them down when it mixes.
        lwtest::commandOutput("sox -m -v 1 '" + dir + "/out.wav' -v 1 '" + dir
            + "/in.wav' -e floating-point -b 32 '" + dir + "/mix.wav' 2>&1");
        const std::vector<float> mixed = lwtest::soxSamples<float>(dir + "/mix.wav", "f32");
        ASSERT_GE(mixed.size(), 18000u);
        double worst = 0;
        std::size_t worstFrame = 0;
        // Keeps the largest difference and its frame, so that a failure tells whether the trouble
        // lies inside the crossfade or outside it.
        for (std::size_t k = 0; k < 18000; ++k)
            if (std::abs(double(rendered[k]) - mixed[k]) > worst)
                worst = std::abs(double(rendered[k]) - mixed[k]), worstFrame = k;
        EXPECT_LT(worst, 1e-3) << "at frame " << worstFrame;
    }
    track().slot = nullptr;
    track().engine = nullptr;
}

TEST_F(FeederTest, A48kHzFileInA44100HzTrackMatchesSoxRateConversion)
{
    const std::string path = (m_scratch / "at48k.wav").string(), dir = m_scratch.path().string();
    // 24,000 frames at 48 kHz are half a second, which must become 22,050 frames at 44.1 kHz.
    lwtest::commandOutput("sox -r 48000 -c 2 -n -e floating-point -b 32 '" + path
        + "' synth 24000s sine 440 sine 3000 vol 0.5 2>&1");
    lwtest::commandOutput(
        "sox '" + path + "' -e floating-point -b 32 '" + dir + "/at44k.wav' rate -v 44100 2>&1");
    const std::vector<float> expected = lwtest::soxSamples<float>(dir + "/at44k.wav", "f32");
    ASSERT_EQ(expected.size(), 22050u * 2);
    // Building a section needs only the path, so the fixture is left without samples; the
    // reference here is the converted file instead.
    ProbeRef f = feeder(section(Fixture { path, 2, {} }), false);
    AudioStreamBasicDescription format {};
    f->getFormat(&format);
    // The feeder reports the rate it delivers and not the 48 kHz of the file.
    EXPECT_EQ(format.mSampleRate, 44100.0);
    Channels out(2, 22050);
    ASSERT_EQ(f->render(0, 2, 22050, out.get()), 0);
    double worst = 0;
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        for (std::size_t k = 500; k < 21500; ++k) // the resamplers' edges differ
            worst = std::max(worst, std::abs(double(out[ch][k]) - expected[k * 2 + ch]));
    EXPECT_LT(worst, 1e-3);
}

TEST_F(FeederTest, AFeederWithoutAudioPlaysSilence)
{
    // A feeder without a section holds no data: it plays silence, not what the buffers held.
    ProbeRef empty = feeder({}, true);
    Channels out(2, 16);
    // Having no audio is not an error: the status is 0, and the buffers' fill value is replaced by
    // zeros.
    EXPECT_EQ(empty->render(0, 2, 16, out.get()), 0);
    EXPECT_EQ(out[0], std::vector<float>(16, 0.0f));
    AudioStreamBasicDescription format {};
    empty->getFormat(&format);
    // Even without a section the format can be asked for and gives two channels.
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    // An empty source does not count as a match, although the feeder itself has no source either.
    EXPECT_TRUE(empty->usesSource({}) == false);
}

// Edited audio whose next version is another file's: refreshing its memory context can make the
// audio shorter under a feeder that measured the old length.
class ReplacedData : public loop::IFileData
{
public:
    // Takes over the format and length of the wrapped data, so that at first the wrapper looks
    // just like the file it stands for.
    explicit ReplacedData(const loop::IFileDataRef& inner)
        : loop::IFileData(inner->getURL())
        , m_inner(inner)
    {
        setFormat(inner->format());
        setLengthInFrames(inner->lengthInFrames());
    }
    loop::IFileContextRef createContext(std::uint32_t kind) override
    {
        // The memory context is built over this object and not over the wrapped one, so its reads
        // come through readFrames here and follow a later replacement. Other kinds of context go
        // straight to the wrapped data.
        if (kind == kMemoryContext)
            return loop::IFileContextRef(new loop::CMemoryFileContext(loop::IFileDataRef(this)));
        return m_inner->createContext(kind);
    }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool wait) override
    {
        return m_inner->readFrames(start, count, buffer, wait);
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    bool isEdited() const override { return true; }
    // Grows with each replacement, so that a reader which remembers the last number can tell that
    // its audio is out of date.
    std::uint32_t changeCount() const override { return m_changes; }
    void replace(const loop::IFileDataRef& inner)
    {
        // Data, length and change count move together. The format is left alone, so the
        // replacement has to have the same one; both files used here are stereo at 44.1 kHz.
        m_inner = inner;
        setLengthInFrames(inner->lengthInFrames());
        ++m_changes;
    }

private:
    loop::IFileDataRef m_inner;
    std::uint32_t m_changes = 1;
};

// A loop is held decoded whole only while a section plays it: its source, which lives as long as
// the file is listed, is given no context of its own to hold its audio after the section.
TEST_F(FeederTest, ALoopsDecodedAudioGoesWithTheSectionThatPlayedIt)
{
    const Fixture stereo = make("held.wav", 2, 44100);
    track().inputRate = 48000; // another rate than the file's: the feeder formats the contexts
    const loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(stereo.path), 0, false, false, false, false);
    // Marks the source itself as a loop too, since the point is that even then the decoded audio
    // belongs to the section.
    source->setSourceType(loop::IAudioSource::kSourceTypeLoop);
    {
        // Section and feeder live only in this block while the source outside it goes on, so
        // memory still held afterwards would have to belong to something other than the section.
        loop::CAudioSectionRef placed(new loop::CAudioSection(source, 0.0, 4.0, -1));
        placed->setMode(loop::CAudioSection::kModeLoop);
        ProbeRef f = feeder(placed, true);
        Channels out(2, 64);
        // One second at 44.1 kHz becomes 48,000 frames at the track's rate, in two channels of
        // 4-byte floats: 384,000 bytes, even though only 64 frames are rendered.
        ASSERT_EQ(f->render(0, 2, 64, out.get()), 0);
        // One decoding of the file at the track's rate.
        EXPECT_EQ(loop::CMemoryFileContext::bytesHeld(), std::uint64_t(48000) * 2 * sizeof(float));
    }
    // Feeders that were retired are dropped before the check, so that they cannot keep the audio
    // alive.
    loop::releaseRetiredFeeders();
    EXPECT_EQ(loop::CMemoryFileContext::bytesHeld(), 0u);
}

TEST_F(FeederTest, AudioRefreshedShorterBoundsTheNextRead)
{
    const Fixture longer = make("long.wav", 2, 1000);
    const Fixture shorter = make("short.wav", 2, 500);
    // Makes makeEditable wrap the file in the replaceable data above; the hook is taken out again
    // right after that one call.
    loop::InstallEditedDataOperations(
        { [](const loop::IFileDataRef& data) { return loop::IFileDataRef(new ReplacedData(data)); } });
    loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(longer.path), 0, false, false, false, false);
    source->makeEditable();
    loop::InstallEditedDataOperations({});
    auto* edited = dynamic_cast<ReplacedData*>(source->getFileData().get());
    // The wrapper must really be in place, because the test changes the audio through this
    // pointer.
    ASSERT_NE(edited, nullptr);
    loop::CAudioSectionRef placed(new loop::CAudioSection(source, 0.0, 4.0, -1));
    placed->setMode(loop::CAudioSection::kModeLoop);
    ProbeRef f = feeder(placed, true);

    // The feeder still measures 1,000 frames; the block [400, 512) now ends past the audio.
    loop::IAudioSourceRef other
        = loop::CFileAudioSource::create(lwtest::fileURL(shorter.path), 0, false, false, false, false);
    edited->replace(other->getFileData());
    // The context now holds 500 frames while the feeder, which is not reloaded, still counts with
    // 1,000. The read has to be bounded by the context and not by the feeder's own length.
    placed->fileContext()->refresh();
    // Read plainly, and as the supplier callback reads a crossfade: scaled by a gain per frame,
    // stored or added to what the outputs hold. Past the audio, silence is stored or added.
    struct Case {
        const char* name;
        // Adding is tried only together with the gains: a plain render always stores its samples.
        bool gained, add;
    };
    // One gain for each of the 112 frames; a half is exact in floating point, so the products
    // below can be compared for equality.
    const std::vector<float> halves(112, 0.5f);
    for (const Case& read : { Case { "plain", false, false }, Case { "scaled", true, false },
             Case { "scaled and added", true, true } }) {
        SCOPED_TRACE(read.name);
        // Garbage where the read stores, as the mix engine's buffers hold the last cycle.
        const float held = read.add ? 0.25f : 0.0f;
        Channels out(2, 112, read.add ? held : feedertest::kGarbage), scratch(2, 112);
        // Gains and destination travel together. The buffers passed to renderGained itself are
        // scratch, and the result is expected in out.
        loop::CFeeder::GainedRead gained { halves.data(), out.get(), 0, read.add };
        if (read.gained) {
            ASSERT_EQ(f->renderGained(400, 2, 112, scratch.get(), gained), 0);
            // Tells that the scaling was done during the read, so the caller does not have to
            // apply the gains itself.
            EXPECT_TRUE(gained.done);
        } else {
            ASSERT_EQ(f->render(400, 2, 112, out.get()), 0);
        }
        for (std::uint32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            // Frames 400 to 499 are the last 100 of the shorter audio. When adding, each result is
            // 0.25 plus half the sample, otherwise just the sample, halved or plain.
            for (std::size_t k = 0; k < 100; ++k) {
                const float sample = shorter.at(std::int64_t(400 + k), c);
                ASSERT_EQ(out[c][k], read.gained ? held + sample * 0.5f : sample) << k;
            }
            // The remaining 12 frames lie past the audio: storing must write zeros over the fill
            // value, and adding must leave the 0.25 as it was.
            EXPECT_EQ(std::vector<float>(out[c].begin() + 100, out[c].end()), std::vector<float>(12, held));
        }
    }
}

} // namespace
