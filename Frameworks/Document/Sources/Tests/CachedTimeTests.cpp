// Sequenced objects keep beats and seconds and convert again only after what they convert with
// changed (a tempo, the model's mapper, their owner or its model): the time base decides which
// of the two stands.

#include "CAudioSection.h"
#include "CEnvelopePoint.h"
#include "CLoopModel.h"
#include "CPattern.h"
#include "CSequence.h"
#include "CTempoMap.h"
#include "CTimeMapper.h"

#include <CException.h>

#include <gtest/gtest.h>

#include <functional>

using loop::CLoopModel;
using loop::CLoopModelRef;
using loop::CSequence;
using loop::CSequencedObject;
using loop::CSequencedObjectRef;
using loop::CSequenceRef;
using loop::CTempoMap;
using loop::CTempoMapRef;
using loop::CTimeMapper;
using loop::CTimeMapperRef;

namespace
{

// A pattern that records what a tempo change asks of it.
struct PatternStandIn : loop::CPattern {
    // Stores the value instead of acting on it, so a test can tell whether a tempo change reset
    // this pattern's duration.
    void setCachedDuration(double durationInBeats) override { cachedDuration = durationInBeats; }
    void regenerateCrossfades() override { ++crossfadeRegenerations; }
    // Starts at 16.0 so that an untouched pattern can be told from one that was handed -1.0.
    double cachedDuration = 16.0;
    int crossfadeRegenerations = 0;
};

// A model at 120 beats per minute with one main pattern.
struct TimedModel {
    // One tempo point at beat 0 gives 0.5 seconds a beat throughout, so beat 4 lies at 2 s. The
    // map goes into the mapper and the mapper into the model before a test places its first
    // object.
    TimedModel()
    {
        map->appendObject(CSequencedObjectRef(new loop::CEnvelopePoint(0.0, 0, 120.0f)));
        mapper->setTempoMap(CSequenceRef(map));
        model->setTimeMapper(mapper);
        addPatterns();
    }

    // Changes the value of the one tempo point in place, then has the model take it over through
    // updateTempoMap. While the model is suspended or has no patterns, that second step has less
    // effect, which two of the tests below rely on.
    void setTempo(float tempo)
    {
        static_cast<loop::CEnvelopePoint*>(map->objectAtIndex(0).get())->setValue(tempo);
        model->updateTempoMap();
    }

    // Puts an object one beat long into a sequence of its own. The time base is set before the
    // object goes in, so the object is under the wanted base from the start.
    CSequencedObjectRef objectAt(double beats, std::int32_t timeBase)
    {
        CSequenceRef sequence(new CSequence(model));
        sequence->setTimeBase(timeBase);
        CSequencedObjectRef object(new CSequencedObject(beats, 1.0));
        sequence->appendObject(object);
        // Keeps the sequence as long as the fixture lives, because tests go on reading the object
        // and reach the sequence through owner().
        sequences.push_back(sequence);
        return object;
    }

    // The order matters: the pattern appended first is the main one, whose cached duration a tempo
    // change resets.
    void addPatterns()
    {
        model->appendPattern(loop::CPatternRef(mainPatternRef));
        model->appendPattern(loop::CPatternRef(otherPatternRef));
    }
    // Takes both patterns out of the model only. The fixture's own references keep them alive, so
    // addPatterns can put the same two back.
    void removePatterns()
    {
        model->removePattern(mainPatternRef.get());
        model->removePattern(otherPatternRef.get());
    }

    rurize::CSharedObjectRef<PatternStandIn> mainPatternRef { new PatternStandIn() };
    rurize::CSharedObjectRef<PatternStandIn> otherPatternRef { new PatternStandIn() };
    // Plain references for short access in the tests. Members are initialised in the order they
    // are declared, so these must stay below the two refs they are bound to.
    PatternStandIn& mainPattern = *mainPatternRef;
    PatternStandIn& otherPattern = *otherPatternRef;
    CTempoMapRef map { new CTempoMap() };
    CTimeMapperRef mapper { new CTimeMapper() };
    CLoopModelRef model { new CLoopModel() };
    std::vector<CSequenceRef> sequences;
};

} // namespace

// Beat 4 at 120 is 2 s. At 240 a beat lasts 0.25 s: an object that keeps its 2 s lands on beat 2 /
// 0.25 = 8, while one that keeps beat 4 lands at 4 * 0.25 = 1 s.
TEST(CachedTime, TheTimeBaseDecidesWhatStaysWhenTheTempoDoubles)
{
    struct Case {
        std::int32_t timeBase;
        double beatsAfter, secondsAfter;
    };
    const Case cases[] = {
        { loop::kTimeBaseSeconds, 8.0, 2.0 }, // stays at its time, moves in beats
        { loop::kTimeBaseBeats, 4.0, 1.0 }, // stays on its beat, its seconds halve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeBase);
        TimedModel timed;
        const CSequencedObjectRef object = timed.objectAt(4.0, c.timeBase);
        // This read also fills the cached seconds, so the checks after the tempo change would show
        // a stale value.
        EXPECT_EQ(object->positionInSeconds(), 2.0);
        timed.setTempo(240.0f);
        EXPECT_DOUBLE_EQ(object->position(), c.beatsAfter);
        EXPECT_DOUBLE_EQ(object->positionInSeconds(), c.secondsAfter);
    }
}

// The 2 s held under the seconds base are beat 8 at 240. If the base were switched before
// converting, the outdated beat 4 would become the one that counts.
TEST(CachedTime, SetTimeBaseConvertsUnderTheOldBaseFirst)
{
    TimedModel timed;
    const CSequencedObjectRef object = timed.objectAt(4.0, loop::kTimeBaseSeconds);
    timed.setTempo(240.0f);
    object->owner()->setTimeBase(loop::kTimeBaseBeats);
    EXPECT_DOUBLE_EQ(object->position(), 8.0);
    // Back at 120 beat 8 stands, at 8 * 0.5 = 4 s; an object still held by its seconds would
    // return to beat 4.
    timed.setTempo(120.0f);
    EXPECT_DOUBLE_EQ(object->position(), 8.0) << "now on its beat";
    EXPECT_DOUBLE_EQ(object->positionInSeconds(), 4.0);
}

TEST(CachedTime, RepeatedReadsWithoutATempoChangeMakeNoConversion)
{
    TimedModel timed;
    const CSequencedObjectRef object = timed.objectAt(4.0, loop::kTimeBaseSeconds);
    // The baseline is taken after the object was placed, so conversions made during the setup are
    // not counted.
    const std::uint64_t before = timed.mapper->numberOfTempoConversions();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(object->position(), 4.0);
    EXPECT_EQ(timed.mapper->numberOfTempoConversions(), before);
    // Of the two reads that follow, the first has to convert and the second finds the new value
    // cached, which makes exactly one conversion more.
    timed.setTempo(60.0f);
    object->position();
    object->position();
    EXPECT_EQ(timed.mapper->numberOfTempoConversions(), before + 1);
}

TEST(CachedTime, ATempoChangeInAnotherModelConvertsWithTheObjectsOwnModel)
{
    TimedModel slow;
    TimedModel fast;
    const CSequencedObjectRef inSlow = slow.objectAt(4.0, loop::kTimeBaseSeconds);
    const CSequencedObjectRef inFast = fast.objectAt(4.0, loop::kTimeBaseSeconds);
    // Both objects hold 2 s. At 60 that is beat 2, at 240 beat 8, so a conversion with the wrong
    // model's mapper would give the other's number.
    slow.setTempo(60.0f);
    fast.setTempo(240.0f);
    EXPECT_DOUBLE_EQ(inSlow->position(), 2.0);
    EXPECT_DOUBLE_EQ(inFast->position(), 8.0);

    // Only the fast model changes; the slow one's object may convert again, but at its own tempo.
    fast.setTempo(120.0f);
    EXPECT_DOUBLE_EQ(inFast->position(), 4.0);
    EXPECT_DOUBLE_EQ(inSlow->position(), 2.0);
    EXPECT_DOUBLE_EQ(inSlow->positionInSeconds(), 2.0);
}

TEST(CachedTime, EveryChangeOfWhatATimeConvertsWithIsSeen)
{
    // A one-shot section of one second at 2 s (beat 4 at 120), in a sequence that keeps its
    // seconds; `other` is a second model at 240. Each change comes after a read has cached.
    struct Scene {
        // Both models are declared before the sequences because the sequences are constructed with
        // them.
        TimedModel own;
        TimedModel other;
        CSequenceRef sequence { new CSequence(own.model) };
        CSequenceRef elsewhere { new CSequence(other.model) };
        rurize::CSharedObjectRef<loop::CAudioSection> section { new loop::CAudioSection() };
        void moveTo(const CSequenceRef& to)
        {
            // The section leaves its old sequence before it enters the new one, so it has one
            // owner at a time.
            sequence->removeObject(CSequencedObjectRef(section));
            to->appendObject(CSequencedObjectRef(section));
        }
    };
    struct Case {
        const char* change;
        std::function<void(Scene&)> apply;
        // The expected values in beats after the change. With 2 s and 1 s held, 240 gives 8 and 4,
        // and 120 gives 4 and 2.
        double position, duration;
    };
    const Case cases[] = {
        { "tempo change", [](Scene& s) { s.own.setTempo(240.0f); }, 8.0, 4.0 },
        { "tempo change undone",
            [](Scene& s) {
                // The two reads at 240 cache 8 and 4. Going back to 120 must then count as a
                // change of its own, although the tempo equals the one the section started with.
                s.own.setTempo(240.0f);
                EXPECT_DOUBLE_EQ(s.section->position(), 8.0);
                EXPECT_DOUBLE_EQ(s.section->duration(), 4.0);
                s.own.setTempo(120.0f);
            },
            4.0, 2.0 },
        { "section moved", [](Scene& s) { s.section->setPosition(6.0); }, 6.0, 2.0 },
        { "time mapper replaced", [](Scene& s) { s.own.model->setTimeMapper(s.other.mapper); }, 8.0, 4.0 },
        { "sequence given to another model", [](Scene& s) { s.sequence->setModel(s.other.model); }, 8.0,
            4.0 },
        { "section moved to another model",
            [](Scene& s) {
                // The new sequence must keep seconds as well; only then do the section's 2 s carry
                // over and become beat 8 at the other model's 240.
                s.elsewhere->setTimeBase(loop::kTimeBaseSeconds);
                s.moveTo(s.elsewhere);
            },
            8.0, 4.0 },
        { "section put back after a tempo change made while it was out",
            [](Scene& s) {
                // No owner links the section to the model while the tempo changes, so it has to
                // notice on its return that its cached beats are out of date.
                s.sequence->removeObject(CSequencedObjectRef(s.section));
                s.own.setTempo(240.0f);
                s.sequence->appendObject(CSequencedObjectRef(s.section));
            },
            8.0, 4.0 },
        { "looped for a while, its beats set, one-shot again",
            [](Scene& s) {
                // In loop mode the section is given 3 beats. Back in one-shot mode its length of
                // one second counts again, which is 2 beats at 120 and not the 3 just set.
                s.section->setMode(loop::CAudioSection::kModeLoop);
                s.section->setDuration(3.0);
                s.section->setMode(loop::CAudioSection::kModeOneShot);
            },
            4.0, 2.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Scene s;
        s.other.setTempo(240.0f);
        s.sequence->setTimeBase(loop::kTimeBaseSeconds);
        s.section->makeOneShot(1.0);
        s.sequence->appendObject(CSequencedObjectRef(s.section));
        // The position is set once the section is in its sequence, where beat 4 converts to 2 s
        // with that model's tempo.
        s.section->setPosition(4.0);
        // These reads fill the caches that the change must then outdate, and they confirm the
        // common starting point of the cases.
        ASSERT_DOUBLE_EQ(s.section->position(), 4.0);
        ASSERT_DOUBLE_EQ(s.section->duration(), 2.0);
        c.apply(s);
        EXPECT_DOUBLE_EQ(s.section->position(), c.position);
        EXPECT_DOUBLE_EQ(s.section->duration(), c.duration);
    }
}

TEST(CachedTime, ATempoChangeIsRecordedOnlyWithAMainPattern)
{
    TimedModel timed;
    const CSequencedObjectRef object = timed.objectAt(4.0, loop::kTimeBaseSeconds);
    // Without patterns updateTempoMap records no time of change, so the object has no reason to
    // convert and keeps beat 4.
    timed.removePatterns();
    timed.setTempo(240.0f);
    EXPECT_EQ(timed.model->tempoChangeTime(), 0u);
    EXPECT_EQ(object->position(), 4.0) << "no recorded change: the cached time stands";
    EXPECT_EQ(timed.mainPattern.crossfadeRegenerations, 0);

    timed.addPatterns();
    // The tempo point still holds 240 from before; this call only lets the model record it now
    // that a main pattern is back.
    timed.model->updateTempoMap();
    EXPECT_GT(timed.model->tempoChangeTime(), 0u);
    EXPECT_EQ(timed.mainPattern.cachedDuration, -1.0);
    EXPECT_EQ(timed.otherPattern.cachedDuration, 16.0) << "only the main pattern's duration";
    EXPECT_EQ(timed.mainPattern.crossfadeRegenerations, 1);
    EXPECT_EQ(timed.otherPattern.crossfadeRegenerations, 1);
    EXPECT_DOUBLE_EQ(object->position(), 8.0);
}

TEST(CachedTime, SuspendingTheTempoMapKeepsItsSteps)
{
    TimedModel timed;
    timed.model->setSuspendUpdatingTempoMap(true);
    // The point changes but the model's steps do not, so 4 beats still take 2 s.
    timed.setTempo(240.0f);
    EXPECT_EQ(timed.model->beatsToSeconds(4.0), 2.0);
    timed.model->setSuspendUpdatingTempoMap(false);
    // Called again by hand once the suspension is lifted; with the new steps in place 4 beats take
    // 4 * 0.25 = 1 s.
    timed.model->updateTempoMap();
    EXPECT_EQ(timed.model->beatsToSeconds(4.0), 1.0);
}

// At this size neighbouring single precision values are 16 apart, so 158760001 would come back as
// 158760000. The round trips through seconds and beats must return the exact frame.
TEST(CachedTime, ModelShortcutsConvertFramesInDoublePrecision)
{
    TimedModel timed;
    // Above 2^24 frames single precision is several frames off.
    const std::int64_t frames = 158760001;
    EXPECT_EQ(timed.model->secondsToFrames(timed.model->framesToSeconds(frames)), frames);
    EXPECT_EQ(timed.model->beatsToFrames(timed.model->framesToBeats(frames)), frames);
    // The first argument is the length, the second the position: 2 beats from beat 4 last 1 s at
    // 120. With the two swapped the result would be 2 s.
    EXPECT_DOUBLE_EQ(timed.model->beatsToSecondsAtPosition(2.0, 4.0), 1.0);
    EXPECT_DOUBLE_EQ(timed.model->secondsToBeatsAtPosition(1.0, 4.0), 2.0);
    EXPECT_EQ(timed.model->tempoAtBeat(3.0), 120.0f);

    CLoopModelRef bare(new CLoopModel());
    EXPECT_THROW(bare->beatsToSeconds(1.0), rurize::CException) << "no time mapper";
}
