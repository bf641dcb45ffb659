// Front patterns: lengths and the scrollable duration, row instances held while in the pattern,
// the core's errors raised as Cocoa exceptions, and a soloed file-editor preview.

#include "AudioSection.h"
#include "AudioSource.h"
#include "DocumentTestSupport.h"
#include "LoopPattern.h"
#include "LoopPatternSelectedAudioSectionsEnumerator.h"
#include "LoopRow.h"
#include "PatternInstance.h"
#include "PlaybackServices.h"
#include "RowInstance.h"
#include "SectionTestSupport.h"

#include <CNSExceptionBridge.h>
#include <Foundation/Exception.h>
#include <PreferenceKeys.h>
#include <Tessakit/DEZedViewModule.h>
#include <ZodiZerivazeriz.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace
{

struct SoloedPreview : PlaybackServices {
    bool soloMWEPreview() override { return soloed; }
    bool soloMWEPreviewEffect() override { return effect; }
    // Differs from the 6.0 of the fake editor, so the expected durations show which of the two was
    // asked. No case expects 3.0.
    double previewSectionDuration() override { return 3.0; }
    bool effect = false;
    bool soloed = true;
};

class FakeFileEditor : public DEZedViewModule
{
public:
    // The selection is copied when the editor is made, so an existing editor does not notice later
    // changes. The test below relies on a new editor being made after each change.
    explicit FakeFileEditor(const std::optional<DEZedAudioFileSelection>& selection)
        : m_selection(selection)
    {
    }
    std::optional<DEZedAudioFileSelection> audioFileSelection() const override { return m_selection; }
    double previewSectionDuration() const override { return 6.0; }

private:
    std::optional<DEZedAudioFileSelection> m_selection;
};

std::shared_ptr<AudioSource> frontSource()
{
    // Each call makes a separate source. Tests that need sections of the same source must share
    // one result.
    return AudioSource::initWithAudioSourceRef(
        loop::IAudioSourceRef(doctest::fakeSource(loop::IAudioSource::kSourceTypeLoop, 16.0)));
}

// Rows of sections at beats 0, 4 and 8, all of one source; selected[row][i] selects section i.
struct SectionGrid {
    // Source and pattern are ready when this body runs, as their initialisers come first. An empty
    // list of flags still adds a row instance, one without sections.
    SectionGrid(const std::vector<std::vector<bool>>& selected)
    {
        for (const std::vector<bool>& flags : selected) {
            const auto rowInstance = std::make_shared<RowInstance>();
            sections.emplace_back();
            for (std::size_t i = 0; i < flags.size(); ++i) {
                sections.back().push_back(std::make_shared<AudioSection>(source, 4.0 * double(i), 2.0));
                rowInstance->addObject(sections.back().back());
                sections.back().back()->setSelected(flags[i]);
            }
            pattern->appendRowInstance(rowInstance);
        }
    }
    std::shared_ptr<AudioSource> source = frontSource();
    std::shared_ptr<LoopPattern> pattern = std::make_shared<LoopPattern>();
    // Kept in the same layout as the flags, so that a test can name a section by row and position
    // and compare it by identity.
    std::vector<std::vector<std::shared_ptr<AudioSection>>> sections;
};

} // namespace

TEST(LoopPattern, ANewPatternHasNoLengthAndScrollsAsFarAsThePreference)
{
    // Set before the pattern is made, because its scrollable duration is expected to start at this
    // value.
    ZodiZerivazeriz::setObject(QVariant(32.0f), kDefaultPatternDurationKey);
    const auto pattern = std::make_shared<LoopPattern>(QStringLiteral("Intro"));
    EXPECT_EQ(pattern->numberOfRowInstances(), 0u);
    EXPECT_TRUE(pattern->isEmpty());
    EXPECT_EQ(pattern->audibleDuration(), 0.0);
    // With no end of song set, the duration falls back to the audible one, which is 0.0 for an
    // empty pattern.
    EXPECT_EQ(pattern->duration(), pattern->audibleDuration());
    EXPECT_FALSE(pattern->hasEndOfSong());
    EXPECT_EQ(pattern->nameWidth(), -1.0f);
    EXPECT_EQ(pattern->description(), QStringLiteral("Intro"));
    EXPECT_EQ(pattern->scrollableDuration(), 32.0);

    struct Step {
        double set;
        double duration;
        double scrollable;
        bool endOfSong;
    };
    // The steps act on one pattern in turn, so their order matters. The scroller grows from 32 to
    // 48 in the second step and does not shrink in the third, where the end of song is taken away.
    const Step steps[] = {
        { 16.0, 16.0, 32.0, true }, // shorter than the scroller: it stays
        { 48.0, 48.0, 48.0, true }, // longer: the scroller follows
        { -5.0, 0.0, 48.0, false }, // stored as 0.0: back to the audible duration
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.set);
        pattern->setDuration(step.set);
        EXPECT_EQ(pattern->duration(), step.duration);
        EXPECT_EQ(pattern->scrollableDuration(), step.scrollable);
        EXPECT_EQ(pattern->hasEndOfSong(), step.endOfSong);
    }
}

TEST(LoopPattern, RowInstancesAreHeldWhileInThePattern)
{
    const auto pattern = std::make_shared<LoopPattern>();
    const auto first = std::make_shared<RowInstance>();
    const auto foreign = std::make_shared<RowInstance>();
    std::weak_ptr<RowInstance> appended;
    {
        const auto last = std::make_shared<RowInstance>();
        appended = last;
        pattern->appendRowInstance(first);
        // An index beyond the count appends, so this one lands at index 1, behind the first.
        pattern->insertRowInstance(last, 42);
    }
    ASSERT_FALSE(appended.expired()) << "the pattern keeps its row instances alive";
    EXPECT_EQ(pattern->rowInstanceAtIndex(1), appended.lock());
    EXPECT_EQ(pattern->rowInstanceAtIndex(2), nullptr);
    // An unknown row instance answers 0, which is also the index of the first one. The result
    // alone therefore does not tell whether it was found.
    EXPECT_EQ(pattern->indexOfRowInstance(foreign.get()), 0u);

    // An index out of range is ignored, while removing an unknown row instance by pointer, as
    // below, raises.
    pattern->removeRowInstanceAtIndex(9);
    EXPECT_EQ(pattern->numberOfRowInstances(), 2u);
    // Without the bridge the core's exception would not arrive as the Foundation::Exception caught
    // here. This test has no document fixture, so it installs the bridge itself.
    InstallCNSExceptionBridge();
    try {
        pattern->removeRowInstance(foreign.get());
        ADD_FAILURE() << "removing a foreign row instance must raise";
    } catch (const Foundation::Exception& e) {
        ASSERT_NE(CoreExceptionOf(e), nullptr);
        EXPECT_STREQ(CoreExceptionOf(e)->getMessage(), "rowInstance doesn't exist");
    }
    EXPECT_EQ(pattern->numberOfRowInstances(), 2u);

    pattern->removeRowInstanceAtIndex(1);
    EXPECT_TRUE(appended.expired()) << "removal gives up the hold";
    EXPECT_EQ(pattern->removeRowInstance(first.get()), 0u);
    EXPECT_EQ(pattern->numberOfRowInstances(), 0u);
}

TEST(LoopPattern, ASoloedPreviewLastsAsTheFileEditorSays)
{
    const auto pattern = std::make_shared<LoopPattern>();
    // An end of song at 8.0 makes it visible when the preview takes over: it must not show through
    // while a preview is soloed, not even when there is no editor to ask.
    pattern->setDuration(8.0);
    const auto services = std::make_shared<SoloedPreview>();
    InstallPlaybackServices(services);
    EXPECT_EQ(pattern->duration(), 0.0) << "no editor module registered";

    std::optional<DEZedAudioFileSelection> selection;
    // The function refers to a local variable, so each editor it makes gets the current selection.
    // That also means the registration must not outlast this test.
    DEZedViewModule::registerModuleClass(
        QStringLiteral("MWEModule"), [&selection] { return std::make_shared<FakeFileEditor>(selection); });
    struct Case {
        const char* what;
        bool soloed;
        bool effect;
        std::optional<DEZedAudioFileSelection> selection;
        double duration;
    };
    // The selection from beat 2.0 to 3.5 lasts 1.5 beats. It counts only with the effect soloed
    // and a first number that is not 0, otherwise the editor's 6.0 applies. With nothing soloed
    // the pattern's own 8.0 is back.
    const Case cases[] = {
        { "the selection's beats with the effect soloed", true, true,
            DEZedAudioFileSelection { 4410, 2.0, 3.5 }, 1.5 },
        { "the preview length without the effect", true, false, DEZedAudioFileSelection { 4410, 2.0, 3.5 },
            6.0 },
        { "the preview length for an empty selection", true, true, DEZedAudioFileSelection { 0, 2.0, 3.5 },
            6.0 },
        { "the preview length without a selection", true, true, std::nullopt, 6.0 },
        { "the end of song when nothing is soloed", false, true, DEZedAudioFileSelection { 4410, 2.0, 3.5 },
            8.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services->soloed = c.soloed;
        services->effect = c.effect;
        // Assigned before the duration is asked for, so that the editor made for this query copies
        // the right selection.
        selection = c.selection;
        EXPECT_EQ(pattern->duration(), c.duration);
    }
    // An empty function takes the module out again. Both this and the services are shared by the
    // whole process, and the old function would go on referring to a variable that no longer
    // exists.
    DEZedViewModule::registerModuleClass(QStringLiteral("MWEModule"), {});
    InstallPlaybackServices(nullptr);
}

TEST(LoopPattern, ACopyWithoutEndOfSongOwnsCopiesOfTheRowInstances)
{
    const auto pattern = std::make_shared<LoopPattern>(QStringLiteral("Bridge"));
    pattern->setTranspose(-3.0f);
    const auto rows = std::make_shared<RowInstance>();
    pattern->appendRowInstance(rows);
    const std::shared_ptr<LoopPattern> copy = pattern->copy();
    EXPECT_EQ(copy->name(), QStringLiteral("Bridge"));
    EXPECT_EQ(copy->transpose(), -3.0f);
    // The core's own number is checked because duration() would hide the difference: it falls back
    // to the audible duration when no end of song is stored.
    EXPECT_EQ(copy->patternRef()->specifiedDuration(), 0.0);
    EXPECT_FALSE(copy->hasEndOfSong());
    ASSERT_EQ(copy->numberOfRowInstances(), 1u);
    const std::shared_ptr<RowInstance> copiedRows = copy->rowInstanceAtIndex(0);
    EXPECT_NE(copiedRows, rows);
    // The copied row instance must point back to the new pattern, and the original must still
    // point to the old one. A mix-up here would let edits in one pattern reach the other.
    EXPECT_EQ(copiedRows->rowInstanceRef()->pattern(), copy->patternRef().get());
    EXPECT_EQ(rows->rowInstanceRef()->pattern(), pattern->patternRef().get());

    pattern->setDuration(12.0);
    EXPECT_EQ(pattern->copy()->patternRef()->specifiedDuration(), 12.0);
}

TEST(PatternInstance, DescribesAndCopiesItsPlacement)
{
    const auto pattern = std::make_shared<LoopPattern>(QStringLiteral("Outro"));
    const auto placed = std::make_shared<PatternInstance>(pattern.get(), 4.0, 2.5);
    // Only the end of the text is compared, so whatever stands before the pattern's name is left
    // open.
    EXPECT_TRUE(placed->description().endsWith(
        QStringLiteral(" pattern=Outro, position=4.00, duration=2.50, selected=0")))
        << qPrintable(placed->description());
    const auto copy = std::dynamic_pointer_cast<PatternInstance>(placed->copy());
    ASSERT_TRUE(copy);
    // Copying a placement does not copy the pattern: both placements refer to the same one.
    EXPECT_EQ(copy->pattern(), pattern);
    EXPECT_EQ(copy->position(), 4.0);

    // A placement may be left without a pattern, and its description then has to say nil and not
    // read a name from null.
    placed->setPattern(nullptr);
    EXPECT_EQ(placed->pattern(), nullptr);
    EXPECT_TRUE(placed->description().contains(QStringLiteral(" pattern=nil, ")))
        << qPrintable(placed->description());
}

TEST(LoopPattern, SelectsAcrossRowInstancesAndFindsTheFirstSelectedSection)
{
    const auto pattern = std::make_shared<LoopPattern>();
    const std::shared_ptr<AudioSource> source = AudioSource::initWithAudioSourceRef(
        loop::IAudioSourceRef(doctest::fakeSource(loop::IAudioSource::kSourceTypeLoop, 16.0)));
    std::vector<std::shared_ptr<AudioSection>> sections;
    for (int row = 0; row < 2; ++row) {
        const auto rows = std::make_shared<RowInstance>();
        for (double position : { 0.0, 4.0 }) {
            sections.push_back(std::make_shared<AudioSection>(source, position, 2.0));
            rows->addObject(sections.back());
        }
        pattern->appendRowInstance(rows);
    }
    EXPECT_EQ(pattern->firstSelectedSection(), nullptr);
    // The list is flat with two sections per row instance, so index 3 is the second section of the
    // second one. The search has to pass over the whole first row instance to reach it.
    sections[3]->setSelected(true);
    EXPECT_EQ(pattern->firstSelectedSection(), sections[3]);
    pattern->selectAllSections();
    // With everything selected, the first section of the first row instance wins over the one
    // found before.
    EXPECT_EQ(pattern->firstSelectedSection(), sections[0]);
    pattern->deselectAllSections();
    for (const auto& section : sections)
        EXPECT_FALSE(section->selected());
}

TEST(LoopPattern, SelectedRowInstancesAreThoseOfSelectedRowsInPatternOrder)
{
    const auto pattern = std::make_shared<LoopPattern>();
    std::vector<std::shared_ptr<LoopRow>> rows;
    std::vector<std::shared_ptr<RowInstance>> rowInstances;
    for (int index = 0; index < 4; ++index) {
        rows.push_back(std::make_shared<LoopRow>(QStringLiteral("Row %1").arg(index)));
        rowInstances.push_back(std::make_shared<RowInstance>());
        if (index != 3) // the last has no row at all
            rowInstances.back()->setRow(rows.back().get());
        pattern->appendRowInstance(rowInstances.back());
    }
    EXPECT_TRUE(pattern->selectedRowInstances().empty());
    // Selected from the back, so that the result shows pattern order and not the order of
    // selection. Row 3 is selected too, but its row instance was never given a row and must not
    // appear.
    for (int index : { 3, 2, 0 })
        rows[std::size_t(index)]->setSelected(true);
    EXPECT_EQ(pattern->selectedRowInstances(),
        (std::vector<std::shared_ptr<RowInstance>> { rowInstances[0], rowInstances[2] }));
}

TEST(LoopPattern, TheSelectedSectionsAreWalkedRowInstanceByRowInstance)
{
    struct Case {
        const char* what;
        std::vector<std::vector<bool>> selected;
        std::vector<std::pair<std::size_t, std::size_t>> walked; // (row, section)
    };
    // In the third case the walk passes an empty selection first, takes two sections from row 1,
    // skips row 2 and the row without sections, and ends with the second section of row 4.
    const Case cases[] = {
        { "nothing selected", { { false, false }, { false } }, {} },
        { "no row instances", {}, {} },
        { "rows without a selection are skipped, first and in between",
            { { false, false }, { true, false, true }, { false }, {}, { false, true } },
            { { 1, 0 }, { 1, 2 }, { 4, 1 } } },
        { "everything", { { true, true }, { true } }, { { 0, 0 }, { 0, 1 }, { 1, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SectionGrid grid(c.selected);
        std::vector<std::shared_ptr<Foundation::Object>> expected;
        for (const auto& [row, section] : c.walked)
            expected.push_back(grid.sections[row][section]);

        // The enumerator and performOnSelectedObjects are separate ways through the same
        // selection, and both must give the same sections in the same order.
        std::vector<std::shared_ptr<Foundation::Object>> enumerated;
        const auto enumerator = grid.pattern->selectedSectionsEnumerator();
        while (const auto section = enumerator->nextObject())
            enumerated.push_back(section);
        EXPECT_EQ(enumerated, expected);
        EXPECT_EQ(enumerator->nextObject(), nullptr) << "stays at the end";

        std::vector<std::shared_ptr<Foundation::Object>> performed;
        grid.pattern->performOnSelectedObjects(
            [&](const std::shared_ptr<AudioSection>& section) { performed.push_back(section); });
        EXPECT_EQ(performed, expected);
    }
}

TEST(LoopPattern, ASelectedSectionsEnumeratorEndsOnceItsPatternIsGone)
{
    SectionGrid grid({ { true, true } });
    const auto enumerator = grid.pattern->selectedSectionsEnumerator();
    EXPECT_EQ(enumerator->nextObject(), grid.sections[0][0]);
    // The grid still holds the sections, so the walk ends because the pattern is gone, not for
    // want of sections. It also shows that an enumerator does not keep its pattern alive.
    grid.pattern.reset();
    EXPECT_EQ(enumerator->nextObject(), nullptr);
}

// The document fixture is needed for its record of assertions, which the null source at the end of
// the test is checked against.
class LoopPatternDecompression : public doctest::DocumentTest
{
};

TEST_F(LoopPatternDecompression, OnlySectionsOfTheDecompressedSourceDropTheirReadingContext)
{
    SectionGrid grid({ { false, false }, { false } });
    const std::shared_ptr<AudioSource> other = frontSource();
    // The second section now belongs to another source while staying in the same row instance, so
    // the refresh has to choose by source and not by row.
    grid.sections[0][1]->setAudioSource(other, -1);
    // This looks at the context through a read scope, as it stands. Calling fileContext() on the
    // section itself would make a missing one and so hide that it had been dropped.
    auto hasContext = [](const std::shared_ptr<AudioSection>& section) {
        return loop::CAudioSection::CFeederReadScope(*section->sectionRef()).fileContext() != nullptr;
    };
    // Asking each section gives it a context, so one that is missing further down was dropped by
    // the refresh.
    for (const auto& row : grid.sections)
        for (const auto& section : row)
            ASSERT_TRUE(section->sectionRef()->fileContext());

    grid.pattern->refreshAudioSectionsForDecompressedAudioSource(grid.source.get());
    EXPECT_FALSE(hasContext(grid.sections[0][0]));
    EXPECT_TRUE(hasContext(grid.sections[0][1])) << "a section of another source keeps its context";
    EXPECT_FALSE(hasContext(grid.sections[1][0]));
    EXPECT_TRUE(grid.sections[1][0]->sectionRef()->fileContext()) << "the next playback makes a new one";
    EXPECT_TRUE(assertions.empty());

    // A null source is reported as an assertion and drops nothing: the section of the other source
    // still has its context afterwards.
    grid.pattern->refreshAudioSectionsForDecompressedAudioSource(nullptr);
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].description, "Invalid parameter not satisfying: audioSource");
    EXPECT_TRUE(hasContext(grid.sections[0][1]));
}
