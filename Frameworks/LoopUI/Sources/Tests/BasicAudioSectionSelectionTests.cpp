// Section selections: the selected flags in the model, the bounding box, extending across rows,
// toggling under a marquee, emptiness and menu validation.

#include "BasicAudioSectionSelection.h"

#include "TimelineDrawingSupport.h"

#include <AudioSection.h>
#include <CNSExceptionBridge.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Three row instances:
//   row 0: [0, 1) [2, 4) [6, 8)
//   row 1: [1, 3) [3, 5) [5, 6)
//   row 2: [1, 2) [4, 5) [7, 9)
class SectionSelections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        pattern = model->mainSequence();
        pattern->setDuration(16);
        // Indexed by row, then section, then start and end in beats. The end becomes a duration
        // below, so { 2, 4 } is stored as position 2 and duration 2.
        const double spans[3][3][2] = {
            { { 0, 1 }, { 2, 4 }, { 6, 8 } },
            { { 1, 3 }, { 3, 5 }, { 5, 6 } },
            { { 1, 2 }, { 4, 5 }, { 7, 9 } },
        };
        for (std::uint32_t row = 0; row < 3; ++row)
            for (const auto& span : spans[row]) {
                auto section = std::make_shared<AudioSection>();
                section->setPosition(span[0]);
                section->setDuration(span[1] - span[0]);
                pattern->rowInstanceAtIndex(row)->addObject(section);
            }
    }

    AudioSection* at(std::uint32_t row, std::uint32_t index) const
    {
        return pattern->rowInstanceAtIndex(row)->audioSectionAtIndex(index).get();
    }

    // "row.index" of every selected section.
    std::vector<std::string> selected() const
    {
        // Rows are walked first, then the sections within a row, so expected lists must keep that
        // order, "0.2" before "1.0".
        std::vector<std::string> names;
        for (std::uint32_t row = 0; row < 3; ++row)
            for (std::uint32_t i = 0; i < 3; ++i)
                if (at(row, i)->selected())
                    names.push_back(std::to_string(row) + "." + std::to_string(i));
        return names;
    }

    std::shared_ptr<LoopModel> model = lwtest::modelWithRows(3);
    std::shared_ptr<LoopPattern> pattern;
    std::vector<std::string> assertions;
    lwtest::AssertionRecorder recorder { assertions };
};

TEST_F(SectionSelections, ExtendingSelectsExactlyTheSectionsInsideTheSpannedBox)
{
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        Names before;
        std::uint32_t row, index;
        // Null extends from the sections already selected; a section here replaces them as the
        // starting point.
        const AudioSection* base;
        Names after;
    } cases[] = {
        { "across rows: whole sections of the rows between", { "0.1" }, 2, 1, nullptr,
            { "0.1", "1.1", "2.1" } },
        { "the box grows to hold the old selection", { "0.1", "2.2" }, 1, 1, nullptr,
            { "0.1", "0.2", "1.1", "1.2", "2.1", "2.2" } },
        { "upwards from a lower row", { "2.1" }, 1, 0, nullptr, { "1.0", "1.1", "2.0", "2.1" } },
        { "from a base section the old selection is forgotten", { "0.2" }, 1, 1, nullptr, {} },
    };
    // Index 3 is the base case in the table, so a case inserted before it must move these two
    // lines along.
    cases[3].base = at(0, 1);
    cases[3].after = { "0.1", "1.1" };
    // In the first case 0.1 [2, 4) and 2.1 [4, 5) span rows 0 to 2 and beats 2 to 5. Of row 1 only
    // [3, 5) lies wholly inside: [1, 3) starts too early and [5, 6) ends too late.
    for (const Case& c : cases) {
        // The flags live in the model's sections, not in the selection object, so the former
        // case's result has to be cleared first.
        pattern->deselectAllSections();
        for (const std::string& name : c.before)
            at(name[0] - '0', name[2] - '0')->setSelected(true);
        BasicAudioSectionSelection selection(pattern.get());
        selection.extendToSection(at(c.row, c.index), c.base);
        EXPECT_EQ(selected(), c.after) << c.what;
    }
    // Including an already selected section raises an assertion, as the last test shows; extending
    // over sections that are already selected must not.
    EXPECT_TRUE(assertions.empty());
}

TEST_F(SectionSelections, TheBoundingBoxOfTheSelection)
{
    BasicAudioSectionSelection selection(pattern.get());
    // The fields are first row, last row, start and end. The empty result is inverted: the first
    // row is the row count 3 and the start is the pattern's duration 16, while the last row and
    // the end are 0.
    EXPECT_EQ(selection.computeSelectionRange(), (SelectionRange { 3, 0, 16, 0 })); // nothing selected
    at(1, 2)->setSelected(true);
    at(2, 0)->setSelected(true);
    EXPECT_EQ(selection.computeSelectionRange(), (SelectionRange { 1, 2, 1, 6 }));
    // The sections may come in either order and the selected flags play no part: 2.0 is still
    // selected at beat 1, yet the box starts at 2, where 0.1 does.
    EXPECT_EQ(selection.computeSelectionRangeFrom(at(2, 2), at(0, 1)), (SelectionRange { 0, 2, 2, 9 }));
}

TEST_F(SectionSelections, TheMarqueeFlipsOnlySectionsWhoseOverlapChanged)
{
    BasicAudioSectionSelection selection(pattern.get());
    RowInstance* row = pattern->rowInstanceAtIndex(0).get();
    at(0, 2)->setSelected(true); // [6, 8), selected before the marquee
    struct Case {
        const char* what;
        BeatRange range;
        std::vector<std::string> after;
    } steps[] = {
        { "touching [2, 4) at its end is not overlapping", { 4, 4.5 }, { "0.2" } },
        { "over [2, 4)", { 3.5, 4.5 }, { "0.1", "0.2" } },
        { "touching [6, 8) at its start", { 3.5, 6 }, { "0.1", "0.2" } },
        { "over [6, 8) flips it off", { 3.5, 7 }, { "0.1" } },
        { "back past both", { 4.5, 5 }, { "0.2" } },
    };
    // The steps form one drag: flags carry over and each step passes the range before it as the
    // old one. This first range is empty, so it covers no section.
    BeatRange old { 4, 4 };
    for (const Case& c : steps) {
        // A section flips when it overlaps one of the two ranges but not the other. In the last
        // step [3.5, 7) overlapped both sections and [4.5, 5) overlaps neither, so 0.1 goes off
        // and 0.2 comes back on.
        selection.toggleSelectionInRange(c.range, old, row);
        old = c.range;
        EXPECT_EQ(selected(), c.after) << c.what;
    }
}

TEST_F(SectionSelections, EmptinessFollowsTheModelAndGuardsTheMenus)
{
    BasicAudioSectionSelection selection(pattern.get(), at(1, 1));
    EXPECT_EQ(selection.selectionType(), kBasicAudioSectionSelection);
    EXPECT_EQ(selection.model(), model.get());
    EXPECT_FALSE(selection.isEmpty());
    struct Item {
        const char* action;
        bool whileSelected;
    } items[] = { { "cut:", true }, { "copy:", true }, { "clear:", true }, { "duplicate:", true },
        { "paste:", false }, { "selectAll:", false } };
    for (const Item& item : items)
        EXPECT_EQ(selection.validateMenuItem({ QString::fromLatin1(item.action) }), item.whileSelected)
            << item.action;
    // The toolbar is stricter than the menu: with the same selection it accepts cut: but not
    // copy:.
    EXPECT_TRUE(selection.validateToolbarItem(QStringLiteral("cut:")));
    EXPECT_FALSE(selection.validateToolbarItem(QStringLiteral("copy:")));

    // The flag is cleared on the section itself without telling the selection, so isEmpty() has to
    // read the model.
    at(1, 1)->setSelected(false); // elsewhere
    EXPECT_TRUE(selection.isEmpty());
    for (const Item& item : items)
        EXPECT_FALSE(selection.validateMenuItem({ QString::fromLatin1(item.action) })) << item.action;

    selection.selectAll();
    EXPECT_EQ(selected().size(), 9u);
    selection.deselectAll();
    EXPECT_TRUE(selected().empty());

    selection.includeSection(at(0, 0));
    selection.includeSection(at(0, 0)); // twice: refused
    selection.excludeSection(at(2, 2)); // not selected: refused
    // A refused call reports the failed condition and changes no flag, so only the first include
    // shows in the selection below.
    EXPECT_EQ(assertions,
        std::vector<std::string>({ "Invalid parameter not satisfying: ![section selected]",
            "Invalid parameter not satisfying: [section selected]" }));
    EXPECT_EQ(selected(), std::vector<std::string> { "0.0" });
}

} // namespace
