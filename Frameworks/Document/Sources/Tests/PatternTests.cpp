// Core patterns: their row instances, the audible duration and its cache, and the crossfades of
// every row after a tempo change.

#include "SectionTestSupport.h"

#include "CAudioSection.h"
#include "CException.h"
#include "CPattern.h"
#include "CRowInstance.h"
#include "CSequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using loop::CAudioSection;
using loop::CPattern;
using loop::CPatternInstance;
using loop::CPatternRef;
using loop::CRowInstance;
using loop::CRowInstanceRef;
using loop::CSequencedObjectRef;
using loop::IAudioSource;
using namespace doctest;

namespace
{

// Flattens the row to fade-in, fade-out pairs in index order, so two states of a row compare with
// a plain vector equality. The cast is unchecked: the row may hold nothing but audio sections.
std::vector<double> fadesOf(const CRowInstance& rows)
{
    std::vector<double> fades;
    for (std::uint32_t i = 0; i < rows.count(); ++i) {
        auto* section = static_cast<CAudioSection*>(rows.objectPointerAtIndex(i));
        fades.insert(fades.end(), { section->fadeIn(), section->fadeOut() });
    }
    return fades;
}

CSequencedObjectRef loopSection(double position, double duration)
{
    return CSequencedObjectRef(new CAudioSection(
        loop::IAudioSourceRef(fakeSource(IAudioSource::kSourceTypeLoop, 64.0)), position, duration, -1));
}

// Takes position and duration pairs. An empty list gives a row instance without sections, which
// still counts as a row in its pattern.
CRowInstanceRef rowWith(std::vector<std::pair<double, double>> sections)
{
    const CRowInstanceRef rows(new CRowInstance());
    for (const auto& [position, duration] : sections)
        rows->addObject(loopSection(position, duration));
    return rows;
}

} // namespace

TEST(Pattern, ANewPatternIsEmptyWithNoLength)
{
    const CPatternRef pattern(new CPattern("Verse"));
    EXPECT_EQ(pattern->numberOfRowInstances(), 0u);
    EXPECT_TRUE(pattern->isEmpty());
    EXPECT_EQ(pattern->audibleDuration(), 0.0);
    EXPECT_EQ(pattern->specifiedDuration(), 0.0);
    EXPECT_EQ(pattern->name(), "Verse");

    pattern->setSpecifiedDuration(8.0);
    // Sent after a valid length, so that ignoring the value (8 stays) can be told from clamping it
    // to 0.
    pattern->setSpecifiedDuration(-5.0);
    EXPECT_EQ(pattern->specifiedDuration(), 8.0) << "a negative length is ignored";
}

TEST(Pattern, RowInstancesComeAndGoByIndexAndIdentity)
{
    const CPatternRef pattern(new CPattern());
    const CRowInstanceRef first = rowWith({});
    const CRowInstanceRef second = rowWith({ { 0.0, 2.0 } });
    const CRowInstanceRef foreign = rowWith({});
    pattern->insertRowInstance(second, 0);
    // Inserting at 0 pushes the earlier row to index 1, and 99 then lands at index 2: the order is
    // first, second, last.
    pattern->insertRowInstance(first, 0);
    const CRowInstanceRef last = rowWith({});
    pattern->insertRowInstance(last, 99);

    EXPECT_EQ(pattern->rowInstanceAtIndex(0).get(), first.get());
    EXPECT_EQ(pattern->rowInstanceAtIndex(2).get(), last.get()) << "an index beyond the count appends";
    EXPECT_FALSE(pattern->rowInstanceAtIndex(3));
    EXPECT_EQ(first->pattern(), pattern.get());
    // Emptiness is about sections, not rows: the one section in second is enough to make this
    // false.
    EXPECT_FALSE(pattern->isEmpty());
    // 0 is also the index of first, so this answer alone can't tell a member from a stranger.
    EXPECT_EQ(pattern->indexOfRowInstance(foreign.get()), 0u) << "absent answers 0";

    // An index out of range is ignored, whereas removing by identity a row that isn't there
    // raises, as checked next.
    pattern->removeRowInstanceAtIndex(7);
    EXPECT_EQ(pattern->numberOfRowInstances(), 3u);

    try {
        pattern->removeRowInstance(foreign.get());
        ADD_FAILURE() << "removing a foreign row instance must raise";
    } catch (const rurize::CException& error) {
        EXPECT_STREQ(error.getMessage(), "rowInstance doesn't exist");
        EXPECT_EQ(error.getType(), 1u);
    }
    EXPECT_EQ(pattern->numberOfRowInstances(), 3u);

    // Returns the index the row had. Two rows remain afterwards, yet the pattern is empty again
    // because neither has a section.
    EXPECT_EQ(pattern->removeRowInstance(second.get()), 1u);
    EXPECT_EQ(second->pattern(), nullptr);
    EXPECT_TRUE(pattern->isEmpty());
}

TEST(Pattern, AudibleDurationFollowsSectionsAndTheMainPatternsSequence)
{
    TimedModel timed;
    const CPatternRef main(new CPattern());
    const CPatternRef other(new CPattern());
    timed.model->appendPattern(main);
    timed.model->appendPattern(other);
    const loop::CSequenceRef sequence(new loop::CSequence(timed.model));
    timed.model->setPatternSequence(sequence);
    for (CPattern* pattern : { main.get(), other.get() }) {
        pattern->insertRowInstance(rowWith({ { 0.0, 4.0 }, { 2.0, 3.0 } }), 0);
        pattern->insertRowInstance(rowWith({ { 1.0, 2.0 } }), 1);
    }
    // The latest end of any section in any row counts, not a sum: 2 + 3 = 5, against 0 + 4 and 1 +
    // 2. Reading it here also fills the cache that is dropped below.
    EXPECT_EQ(main->audibleDuration(), 5.0);

    auto* placed = new CPatternInstance();
    placed->setPattern(other.get());
    placed->setPosition(8.0);
    placed->setDuration(4.0);
    sequence->appendObject(CSequencedObjectRef(placed));
    // Both caches are dropped by hand, so the next reads compute the durations with the sequence
    // in place.
    main->invalidateAudibleDuration();
    other->invalidateAudibleDuration();
    // The instance ends at 8 + 4 = 12, beyond the 5 of the pattern's own sections. The other
    // pattern keeps 5 although it is the one placed in the sequence.
    EXPECT_EQ(main->audibleDuration(), 12.0) << "the main pattern reaches the last pattern instance";
    EXPECT_EQ(other->audibleDuration(), 5.0);

    // Moving a section clears the cache through the row instance.
    const CRowInstanceRef rows = other->rowInstanceAtIndex(1);
    // The moved section is 2 long, so it now ends at 20 + 2 = 22. Nothing is invalidated by hand
    // this time.
    rows->moveObject(rows->objectAtIndex(0), 20.0);
    EXPECT_EQ(other->audibleDuration(), 22.0);
}

TEST(Pattern, ATempoChangeRegeneratesTheFadesOfEveryRow)
{
    TimedModel timed;
    // Set before any section is added, since the rows below are built out of overlapping ones.
    timed.model->setAllowsOverlappingClips(true);
    const CPatternRef pattern(new CPattern());
    timed.model->appendPattern(pattern);
    for (std::uint32_t row = 0; row < 2; ++row) {
        const CRowInstanceRef rows(new CRowInstance());
        pattern->insertRowInstance(rows, row);
        rows->setTimeBase(loop::kTimeBaseSeconds);
        // Overlaps of one beat at 120 bpm; the positions stay in seconds when the tempo moves.
        rows->addObject(loopSection(0.0, 4.0));
        // Row 0 spans 0 to 4, 3 to 7 and 6 to 10, with two overlaps. Row 1 spans 0 to 4, 4 to 8
        // and 7 to 12, where the first two only touch. The rows thus differ in their fades, and
        // each is compared with its own earlier state.
        rows->addObject(loopSection(3.0 + row, 4.0));
        rows->addObject(loopSection(6.0 + row, 4.0 + row));
        rows->regenerateAllCrossfades();
    }

    std::vector<std::vector<double>> before;
    for (std::uint32_t row = 0; row < 2; ++row)
        before.push_back(fadesOf(*pattern->rowInstanceAtIndex(row)));

    // At 60 bpm the positions, kept in seconds, halve in beats and the overlaps grow.
    static_cast<loop::CEnvelopePoint*>(timed.map->objectAtIndex(0).get())->setValue(60.0f);
    // The test regenerates nothing between this call and reading the fades, so new values must
    // come from the tempo update itself.
    timed.model->updateTempoMap();

    for (std::uint32_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const CRowInstanceRef rows = pattern->rowInstanceAtIndex(row);
        const std::vector<double> afterTempoChange = fadesOf(*rows);
        // Needed beside the equality below, which would also hold if neither the tempo change nor
        // the regeneration had altered anything.
        EXPECT_NE(afterTempoChange, before[row]);
        rows->markAsModified();
        rows->regenerateAllCrossfades();
        EXPECT_EQ(afterTempoChange, fadesOf(*rows)) << "as a fresh detection at the new positions";
    }
}

TEST(PatternInstance, ACopyKeepsItsPatternAndPlacement)
{
    const CPatternRef pattern(new CPattern("Chorus"));
    CPatternInstance placed;
    placed.setPattern(pattern.get());
    placed.setPosition(4.0);
    placed.setDuration(2.0);
    CPatternInstance copy(placed);
    // Compares identity: the copy refers to the same pattern and does not clone it.
    EXPECT_EQ(copy.pattern(), pattern.get());
    EXPECT_EQ(copy.position(), 4.0);
    EXPECT_EQ(copy.duration(), 2.0);
}
