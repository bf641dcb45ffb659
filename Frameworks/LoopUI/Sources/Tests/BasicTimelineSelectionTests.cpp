// Timeline selections: marker and time-slice selections, and the coordinator keeping exactly
// one selection in the responder chain.

#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"

#include "TimelineDrawingSupport.h"

#include <CNSExceptionBridge.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Checks what marker and time-slice selections contain after they are extended, emptied or
// misused, and how a coordinator swaps one selection for another. The fixture supplies a model
// with four rows and its main pattern, and collects assertion messages, so refused calls can be
// compared as text. Selections are first tested alone, then through the coordinator, and last
// through a view whose marker commands act on the coordinator's current selection.
class TimelineSelections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The model member is already constructed when this runs, so modelWithRows() cannot rely
        // on the defaults being set here.
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        pattern = model->mainSequence();
    }

    // Unit 2 gives a marker in beats and 1 a marker in seconds, as the selection types checked
    // below show. Unit, container and position are all set before the marker is added to the
    // model.
    std::shared_ptr<TimelineMarker> addMarker(double position, std::uint8_t unit = 2)
    {
        auto marker = std::make_shared<TimelineMarker>(std::uint8_t(0));
        marker->setMarkerUnit(unit);
        marker->setMarkerContainer(model->markers().get());
        marker->setPosition(position);
        model->markers()->addMarker(marker);
        return marker;
    }

    std::vector<std::uint32_t> listedIndices(const BasicTimesliceSelection& slice) const
    {
        // Asks the slice about the pattern's own row instances in index order. The result is
        // therefore ascending whatever order they were added in, and a row instance of another
        // pattern would not show up in it.
        std::vector<std::uint32_t> indices;
        for (std::uint32_t i = 0; i < pattern->numberOfRowInstances(); ++i)
            if (slice.appliesToRowInstance(pattern->rowInstanceAtIndex(i).get()))
                indices.push_back(i);
        return indices;
    }

    std::shared_ptr<LoopModel> model = lwtest::modelWithRows(4);
    std::shared_ptr<LoopPattern> pattern;
    std::vector<std::string> assertions;
    lwtest::AssertionRecorder recorder { assertions };
};

TEST_F(TimelineSelections, MarkerSelectionsTakeTheirTypeFromTheUnitAndSelectAllSkipsBeatZero)
{
    const auto atZero = addMarker(0);
    const auto inBeats = addMarker(2);
    const auto inSeconds = addMarker(1.5, 1);
    EXPECT_EQ(BasicMarkerSelection(model.get(), inSeconds).selectionType(), kSecondsBasicMarkerSelection);
    EXPECT_EQ(BasicMarkerSelection(model.get(), inBeats).selectionType(), kBeatsBasicMarkerSelection);

    // The selection starts with the beats marker. selectAll() adds the one in seconds despite its
    // different unit and passes over the one at zero, which leaves two.
    BasicMarkerSelection all(model.get(), inBeats);
    all.selectAll();
    EXPECT_FALSE(all.appliesToMarker(atZero));
    EXPECT_TRUE(all.appliesToMarker(inSeconds));
    EXPECT_EQ(all.markers().size(), 2u); // the marker already listed is not added again
    EXPECT_TRUE(assertions.empty());

    // Both calls break a precondition: a marker to include must not be listed yet, and one to
    // exclude must be. Each is reported and leaves the two markers as they were.
    all.includeMarker(inBeats); // twice: refused
    all.excludeMarker(atZero); // not listed: refused
    EXPECT_EQ(assertions,
        std::vector<std::string>({ "Invalid parameter not satisfying: [m_selectedMarkers indexOfObject: "
                                   "marker] == NSNotFound",
            "Invalid parameter not satisfying: [m_selectedMarkers indexOfObject: marker] != NSNotFound" }));
    EXPECT_EQ(all.markers().size(), 2u);
    // Constructing a selection with the unknown type 3 is enough to raise the third assertion.
    BasicMarkerSelection wrongType(model.get(), std::uint8_t(3));
    EXPECT_EQ(assertions.size(), 3u);
}

TEST_F(TimelineSelections, TimeSlicesOrderTheirRangeAndExtendTheNearerEnd)
{
    BasicTimesliceSelection slice(pattern.get(), pattern->rowInstanceAtIndex(1), 4);
    EXPECT_TRUE(slice.isEmpty()); // zero width, whatever it lists
    struct Case {
        double from, to;
        BeatRange range;
    } cases[] = { { 2, 6, { 2, 6 } }, { 6, 2, { 2, 6 } } };
    for (const Case& c : cases) {
        // The range is put in ascending order, but the base position keeps the first argument:
        // from 6 to 2 gives the range 2 to 6 with the base at 6.
        slice.setRangeFrom(c.from, c.to);
        EXPECT_EQ(slice.beatRange(), c.range);
        EXPECT_EQ(slice.basePosition(), c.from);
    }
    EXPECT_FALSE(slice.isEmpty());
    // Distance does not decide which end moves: 3 is closer to 2 than to 6, yet the end moves and
    // the range becomes 2 to 3.
    slice.extendToPosition(3); // inside: the end moves
    EXPECT_EQ(slice.beatRange(), (BeatRange { 2, 3 }));
    slice.extendToPosition(1); // before: the start moves
    EXPECT_EQ(slice.beatRange(), (BeatRange { 1, 3 }));
    EXPECT_EQ(slice.basePosition(), 1);
    // The range is still 1 to 3 afterwards, so a slice also counts as empty when it lists no row
    // instances, not only when its width is zero.
    slice.deselectAll();
    EXPECT_TRUE(slice.isEmpty());
    EXPECT_EQ(slice.beatRange(), (BeatRange { 1, 3 })); // the range stays
}

TEST_F(TimelineSelections, ExtendingASliceToARowInstanceKeepsTheSpanWhole)
{
    BasicTimesliceSelection slice(pattern.get(), pattern->rowInstanceAtIndex(1), 0);
    // The slice lists only index 1 so far. Extending to 3 also takes in 2, and extending back to 0
    // keeps those already listed, so no gap appears.
    slice.extendToRowInstance(pattern->rowInstanceAtIndex(3));
    EXPECT_EQ(listedIndices(slice), std::vector<std::uint32_t>({ 1, 2, 3 }));
    slice.extendToRowInstance(pattern->rowInstanceAtIndex(0));
    EXPECT_EQ(listedIndices(slice), std::vector<std::uint32_t>({ 0, 1, 2, 3 }));

    // With nothing listed, first and last both answer 4, the number of row instances. Extending to
    // 2 from there lists 2 and 3, up to the end of the pattern, not 2 alone.
    slice.deselectAll(); // without row instances both ends answer the count
    EXPECT_EQ(slice.firstSelectedRowIndex(), 4u);
    EXPECT_EQ(slice.lastSelectedRowIndex(), 4u);
    slice.extendToRowInstance(pattern->rowInstanceAtIndex(2));
    EXPECT_EQ(listedIndices(slice), std::vector<std::uint32_t>({ 2, 3 }));

    const auto other = model->createPattern(QStringLiteral("Verse"), 1);
    // A row instance of another pattern is refused with an assertion, and the list stays as it
    // was.
    slice.includeRowInstance(other->rowInstanceAtIndex(0));
    EXPECT_EQ(assertions,
        std::vector<std::string>({ "Invalid parameter not satisfying: [rowInstance pattern] == m_pattern" }));
    EXPECT_EQ(listedIndices(slice), std::vector<std::uint32_t>({ 2, 3 }));
}

TEST_F(TimelineSelections, TheCoordinatorKeepsExactlyOneSelectionInTheResponderChain)
{
    AppKit::Responder after;
    BasicTimelineCoordinator coordinator;
    coordinator.setNextResponder(&after);
    int posted = 0;
    Foundation::NotificationCenter::defaultCenter().addObserver(this,
        kBasicTimelineSelectionChangedNotification, nullptr,
        [&](const Foundation::Notification&) { ++posted; });

    const auto first = std::make_shared<BasicMarkerSelection>(model.get(), addMarker(2));
    // The selection is linked in between: coordinator, selection, then the responder that followed
    // the coordinator before. Replacing or clearing it must hand that last link on, or the chain
    // would lose what follows.
    coordinator.setSelection(first);
    EXPECT_EQ(coordinator.nextResponder(), first.get());
    EXPECT_EQ(first->nextResponder(), &after);
    coordinator.setSelection(first); // the same again: nothing
    EXPECT_EQ(posted, 1);

    const auto second
        = std::make_shared<BasicTimesliceSelection>(pattern.get(), pattern->rowInstanceAtIndex(0), 0);
    coordinator.setSelection(second);
    EXPECT_TRUE(first->isEmpty()); // the replaced one was deselected
    EXPECT_EQ(coordinator.nextResponder(), second.get());
    EXPECT_EQ(second->nextResponder(), &after);
    EXPECT_EQ(coordinator.timesliceSelection(), second.get());
    EXPECT_EQ(coordinator.markerSelection(), nullptr);

    coordinator.setSelection(nullptr);
    // One notification for each real change: the first selection, the second and the clearing.
    // Setting the same one again and deselecting the replaced one add none.
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(coordinator.selectionType(), 0);
    EXPECT_EQ(coordinator.nextResponder(), &after);
    // The observer refers to the local counter, so it must be removed before the test returns. The
    // checks above are non-fatal, so this line is reached even when one fails; a fatal one would
    // return early and leave the observer behind.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(TimelineSelections, DeletingAndNudgingSelectedMarkers)
{
    // Qt needs an application object before a widget is constructed, so this comes ahead of the
    // view.
    lwtest::widgetsApp();
    BasicTimeline view;
    BasicTimelineCoordinator coordinator;
    // Linked both ways: the test sets selections on the coordinator, while the commands that
    // delete and nudge are called on the view.
    coordinator.setTimeline(&view);
    view.setCoordinator(&coordinator);
    view.resize(400, 100);
    model->setDuration(16);
    view.bindToModel(model.get());
    view.bindToPattern(pattern.get());
    for (double beats : { 1.0, 2.0, 3.0, 4.0, 5.0 })
        addMarker(beats);
    // Deleting the marker at index i selects index i - 1 from 2 on, 1 at 1 and 0 at 0.
    struct Case {
        std::size_t index;
        double selectedAfter;
    } cases[] = { { 3, 3.0 }, { 1, 3.0 }, { 0, 3.0 } };
    // The cases share one model, so the indices refer to what is left. Deleting 4 from 1 to 5
    // selects 3; deleting 2 from 1, 2, 3, 5 selects the new index 1, which is 3; deleting 1
    // selects the new first marker, again 3.
    for (const Case& c : cases) {
        const auto marker = model->markers()->markerAtIndex(c.index);
        coordinator.setSelection(std::make_shared<BasicMarkerSelection>(model.get(), marker));
        view.removeSelectedMarkers();
        EXPECT_FALSE(model->markers()->isMarkerInModel(marker));
        ASSERT_NE(coordinator.markerSelection(), nullptr);
        EXPECT_EQ(coordinator.markerSelection()->markers().front()->positionInBeats(), c.selectedAfter)
            << c.index;
    }

    // A marker less than a pixel after beat 0 stays while the others move.
    const auto far = model->markers()->markerAtIndex(0);
    // Added only after far was looked up, so index 0 there still meant the marker at beat 3.
    const auto nearZero = addMarker(0.01);
    const double farBefore = far->positionInBeats();
    auto both = std::make_shared<BasicMarkerSelection>(model.get(), nearZero);
    both->includeMarker(far);
    coordinator.setSelection(both);
    view.nudgeSelectedMarkersLeft();
    EXPECT_EQ(nearZero->positionInBeats(), 0.01);
    EXPECT_DOUBLE_EQ(far->positionInBeats(), farBefore - view.beatsPerPixel());
}

} // namespace
