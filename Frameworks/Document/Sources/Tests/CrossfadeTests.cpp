// Crossfades of a row instance: which overlaps fade, how crossfades that run into each other are
// trimmed, and which custom fades survive.

#include "SectionTestSupport.h"

#include "CAudioSection.h"
#include "CRowInstance.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using loop::CAudioSection;
using loop::CRowInstance;
using loop::CRowInstanceRef;
using loop::CSequencedObjectRef;
using loop::IAudioSource;
using namespace doctest;

namespace
{

// Describes one section in beats. The default fades are 0.25 and not zero, so a fade that was
// cleared can be told from one that was left alone.
struct SectionSpec {
    double position;
    double duration;
    double fadeIn = 0.25;
    double fadeOut = 0.25;
    bool customIn = false;
    bool customOut = false;
};

struct Fades {
    double in;
    double out;
};

// Fades and custom flags are set before the section enters the row, so the row finds them
// complete. The returned pointer is borrowed: the reference handed to the row is what keeps the
// section alive.
CAudioSection* addSection(CRowInstance& rows, const SectionSpec& spec)
{
    auto* section = new CAudioSection(loop::IAudioSourceRef(fakeSource(IAudioSource::kSourceTypeLoop, 64.0)),
        spec.position, spec.duration, -1);
    section->setFadeIn(spec.fadeIn);
    section->setFadeOut(spec.fadeOut);
    section->setHasCustomFadeIn(spec.customIn);
    section->setHasCustomFadeOut(spec.customOut);
    rows.addObject(CSequencedObjectRef(section));
    return section;
}

// Gives null for an object that is not an audio section. The tests use the result unchecked, which
// holds because their rows contain audio sections only.
CAudioSection* sectionAt(const CRowInstance& rows, std::uint32_t index)
{
    return dynamic_cast<CAudioSection*>(rows.objectPointerAtIndex(index));
}

} // namespace

// Two sections fade where the end of one overlaps the start of the next. The overlap becomes the
// fade-out of the first and the fade-in of the second; other fades that are not custom go to zero.
TEST(Crossfade, OverlapsFadeTrimAndKeepCustomFadesThatFit)
{
    struct Case {
        const char* what;
        bool allowed;
        std::vector<SectionSpec> sections;
        std::vector<Fades> fades; // in index order
        // Crossfades trimmed to nothing still count as entries, so { 1.5, 0.0 } is not the same as
        // { 1.5 }.
        std::vector<double> lengths; // of the crossfade set, in order
    };
    // In the trimming case the sections span 0 to 4, 3 to 8 and 3.5 to 9. The first crossfade
    // would run from 3 to 4 but is cut at 3.5, leaving 0.5, and the second runs from 3.5 to 8,
    // which is 4.5. In the case with one start, the third section begins at 2 inside both others;
    // the crossfade ending first, at 3.5, keeps its 1.5 and the other is left with zero. The
    // custom fade-in of 3 is cut to 3.5 - 1 = 2.5, the room before the crossfade.
    const std::vector<Case> cases = {
        { "one beat of overlap", true, { { 0.0, 4.0 }, { 3.0, 4.0 } }, { { 0.0, 1.0 }, { 1.0, 0.0 } },
            { 1.0 } },
        { "a custom fade-in that no longer fits is cut", true,
            { { 0.0, 3.5, 3.0, 0.0, true, false }, { 2.5, 4.0 } }, { { 2.5, 1.0 }, { 1.0, 0.0 } }, { 1.0 } },
        { "a section inside another", true, { { 0.0, 8.0 }, { 2.0, 2.0 } }, { { 0.0, 0.0 }, { 0.0, 0.0 } },
            {} },
        { "touching sections", true, { { 0.0, 4.0 }, { 4.0, 4.0 } }, { { 0.0, 0.0 }, { 0.0, 0.0 } }, {} },
        { "overlaps not allowed", false, { { 0.0, 4.0 }, { 3.0, 4.0 } }, { { 0.25, 0.25 }, { 0.25, 0.25 } },
            {} },
        { "one section alone keeps its fade-in", true, { { 0.0, 4.0, 0.25, 0.5 } }, { { 0.25, 0.0 } }, {} },
        { "a third section starting inside the crossfade trims it", true,
            { { 0.0, 4.0 }, { 3.0, 5.0 }, { 3.5, 5.5 } }, { { 0.0, 0.0 }, { 0.5, 4.5 }, { 4.5, 0.0 } },
            { 0.5, 4.5 } },
        { "two crossfades at one start", true, { { 0.0, 4.0 }, { 0.5, 3.0 }, { 2.0, 4.0 } },
            { { 0.0, 0.0 }, { 0.0, 1.5 }, { 1.5, 0.0 } }, { 1.5, 0.0 } },
        { "custom fades outside the crossfade stay", true,
            { { 0.0, 4.0, 0.5, 0.0, true, false }, { 3.0, 4.0, 0.0, 0.75, false, true } },
            { { 0.5, 1.0 }, { 1.0, 0.75 } }, { 1.0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimedModel timed;
        timed.model->setAllowsOverlappingClips(c.allowed);
        const CRowInstanceRef rows(new CRowInstance());
        rows->setModel(timed.model);
        for (const SectionSpec& spec : c.sections)
            addSection(*rows, spec);
        // Only the first section is named, yet the expected fades cover the whole row.
        rows->resetCrossfade(rows->objectAtIndex(0), true);
        for (std::uint32_t i = 0; i < c.fades.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(sectionAt(*rows, i)->fadeIn(), c.fades[i].in);
            EXPECT_DOUBLE_EQ(sectionAt(*rows, i)->fadeOut(), c.fades[i].out);
        }
        std::vector<double> lengths;
        for (const auto& crossfade : rows->crossfades())
            lengths.push_back(crossfade.length());
        // Compared without tolerance: positions and durations are multiples of a half, which a
        // double holds exactly.
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST(Crossfade, ReapplyingWithoutChangesRestoresTheSameFades)
{
    TimedModel timed;
    timed.model->setAllowsOverlappingClips(true);
    const CRowInstanceRef rows(new CRowInstance());
    rows->setModel(timed.model);
    addSection(*rows, { 0.0, 4.0 });
    addSection(*rows, { 3.0, 5.0 });
    addSection(*rows, { 3.5, 5.5 });
    rows->regenerateAllCrossfades();
    // Disturbs both sides of the first crossfade. Resetting from the second section must bring
    // back the trimmed values, 0.0 and 0.5, and not the untrimmed overlap of one beat.
    sectionAt(*rows, 0)->setFadeOut(2.0);
    sectionAt(*rows, 1)->setFadeIn(2.0);
    rows->resetCrossfade(rows->objectAtIndex(1), false);
    EXPECT_DOUBLE_EQ(sectionAt(*rows, 0)->fadeOut(), 0.0);
    EXPECT_DOUBLE_EQ(sectionAt(*rows, 1)->fadeIn(), 0.5);
    EXPECT_DOUBLE_EQ(sectionAt(*rows, 2)->fadeIn(), 4.5);
}

// The sections span 0 to 4, 3 to 7 and 10 to 14, so the only crossfade is between the first two.
// Just the fade-out and fade-in that meet there lose their custom flag.
TEST(Crossfade, CheckingCustomFadesClearsBothSidesOfTheCrossfadeOnly)
{
    TimedModel timed;
    timed.model->setAllowsOverlappingClips(true);
    const CRowInstanceRef rows(new CRowInstance());
    rows->setModel(timed.model);
    addSection(*rows, { 0.0, 4.0, 0.5, 0.5, true, true });
    addSection(*rows, { 3.0, 4.0, 0.5, 0.5, true, true });
    addSection(*rows, { 10.0, 4.0, 0.5, 0.5, true, true });
    // Marks the fades as out of date; checkCustomFade must find the crossfades anew and leave the
    // mark cleared.
    rows->markAsModified();
    rows->checkCustomFade(1, 0.0);
    EXPECT_FALSE(sectionAt(*rows, 0)->hasCustomFadeOut());
    EXPECT_FALSE(sectionAt(*rows, 1)->hasCustomFadeIn());
    EXPECT_TRUE(sectionAt(*rows, 0)->hasCustomFadeIn());
    EXPECT_TRUE(sectionAt(*rows, 1)->hasCustomFadeOut());
    EXPECT_TRUE(sectionAt(*rows, 2)->hasCustomFadeIn());
    EXPECT_FALSE(rows->needToRegenerateFades());

    // An index past the sections changes nothing.
    sectionAt(*rows, 1)->setHasCustomFadeIn(true);
    rows->checkCustomFade(3, 0.0);
    EXPECT_TRUE(sectionAt(*rows, 1)->hasCustomFadeIn());
}

// Overlapping sections alone are not enough: with no model to allow overlaps, no crossfade is
// found, and the fades and custom flags stay as they were set.
TEST(Crossfade, ARowInstanceWithoutModelFindsNone)
{
    const CRowInstanceRef rows(new CRowInstance());
    addSection(*rows, { 0.0, 4.0, 0.5, 0.5, true, true });
    addSection(*rows, { 3.0, 4.0, 0.5, 0.5, true, true });
    rows->markAsModified();
    rows->checkCustomFade(1, 0.0);
    EXPECT_TRUE(rows->crossfades().empty());
    EXPECT_TRUE(sectionAt(*rows, 1)->hasCustomFadeIn());
    EXPECT_DOUBLE_EQ(sectionAt(*rows, 0)->fadeOut(), 0.5);
}

TEST(Crossfade, TheOffsetMovesOnlySelectedSections)
{
    TimedModel timed;
    timed.model->setAllowsOverlappingClips(true);
    const CRowInstanceRef rows(new CRowInstance());
    rows->setModel(timed.model);
    addSection(*rows, { 0.0, 4.0 });
    // Only this section is selected, so the offset puts it at 5 - 2 = 3 while the first still ends
    // at 4. If both moved, the first would end at 2 and nothing would overlap.
    addSection(*rows, { 5.0, 4.0 })->setSelected(true);
    rows->markAsModified();
    // Dragged two beats earlier, the second section would overlap the first by one beat.
    rows->checkCustomFade(1, -2.0);
    // Checked fatally because the next line reads the first crossfade.
    ASSERT_EQ(rows->crossfades().size(), 1u);
    EXPECT_DOUBLE_EQ(rows->crossfades()[0].m_start, 3.0);
    EXPECT_DOUBLE_EQ(sectionAt(*rows, 0)->fadeOut(), 1.0);
}

// Compares the single pass over the whole row with the slower way of resetting section by section,
// over 300 random rows.
TEST(Crossfade, RegeneratingAllLeavesTheFadesOfAResetWithEverySectionInTurn)
{
    // Rows of up to eight sections on a half-beat grid, many overlapping, some inside others,
    // some touching, with custom fades that may not fit; the reference resets with each section.
    std::mt19937 random(1234);
    auto halfBeats
        = [&random](int most) { return 0.5 * double(std::uniform_int_distribution(0, most)(random)); };
    // True one time in four on average.
    auto coin = [&random] { return std::uniform_int_distribution(0, 3)(random) == 0; };
    TimedModel timed;
    timed.model->setAllowsOverlappingClips(true);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<SectionSpec> specs;
        const int n = std::uniform_int_distribution(1, 8)(random);
        // Positions run from 0 to 12, durations from 0.5 to 5.5 and fades from 0 to 3, so a fade
        // can be longer than its section. Braced values are evaluated left to right, which keeps
        // the order of the draws fixed.
        for (int i = 0; i < n; ++i)
            specs.push_back(
                { halfBeats(24), 0.5 + halfBeats(10), halfBeats(6), halfBeats(6), coin(), coin() });
        const CRowInstanceRef regenerated(new CRowInstance());
        const CRowInstanceRef reference(new CRowInstance());
        // Each row gets sections of its own from the same specs, because the fades are written
        // into the sections and shared ones would make the comparison meaningless.
        for (const CRowInstanceRef& rows : { regenerated, reference }) {
            rows->setModel(timed.model);
            for (const SectionSpec& spec : specs)
                addSection(*rows, spec);
        }
        regenerated->regenerateAllCrossfades();
        for (std::uint32_t i = 0; i < reference->count(); ++i)
            reference->resetCrossfade(reference->objectAtIndex(i), true);
        for (std::uint32_t i = 0; i < reference->count(); ++i) {
            EXPECT_EQ(sectionAt(*regenerated, i)->fadeIn(), sectionAt(*reference, i)->fadeIn()) << i;
            EXPECT_EQ(sectionAt(*regenerated, i)->fadeOut(), sectionAt(*reference, i)->fadeOut()) << i;
        }
        // The sizes must agree before the loop below indexes both sets with one counter.
        ASSERT_EQ(regenerated->crossfades().size(), reference->crossfades().size());
        for (std::size_t i = 0; i < reference->crossfades().size(); ++i)
            EXPECT_EQ(regenerated->crossfades()[i].length(), reference->crossfades()[i].length()) << i;
    }
}
