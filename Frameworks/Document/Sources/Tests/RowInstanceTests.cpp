// Core row instances: the model's source counts and the long one-shot count follow insertion,
// removal, replacement and joining or leaving a pattern; the pattern hears of every change.

#include "SectionTestSupport.h"

#include "CAudioSection.h"
#include "CRowInstance.h"

#include <gtest/gtest.h>

#include <string>

using loop::CAudioSection;
using loop::CAudioSectionRef;
using loop::CRowInstance;
using loop::CRowInstanceRef;
using loop::CSequencedObjectRef;
using loop::IAudioSource;
using namespace doctest;

namespace
{

// Every section is 1 long, so the positions two apart used below never overlap.
CSequencedObjectRef sectionOf(const FakeAudioSourceRef& source, double position = 0.0)
{
    return CSequencedObjectRef(new CAudioSection(loop::IAudioSourceRef(source), position, 1.0, 6));
}

// Tells a source the model doesn't know, answered with 0xFFFFFFFF, from one it knows with no use,
// answered with 0.
std::uint32_t usesOf(const loop::CLoopModel& model, const FakeAudioSourceRef& source)
{
    const auto& map = model.sourceReferences();
    const auto entry = map.find(source.get());
    return entry == map.end() ? 0xFFFFFFFFu : entry->second.count;
}

// Records what the model tells its front.
struct RecordingSourceObserver : loop::ISourceReferenceObserver {
    void sourceReferencesWillChange() override { log += "will "; }
    void sourceReferencesDidChange() override { log += "did "; }
    void sourceEntered(loop::IMediaSource*) override { log += "entered "; }
    void sourceEnteredUse(loop::IMediaSource*) override { log += "inUse "; }
    void sourceLeftUse(loop::IMediaSource*) override { log += "unused "; }
    void sourceForgotten(loop::IMediaSource*) override { log += "forgotten "; }
    std::string log;
};

} // namespace

// Runs a table of steps on one row instance. The steps build on each other: each expects the state
// the previous one left, so none can be moved or dropped alone.
TEST(RowInstance, CountsSourcesAndLongOneShotsAsSectionsComeAndGo)
{
    TimedModel timed;
    RecordingPattern pattern;
    const auto loop = fakeSource(IAudioSource::kSourceTypeLoop);
    const auto longShot = fakeSource(IAudioSource::kSourceTypeOneShot, 0.0, 31.0);
    const CRowInstanceRef rows(new CRowInstance());
    rows->attachToPattern(&pattern, timed.model.get());
    ASSERT_EQ(rows->model(), timed.model.get());

    struct Step {
        const char* what;
        std::function<void()> action;
        std::uint32_t loopUses, longUses, longOneShots;
    };
    // Two sections share the long source, so its use count can reach 2 and fall back to 1 without
    // the source leaving use.
    const CSequencedObjectRef a = sectionOf(loop, 0), b = sectionOf(longShot, 2), c = sectionOf(longShot, 4);
    // Detaching gives up the uses but keeps the sections: the loop added meanwhile is counted only
    // on attaching, together with the one-shot that stayed, giving 1, 1, 1. Removing all takes the
    // long one-shots to 0 while the model's use counts stay at 1.
    const Step steps[] = {
        { "insert a loop", [&] { rows->addObject(a); }, 1, 0xFFFFFFFFu, 0 },
        { "insert a long one-shot", [&] { rows->addObject(b); }, 1, 1, 1 },
        { "replace by itself", [&] { rows->replaceObjectAtIndex(1, b); }, 1, 1, 1 },
        { "replace the loop", [&] { rows->replaceObjectAtIndex(0, c); }, 0, 2, 2 },
        { "remove one", [&] { rows->removeObjectAtIndex(1); }, 0, 1, 1 },
        { "detach", [&] { rows->detachFromPattern(); }, 0, 0, 0 },
        { "insert while detached", [&] { rows->addObject(a); }, 0, 0, 0 },
        { "attach", [&] { rows->attachToPattern(&pattern, timed.model.get()); }, 1, 1, 1 },
        { "remove all", [&] { rows->removeAllObjects(); }, 1, 1, 0 },
    };
    for (const Step& step : steps) {
        // Refilled before each step, so the -1 read after the loop comes from the last step and
        // isn't left over from an earlier one.
        pattern.cachedDuration = 8.0;
        step.action();
        EXPECT_EQ(usesOf(*timed.model, loop), step.loopUses) << step.what;
        EXPECT_EQ(usesOf(*timed.model, longShot), step.longUses) << step.what;
        EXPECT_EQ(rows->numberOfLongOneShots(), step.longOneShots) << step.what;
    }
    EXPECT_EQ(pattern.cachedDuration, -1.0);
    EXPECT_EQ(rows->pattern(), &pattern);
    rows->detachFromPattern();
    EXPECT_EQ(rows->pattern(), nullptr);
    EXPECT_EQ(rows->model(), nullptr);
}

// Follows one model through its use counts, its change count and the observer's log. The log is
// cleared between the three parts, but the sources known to the model carry over from one to the
// next.
TEST(RowInstance, OnlyAPrimaryOwnerCountsAndTheChangeCountMovesOnEnteringAndLeavingUse)
{
    TimedModel timed;
    RecordingPattern pattern;
    RecordingSourceObserver observer;
    timed.model->setSourceReferenceObserver(&observer);
    const auto source = fakeSource(IAudioSource::kSourceTypeLoop);

    const CRowInstanceRef secondary(new CRowInstance());
    // Set before attaching and adding, so this row never registers the source with the model, not
    // even as known without a use.
    secondary->setIsPrimaryOwner(false);
    secondary->attachToPattern(&pattern, timed.model.get());
    secondary->addObject(sectionOf(source));
    EXPECT_TRUE(timed.model->sourceReferences().empty());

    const CRowInstanceRef rows(new CRowInstance());
    rows->attachToPattern(&pattern, timed.model.get());
    const std::uint32_t before = timed.model->sourceChangeCount();
    rows->addObject(sectionOf(source, 0));
    rows->addObject(sectionOf(source, 2));
    // Two additions move the count once: going from 0 to 1 use counts as a change, going from 1 to
    // 2 doesn't.
    EXPECT_EQ(timed.model->sourceChangeCount(), before + 1);
    rows->removeObjectAtIndex(0);
    EXPECT_EQ(timed.model->sourceChangeCount(), before + 1);
    // Index 0 again, since the remaining section has moved down. This takes the uses from 1 to 0
    // and moves the change count, unlike the removal before it.
    rows->removeObjectAtIndex(0);
    EXPECT_EQ(timed.model->sourceChangeCount(), before + 2);
    EXPECT_EQ(usesOf(*timed.model, source), 0u); // stays known with no use
    // One will and did pair for each of the four edits. The inner words appear only where the
    // source becomes known, enters use or leaves it.
    EXPECT_EQ(observer.log, "will entered inUse did will did will did will unused did ");

    observer.log.clear();
    const auto other = fakeSource(IAudioSource::kSourceTypeLoop);
    timed.model->rememberSource(loop::IMediaSourceRef(other));
    // Remembering a known source again doesn't enter it twice: the log below has a single entered.
    timed.model->rememberSource(loop::IMediaSourceRef(other));
    timed.model->removeSourceReference(loop::IMediaSourceRef(other)); // nothing to give up
    EXPECT_EQ(usesOf(*timed.model, other), 0u);
    // With counting off, adding a reference leaves the source at 0 uses.
    timed.model->setCountingSourceReferences(false);
    timed.model->addSourceReference(loop::IMediaSourceRef(other));
    EXPECT_EQ(usesOf(*timed.model, other), 0u);
    EXPECT_EQ(observer.log, "will entered did will did ");

    // Only sources without a use are forgotten; forgetting all of them is announced and counted
    // even when there are none.
    observer.log.clear();
    timed.model->setCountingSourceReferences(true);
    rows->addObject(sectionOf(source, 0));
    // Does nothing, as the source is in use again; the empty reference after it is ignored too.
    // Neither reaches the log, which shows only the section being added, and without entered
    // because the source was still known.
    timed.model->forgetSource(loop::IMediaSourceRef(source));
    timed.model->forgetSource(loop::IMediaSourceRef());
    EXPECT_EQ(observer.log, "will inUse did ");
    // Drops other, which has no use, and keeps source, which the row still uses.
    timed.model->forgetUnusedSources();
    EXPECT_EQ(usesOf(*timed.model, other), 0xFFFFFFFFu);
    // Takes the source back to 0 uses, without which the next forgetSource would have no effect.
    rows->removeObjectAtIndex(0);
    std::uint32_t changes = timed.model->sourceChangeCount();
    timed.model->forgetSource(loop::IMediaSourceRef(source));
    EXPECT_EQ(timed.model->sourceChangeCount(), changes + 1);
    EXPECT_TRUE(timed.model->sourceReferences().empty());
    changes = timed.model->sourceChangeCount();
    timed.model->forgetUnusedSources();
    EXPECT_EQ(timed.model->sourceChangeCount(), changes + 1);
    // In order: the section added, other forgotten, the section removed, source forgotten, and a
    // last pair for forgetting when nothing was left.
    EXPECT_EQ(observer.log, "will inUse did will forgotten did will unused did will forgotten did will did ");
    // The observer is destroyed before the model's holder, which was declared first, so the model
    // must not keep its pointer.
    timed.model->setSourceReferenceObserver(nullptr);
}

// Adding a one-shot to a row with a model fills in seconds that are 0 from its beats. At 60 bpm 3
// beats give 3 seconds, while 0.01 beats would give 0.01 and are raised to 0.03.
TEST(RowInstance, AZeroSecondOneShotGetsTheSecondsOfItsBeats)
{
    TimedModel timed(60.0f); // a beat a second
    const CRowInstanceRef rows(new CRowInstance());
    rows->setModel(timed.model);
    const std::pair<double, double> cases[] = { { 3.0, 3.0 }, { 0.01, 0.03 } };
    for (const auto& [beats, seconds] : cases) {
        const CAudioSectionRef section(new CAudioSection(
            loop::IAudioSourceRef(fakeSource(IAudioSource::kSourceTypeOneShot, 0.0, 10.0)), 0.0, 1.0, 6));
        // The qualified call sets the beats through the base class, bypassing any handling of
        // durations in CAudioSection.
        section->CSequencedObject::setDuration(beats);
        section->restoreDurationSeconds(0.0); // as an archive may hold it
        rows->addObject(CSequencedObjectRef(section));
        EXPECT_DOUBLE_EQ(section->durationSeconds(), seconds) << beats;
    }
}

TEST(RowInstance, LongOneShotsCountFromTheSourceItself)
{
    struct Case {
        std::uint8_t type;
        double seconds;
        bool fromMovie;
        bool isLong;
    };
    // A one-shot must last more than 30 seconds; exactly 30 is not long. A loop isn't long even at
    // 60 seconds, but a source from a movie is, though it is a loop of 1 second.
    const Case cases[] = {
        { IAudioSource::kSourceTypeOneShot, 31.0, false, true },
        { IAudioSource::kSourceTypeOneShot, 30.0, false, false },
        { IAudioSource::kSourceTypeLoop, 60.0, false, false },
        { IAudioSource::kSourceTypeLoop, 1.0, true, true },
    };
    for (const Case& c : cases) {
        const auto source = fakeSource(c.type, 0.0, c.seconds);
        source->fromMovie = c.fromMovie;
        EXPECT_EQ(CRowInstance::isLongOneShot(source.get()), c.isLong) << int(c.type) << " " << c.seconds;
    }
    // A null source is accepted and is not long.
    EXPECT_FALSE(CRowInstance::isLongOneShot(nullptr));
}
