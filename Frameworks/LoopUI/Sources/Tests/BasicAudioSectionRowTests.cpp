// Section rows driven by real mouse events through the view's tracking loop: time slices in the
// selection bar, section selection and drags (shown only, never applied), marquees; and what the
// rows draw (selection bar, slice feedback, separator lines).

#include "BasicAudioSectionRow.h"
#include "BasicAudioSectionSelection.h"
#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"
#include "TimelineDrawingSupport.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <DrawingPalette.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <LoopTimelineSettings.h>
#include <PatternInstance.h>
#include <RowInstance.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <PaintRecorder.h>

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace
{

// Stands in for the timeline's delegate and lists each playhead position it is given, so a test
// can check both the positions and how many there were. Answering true in respondsToSetPlayhead
// announces that setPlayhead is available.
class PlayheadDelegate : public BasicTimelineDelegate
{
public:
    bool respondsToSetPlayhead() const override { return true; }
    void setPlayhead(double beats) override { playheads.push_back(beats); }
    std::vector<double> playheads;
};

// A press, drags and the release as the window system delivers them; a probe runs between two
// of them, after the tracking loop has handled everything before it.
struct Press {
    // The modifiers given with a press stay held for the drags and the release that follow,
    // because perform carries them along.
    QPoint at;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
struct Drag {
    QPoint to;
};
struct Release {
    QPoint at;
};
using Probe = std::function<void()>;
using Step = std::variant<Press, Drag, Release, Probe>;

// 400 x 201 pixels at 20 pixels per beat, three row instances of 67 pixels (each with a 7-pixel
// selection bar on top), snapping to half beats.
class SectionRows : public ::testing::Test
{
protected:
    // The sections are in the pattern before the view binds to it, and the model is bound before
    // its pattern. At 20 pixels per beat the view shows beats 0 to 20, while the pattern ends at
    // beat 16, pixel 320. The test goes on only when the window is exposed and its pending events
    // have been handled.
    void SetUp() override
    {
        pattern = model->mainSequence();
        pattern->setDuration(16);
        model->setDuration(16);
        model->setPixelsPerBeat(20);
        model->timelineSettings()->setSnapping(true);
        model->timelineSettings()->setQuantization(0.5);
        // The order of these calls gives the sections their indices 0 to 3, which the expected
        // flags and positions in the tests rely on.
        add(0, 2, 2); // row 0: [2, 4)
        add(0, 6, 2); // row 0: [6, 8)
        add(1, 3, 2); // row 1: [3, 5)
        add(2, 1, 1); // row 2: [1, 2)

        coordinator.setTimeline(&view);
        view.setCoordinator(&coordinator);
        view.setDelegate(&delegate);
        view.resize(400, 201);
        view.bindToModel(model.get());
        view.bindToPattern(pattern.get());
        view.setHorizontalZoom(20);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
    }
    // Observers registered under this fixture hold references to a test's local variables, so they
    // must go before the next notification. The selection is dropped while the pattern it was
    // built on still exists: members are destroyed in reverse order, so the pattern goes before
    // the coordinator.
    void TearDown() override
    {
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        coordinator.setSelection(nullptr, false);
    }

    // The section is shared between its row instance and the sections list, so a test can still
    // look at it by index whatever happens to the row.
    std::shared_ptr<AudioSection> add(std::uint32_t row, double position, double duration)
    {
        auto section = std::make_shared<AudioSection>();
        section->setPosition(position);
        section->setDuration(duration);
        pattern->rowInstanceAtIndex(row)->addObject(section);
        sections.push_back(section);
        return section;
    }

    // Delivers the steps a few milliseconds apart, as a hand would: the press starts the
    // tracking loop, which takes the drags and the release. Each step is delivered only once the
    // one before has been, so a probe sees what the tracking loop made of the steps before it.
    void perform(const std::vector<Step>& steps)
    {
        // Turns the steps into calls first. The lambdas keep pointers into steps, which stay valid
        // while perform waits below, and their own copy of the modifiers as they were at that
        // step.
        std::vector<std::function<void()>> actions;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        for (const Step& step : steps) {
            if (const auto* press = std::get_if<Press>(&step)) {
                modifiers = press->modifiers;
                actions.push_back(
                    [=, this] { send(QEvent::MouseButtonPress, press->at, Qt::LeftButton, modifiers); });
            } else if (const auto* drag = std::get_if<Drag>(&step)) {
                actions.push_back(
                    [=, this] { send(QEvent::MouseMove, drag->to, Qt::LeftButton, modifiers); });
            } else if (const auto* release = std::get_if<Release>(&step)) {
                actions.push_back(
                    [=, this] { send(QEvent::MouseButtonRelease, release->at, Qt::NoButton, modifiers); });
            } else {
                actions.push_back(std::get<Probe>(step));
            }
        }
        // The position is shared by all the timer calls, since a step may run while an earlier one
        // is still on the stack.
        struct Chain {
            std::vector<std::function<void()>> actions;
            std::size_t next = 0;
        };
        const auto chain = std::make_shared<Chain>(Chain { std::move(actions) });
        // The function holds itself weakly; a strong reference inside it would be a cycle that is
        // never freed. The pending timer holds the strong reference that keeps it alive until the
        // next step.
        const auto step = std::make_shared<std::function<void()>>();
        *step = [this, chain, weak = std::weak_ptr(step)] {
            if (chain->next >= chain->actions.size())
                return;
            // The index moves on before the action runs. A press enters the tracking loop and
            // stays there, so the next step starts inside this call and must already find its own
            // index.
            const auto action = chain->actions[chain->next++];
            // The next step is due before this one runs: a press returns only after its release.
            if (const auto again = weak.lock())
                QTimer::singleShot(4, &view, [again] { (*again)(); });
            action();
        };
        // Queued and not called directly, so the first press happens inside the event loop that
        // qWaitFor runs below.
        QTimer::singleShot(0, &view, [step] { (*step)(); });
        // Both conditions are needed: the last step counts as taken before it has run, and the
        // tracking loop may need a moment more to see the release. After 5 seconds the wait gives
        // up and the test fails.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return chain->next >= chain->actions.size() && !coordinator.isTrackingMouse(); }, 5000));
        // Handles what the gesture left in the queue, so the caller's checks start from a settled
        // view.
        QCoreApplication::processEvents();
    }

    // Delivers one event synchronously, so sending a press returns only when its tracking loop
    // ends. The caller passes the buttons still held: the left one for a press or drag, none for a
    // release.
    void send(QEvent::Type type, QPoint local, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
    {
        // Qt names the button that changed: a move changes none, while press and release both name
        // the left one.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(local), QPointF(view.mapToGlobal(local)), button, buttons, modifiers);
        QCoreApplication::sendEvent(&view, &event);
    }

    // A press and a release on the same point with no move between them, which the rows treat
    // differently from a drag.
    void click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        perform({ Press { at, modifiers }, Release { at } });
    }

    // One flag per section in the order SetUp added them: [2, 4) and [6, 8) in row 0, [3, 5) in
    // row 1, [1, 2) in row 2.
    std::vector<bool> selectedFlags() const
    {
        std::vector<bool> flags;
        for (const auto& section : sections)
            flags.push_back(section->selected());
        return flags;
    }

    // What a row draws of the whole view.
    std::vector<lwtest::PaintOp> drawRow(std::uint32_t index)
    {
        view.setNeedsDisplay();
        view.displayIfNeeded(); // the beats being drawn: the whole view
        lwtest::PaintRecorder recorder(QSize(400, 201));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            // Calls the row directly, so the recorder holds this row's operations and nothing from
            // its neighbours.
            view.rowInstanceRows()[index]->drawRect(view.bounds(), context);
        }
        return recorder.ops;
    }

    // Whether the row draws anything narrower than the view centred between two beats.
    bool drawsBetween(std::uint32_t index, double fromBeats, double toBeats)
    {
        // The width limit leaves out fills that span the 400-pixel view; a section of 2 beats is
        // 40 pixels wide. Centres are compared, so for beats 4 to 6 something must be centred
        // strictly between pixels 80 and 120.
        const auto ops = drawRow(index);
        return std::any_of(ops.begin(), ops.end(), [&](const lwtest::PaintOp& op) {
            return op.rect.width() < 100 && op.rect.center().x() > x(fromBeats)
                && op.rect.center().x() < x(toBeats);
        });
    }

    // x of a beat; y inside a row's selection bar or below it.
    static int x(double beats) { return static_cast<int>(beats * 20); }
    // Three pixels into the 7-pixel bar: row 1 starts at 67, so its bar is hit at 70.
    static int bar(int row) { return row * 67 + 3; }
    // Well below the bar: row 1 is hit at 107, inside its span of 67 to 134.
    static int body(int row) { return row * 67 + 40; }

    bool prepared = lwtest::prepareTimelineDrawing(); // before the view
    BasicTimeline view;
    BasicTimelineCoordinator coordinator;
    PlayheadDelegate delegate;
    std::shared_ptr<LoopModel> model = lwtest::modelWithRows(3);
    std::shared_ptr<LoopPattern> pattern;
    std::vector<std::shared_ptr<AudioSection>> sections;
    // Declared before the recorder, which refers to it: members are built in this order and
    // destroyed in reverse, so the list outlives the recorder.
    std::vector<std::string> assertions;
    lwtest::AssertionRecorder recorder { assertions };
};

TEST_F(SectionRows, AClickInTheSelectionBarOnlyMovesThePlayheadToTheUnquantizedPoint)
{
    click({ 66, bar(1) }); // 3.3 beats, 3.5 quantized
    // Type 0 goes with having no selection at all, as the null pointer below confirms.
    EXPECT_EQ(coordinator.selectionType(), 0);
    EXPECT_EQ(coordinator.selection(), nullptr);
    ASSERT_EQ(delegate.playheads.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate.playheads[0], 3.3);
    EXPECT_FALSE(coordinator.isTrackingMouse());
}

TEST_F(SectionRows, DraggingInTheSelectionBarMakesAQuantizedSliceThatStopsAtBeatZero)
{
    // Counts the announcements over both gestures. They are registered under this fixture, so
    // TearDown can remove them together.
    int announced = 0;
    Foundation::NotificationCenter::defaultCenter().addObserver(this,
        kBasicTimesliceSelectionChangedNotification, nullptr,
        [&](const Foundation::Notification&) { ++announced; });
    struct Case {
        int toX;
        BeatRange range;
    } cases[] = {
        { x(6.3), { 2, 6.5 } }, { -30, { 0, 2 } }, // left of beat 0
    };
    // Each gesture starts at beat 2. Pixel 126 is 6.3 beats and snaps to 6.5; pixel -30 would be
    // beat -1.5 and is held at 0, which turns the start of the drag into the end of the slice.
    for (const Case& c : cases) {
        perform({ Press { { x(2), bar(1) } }, Drag { { x(4), bar(1) } }, Drag { { c.toX, bar(1) } },
            Release { { c.toX, bar(1) } } });
        const BasicTimesliceSelection* slice = coordinator.timesliceSelection();
        ASSERT_NE(slice, nullptr) << c.toX;
        EXPECT_EQ(slice->beatRange(), c.range) << c.toX;
        EXPECT_TRUE(slice->appliesToRowInstance(pattern->rowInstanceAtIndex(1).get()));
        EXPECT_FALSE(slice->appliesToRowInstance(pattern->rowInstanceAtIndex(0).get()));
    }
    // Two gestures with two drags each give two announcements: a gesture announces its slice once
    // and not at each move.
    EXPECT_EQ(announced, 2);
    // Unlike a click in the bar, a drag there leaves the playhead where it is.
    EXPECT_TRUE(delegate.playheads.empty());
}

TEST_F(SectionRows, ModifierClicksInTheSelectionBarKeepTheFarEndOfTheSlice)
{
    perform({ Press { { x(2), bar(0) } }, Drag { { x(6), bar(0) } }, Release { { x(6), bar(0) } } });
    ASSERT_NE(coordinator.timesliceSelection(), nullptr);
    // The same object must be changed by all the clicks that follow, so its address is kept and
    // compared after each one.
    const auto* slice = coordinator.timesliceSelection();

    struct Case {
        const char* what;
        int row;
        double beats;
        Qt::KeyboardModifiers modifiers;
        BeatRange range;
        std::vector<std::uint32_t> rows;
    } cases[] = {
        { "command alone changes nothing", 2, 9, Qt::ControlModifier, { 2, 6 }, { 0 } },
        { "beyond the end: the start stays", 0, 9, Qt::ShiftModifier, { 2, 9 }, { 0 } },
        { "before the start: the end stays", 0, 1, Qt::ShiftModifier, { 1, 9 }, { 0 } },
        { "inside: the slice's own base stays", 0, 4, Qt::ShiftModifier, { 4, 9 }, { 0 } },
        { "another row joins the slice", 2, 4, Qt::ShiftModifier, { 4, 9 }, { 0, 1, 2 } },
    };
    // Each case starts from the slice the one before left. The start is [2, 6]; shift at 9 moves
    // the end, shift at 1 moves the start, and shift at 4 moves the start again because the end at
    // 9 has become the fixed side.
    for (const Case& c : cases) {
        click({ x(c.beats), bar(c.row) }, c.modifiers);
        ASSERT_EQ(coordinator.timesliceSelection(), slice) << c.what;
        EXPECT_EQ(slice->beatRange(), c.range) << c.what;
        std::vector<std::uint32_t> rows;
        // In the last case row 2 was clicked and row 0 was already listed; row 1 between them must
        // have joined without being clicked itself.
        for (std::uint32_t i = 0; i < 3; ++i)
            if (slice->appliesToRowInstance(pattern->rowInstanceAtIndex(i).get()))
                rows.push_back(i);
        EXPECT_EQ(rows, c.rows) << c.what;
    }
    // Below the bar, command takes a listed row instance out of the slice.
    click({ x(12), body(1) }, Qt::ControlModifier);
    EXPECT_FALSE(slice->appliesToRowInstance(pattern->rowInstanceAtIndex(1).get()));
    EXPECT_EQ(slice->beatRange(), (BeatRange { 4, 9 }));
    EXPECT_TRUE(assertions.empty());
}

TEST_F(SectionRows, APressGoesToTheBarTheSectionOrTheMarqueeByWhereItLands)
{
    struct Case {
        const char* what;
        bool sectionSelection; // also the selection bar
        QPoint at;
        std::uint8_t type;
        std::vector<bool> selected;
    } cases[] = {
        { "on a section", true, { x(3), body(0) }, kBasicAudioSectionSelection,
            { true, false, false, false } },
        { "on empty space", true, { x(5), body(0) }, kBasicAudioSectionSelection,
            { false, false, false, false } },
        { "in the bar above a section", true, { x(3), bar(0) }, 0, { false, false, false, false } },
        { "top pixels without a bar", false, { x(3), bar(0) }, kBasicAudioSectionSelection,
            { false, false, false, false } },
        { "on a section without section selection", false, { x(3), body(0) }, kBasicAudioSectionSelection,
            { false, false, false, false } },
    };
    // Type 0 is expected for the bar alone. A press on empty space, or on a section while section
    // selection is off, still leaves a section selection, but one that marks no section.
    for (const Case& c : cases) {
        // Clears what the case before left. Binding the pattern again below makes new rows, so
        // each case clicks on rows built after its setting was changed.
        coordinator.setSelection(nullptr);
        view.setHasSectionSelection(c.sectionSelection);
        view.bindToPattern(pattern.get());
        click(c.at);
        EXPECT_EQ(coordinator.selectionType(), c.type) << c.what;
        EXPECT_EQ(selectedFlags(), c.selected) << c.what;
    }
    // Without the bar and with section selection, a press in the top pixels reaches the section.
    view.setHasSectionSelection(true);
    view.bindToPattern(pattern.get());
    // Must come after binding, since new rows would replace the ones changed here. With the bar
    // gone the same top pixels belong to the section below them.
    for (BasicAudioSectionRow* row : view.rowInstanceRows())
        row->setHasSelectionBar(false);
    click({ x(3), bar(0) });
    EXPECT_EQ(selectedFlags(), (std::vector<bool> { true, false, false, false }));
}

TEST_F(SectionRows, SectionClicksSelectExtendAndToggle)
{
    struct Case {
        const char* what;
        std::size_t section;
        Qt::KeyboardModifiers modifiers;
        std::vector<bool> selected;
    } cases[] = {
        { "a plain press selects one section", 1, Qt::NoModifier, { false, true, false, false } },
        { "shift spans the box up to the other", 2, Qt::ShiftModifier, { false, true, true, false } },
        { "a plain press on a selected one extends", 2, Qt::NoModifier, { false, true, true, false } },
        { "command toggles one off", 1, Qt::ControlModifier, { false, false, true, false } },
        { "command wins over shift", 0, Qt::ControlModifier | Qt::ShiftModifier,
            { true, false, true, false } },
        { "a plain press elsewhere starts over", 3, Qt::NoModifier, { false, false, false, true } },
    };
    // A point inside each section, in the order of the sections list; 1.5 is the middle of [1, 2)
    // in row 2.
    const QPoint on[] = { { x(3), body(0) }, { x(7), body(0) }, { x(4), body(1) }, { x(1.5), body(2) } };
    // The clicks build on one another. After section 1, shift on section 2 takes both, which
    // together span beats 3 to 8 in rows 0 and 1; section 0 starts at beat 2, before that span,
    // and stays out. The plain press on section 2 then keeps the pair, so that a drag could move
    // both.
    for (const Case& c : cases) {
        click(on[c.section], c.modifiers);
        EXPECT_EQ(selectedFlags(), c.selected) << c.what;
        EXPECT_EQ(coordinator.selectionType(), kBasicAudioSectionSelection) << c.what;
    }
    // The view remembers the row instance of the last click, the one on section 3 in row 2.
    EXPECT_EQ(view.clickedRowInstance(), pattern->rowInstanceAtIndex(2).get());
    EXPECT_TRUE(assertions.empty());
}

TEST_F(SectionRows, DraggingSectionsShowsThemWithinTheConstraintsAndMovesNothing)
{
    // Sections [2, 4) in row 0 and [3, 5) in row 1 selected; the one in row 1 is dragged.
    coordinator.setSelection(std::make_shared<BasicAudioSectionSelection>(pattern.get(), sections[0].get()));
    // Sets the flag on the model directly, which makes the selection span two rows without another
    // click. The drag must then carry both sections and respect the limits of both.
    sections[2]->setSelected(true);
    struct Seen {
        double positionDelta;
        std::int32_t rowDelta;
        bool tracking;
    };
    std::vector<Seen> seen;
    // Samples the coordinator in the middle of the gesture. The deltas exist only while the mouse
    // is tracked, so they cannot be checked afterwards.
    const Probe look = [&] {
        seen.push_back({ coordinator.positionTrackingDelta(), coordinator.rowInstanceTrackingDelta(),
            coordinator.isTrackingMouse() });
    };
    // One beat on and one row down: row 2 shows the dragged [3, 5) at beat 4, row 0 no longer
    // shows its selected [2, 4) and has no row above to take sections from.
    std::vector<bool> shown;
    // Section 0 would show between beats 2 and 4 of row 0. Section 1, between 6 and 8, is not
    // selected and has to stay visible, which shows that the row leaves out the dragged section
    // and not its whole content.
    const Probe lookAtRows = [&] {
        shown = { drawsBetween(2, 4, 6), drawsBetween(0, 2, 4), drawsBetween(0, 6, 8) };
    };
    // The press is at beat 4, so the pointer's distances are -4, +1 and +2.2 beats. The first is
    // held at -2, as section 0 starts at beat 2; the last snaps to 2.
    perform({ Press { { x(4), body(1) } }, //
        Drag { { x(0), body(0) } }, look, // before beat 0, onto row 0: both held back
        Drag { { x(5), body(2) } }, look, lookAtRows, // one beat on, one row down
        Drag { { x(6.2), body(2) } }, look, // quantized to half beats
        Release { { x(6.2), body(2) } }, look });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(shown, (std::vector<bool> { true, false, true }));
    EXPECT_FALSE(drawsBetween(2, 4, 6)) << "after the release every section is back in place";
    // The pressed section starts 1 beat after the selection's box: it may go back 2 beats at most,
    // and rows 1 to 2 keep both selected sections inside the pattern.
    EXPECT_EQ(seen[0].positionDelta, -2);
    // The pointer went up one row, but section 0 is already in the top row, so the pair cannot
    // follow.
    EXPECT_EQ(seen[0].rowDelta, 0);
    EXPECT_EQ(seen[1].positionDelta, 1);
    EXPECT_EQ(seen[1].rowDelta, 1);
    EXPECT_EQ(seen[2].positionDelta, 2.0);
    EXPECT_TRUE(seen[2].tracking);
    EXPECT_EQ(seen[3].positionDelta, 0);
    EXPECT_EQ(seen[3].rowDelta, 0);
    EXPECT_FALSE(seen[3].tracking);

    // The values from SetUp: after the release the deltas are back at 0 and were not written into
    // any section.
    const double positions[] = { 2, 6, 3, 1 };
    const std::uint32_t rows[] = { 0, 0, 1, 2 };
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i]->position(), positions[i]) << i;
        EXPECT_EQ(sections[i]->owner().get(), pattern->rowInstanceAtIndex(rows[i]).get()) << i;
    }
    EXPECT_EQ(selectedFlags(), (std::vector<bool> { true, false, true, false }));
    // One move for the whole gesture, to beat 4 where the press landed and not to where the
    // release did.
    ASSERT_EQ(delegate.playheads.size(), 1u);
    EXPECT_EQ(delegate.playheads[0], 4);
}

TEST_F(SectionRows, AMarqueePastASectionAndBackLeavesItAsItWas)
{
    std::vector<bool> during;
    std::vector<QRectF> marquees;
    // Takes the section's flag and the drawn marquee at the same moment. The marquee is told apart
    // from the row's other drawing by its SourceAtop composition mode.
    const Probe look = [&] {
        during.push_back(sections[3]->selected());
        for (const auto& op : drawRow(2))
            if (op.mode == QPainter::CompositionMode_SourceAtop)
                marquees.push_back(op.rect);
    };
    // Row 2 holds [1, 2); the marquee starts at beat 3.
    perform({ Press { { x(3), body(2) } }, Drag { { x(2), body(2) } }, look, // touching its end
        Drag { { x(0.5), body(2) } }, look, // across it
        Drag { { x(2.5), body(2) } }, look, // back
        Release { { x(2.5), body(2) } } });
    // Section 3 ends at beat 2, so a marquee from 2 to 3 touches it without overlapping. Stretched
    // back to 0.5 it covers the section, and at 2.5 it has let go of it again.
    EXPECT_EQ(during, (std::vector<bool> { false, true, false }));
    // Below the selection bar, from the pointer to where the marquee started.
    EXPECT_EQ(marquees,
        (std::vector<QRectF> {
            QRectF(x(2), 141, 20, 60), QRectF(x(0.5), 141, 50, 60), QRectF(x(2.5), 141, 10, 60) }));
    // The same test for the composition mode on a fresh drawing must find nothing now that the
    // gesture is over.
    const auto after = drawRow(2);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const lwtest::PaintOp& op) {
        return op.mode == QPainter::CompositionMode_SourceAtop;
    })) << "no marquee once released";
    EXPECT_EQ(selectedFlags(), (std::vector<bool> { false, false, false, false }));
    EXPECT_EQ(coordinator.selectionType(), kBasicAudioSectionSelection);
    const auto* row = view.rowInstanceRows()[2];
    EXPECT_FALSE(row->isTrackingMarquee());
    // The range outlives the gesture, from the last pointer position to the start, although the
    // marquee is no longer drawn. It is isTrackingMarquee that tells whether one is under way.
    EXPECT_EQ(row->marqueeRange(), (BeatRange { 2.5, 3 }));
}

TEST_F(SectionRows, AReleaseOutsideEveryRowLeavesTheClickedRowAsItWas)
{
    click({ x(3), bar(1) });
    ASSERT_EQ(view.clickedRow(), view.rowInstanceRows()[1]);
    // Sent by itself, without a press and so without a tracking loop. At y 250 it lies below the
    // view's 201 pixels: the clicked point follows it, while the clicked row keeps its last value.
    send(QEvent::MouseButtonRelease, { x(3), 250 }, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(view.clickedRow(), view.rowInstanceRows()[1]);
    EXPECT_EQ(view.clickedPoint(), QPointF(x(3), 250));
    send(QEvent::MouseButtonRelease, { x(3), body(2) }, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(view.clickedRow(), view.rowInstanceRows()[2]);
    view.bindToPattern(pattern.get()); // new rows: the clicked one is gone
    EXPECT_EQ(view.clickedRow(), nullptr);
}

TEST_F(SectionRows, ARowDrawsItsBarAndTheSliceFeedbackCutToTheSlice)
{
    // The slice covers row 1 from beat 2 to 6, which is 80 pixels starting at x 40.
    auto slice = std::make_shared<BasicTimesliceSelection>(pattern.get(), pattern->rowInstanceAtIndex(1), 2);
    slice->setRangeFrom(2, 6);
    coordinator.setSelection(slice);
    struct Case {
        std::uint32_t row;
        bool feedback;
    } cases[] = { { 1, true }, { 0, false } };
    for (const Case& c : cases) {
        BasicAudioSectionRow* row = view.rowInstanceRows()[c.row];
        lwtest::PaintRecorder recorder(QSize(400, 201));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            // The two drawing steps are called directly, in this order, so that the list of fills
            // holds their rectangles and no sections.
            row->drawBackground(view.bounds(), context);
            row->drawSelectionBarFeedback(view.bounds(), context);
        }
        const double top = row->frame().y();
        std::vector<std::pair<QRectF, QColor>> fills;
        for (const auto& op : recorder.opsOfKind(lwtest::PaintOp::Rect))
            fills.emplace_back(op.rect, op.brush.color());
        // Compared index by index, so the drawing order counts as well: the background first, then
        // the 7-pixel bar with its 5-pixel pattern inside, then two separate lines just below the
        // bar.
        std::vector<std::pair<QRectF, QColor>> expected = {
            { QRectF(0, 0, 400, 201), TimelineBackgroundColor },
            { QRectF(0, top, 400, 7), LoopColorFromRGB255(170, 175, 187) },
            { QRectF(0, top + 1, 400, 5), SelectionBarPatternColor.color() },
            { QRectF(0, top + 7, 400, 1), LoopColorFromRGB255(76, 88, 109) },
            { QRectF(0, top + 8, 400, 1), LoopColorFromRGB255(121, 127, 140) },
        };
        // For a row inside the slice two more fills follow, both cut to the slice's beats: a
        // half-transparent blue 8 pixels high over the bar and the line under it, then a faint
        // white over the remaining 67 - 8 = 59 pixels.
        if (c.feedback) {
            QColor blue = LoopColorFromRGB255(7, 54, 148);
            blue.setAlphaF(0.5);
            expected.push_back({ QRectF(40, top, 80, 8), blue });
            expected.push_back({ QRectF(40, top + 8, 80, 59), QColor::fromRgbF(1, 1, 1, 0.25) });
        }
        ASSERT_EQ(fills.size(), expected.size()) << c.row;
        for (std::size_t i = 0; i < fills.size(); ++i) {
            EXPECT_EQ(fills[i].first, expected[i].first) << c.row << " fill " << i;
            // Comparing the packed 8-bit values avoids mismatches between colours that QColor
            // stores differently but that look the same.
            EXPECT_EQ(fills[i].second.rgba(), expected[i].second.rgba()) << c.row << " fill " << i;
        }
    }
}

TEST_F(SectionRows, GhostedSectionsRepeatWithTheirPatternInsideTheInstance)
{
    const auto verse = model->createPattern(QStringLiteral("Verse"), 1);
    // With 4 beats against an instance of 8, the pattern fits twice, at beats 8 and 12.
    verse->setDuration(4);
    auto ghost = std::make_shared<AudioSection>();
    ghost->setPosition(1);
    ghost->setDuration(1);
    verse->rowInstanceAtIndex(1)->addObject(ghost);
    // The row draws for the beats last displayed, so the view is displayed once before the row is
    // asked to draw by itself.
    view.setNeedsDisplay();
    view.displayIfNeeded(); // the beats being drawn: 0 to 20
    // Where the ghosts' bodies land: 0 before beat 8, 1 for the repetition at 8, 2 for the one at 12.
    const auto drawGhosts = [&](const PatternInstance& instance) {
        lwtest::PaintRecorder recorder(QSize(400, 201));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            view.rowInstanceRows()[1]->drawGhostedSections(view.bounds(), instance, 0, context);
        }
        // The ghost at beat 1 lasts one beat, so its copies are centred on beats 9.5 and 13.5,
        // pixels 190 and 270. Each window below allows 12 pixels on either side; whatever falls
        // elsewhere from beat 8 on counts in slot 3.
        std::vector<int> hits(4, 0);
        for (const auto& op : recorder.ops) {
            // The clip keeps a repetition from spilling out of the instance: 160 to 320 pixels
            // across, and the 67 pixels of row 1 down.
            EXPECT_EQ(op.clip, QRectF(160, 67, 160, 67)); // beats 8 to 16 of the row
            const double x = op.rect.center().x();
            ++hits[x < 160 ? 0 : x >= 178 && x <= 202 ? 1 : x >= 258 && x <= 282 ? 2 : 3];
        }
        return hits;
    };
    const auto hits = drawGhosts(PatternInstance(verse.get(), 8, 8));
    EXPECT_EQ(hits[0], 0);
    EXPECT_GT(hits[1], 0); // the section at 1 of the pattern, shown at 9
    EXPECT_GT(hits[2], 0); // and again at 13
    EXPECT_EQ(hits[3], 0);

    // An empty pattern has no length and nothing to repeat; drawing must still end.
    const auto empty = model->createPattern(QStringLiteral("Empty"), 2);
    // Confirms the premise: stepping from one repetition to the next by a length of 0 would never
    // get past the instance's end.
    ASSERT_EQ(empty->duration(), 0);
    EXPECT_EQ(drawGhosts(PatternInstance(empty.get(), 8, 8)), (std::vector<int> { 0, 0, 0, 0 }));
}

TEST_F(SectionRows, RowsRedrawOnTheirNotificationsAndCheckWhoSentThem)
{
    // Clears everything pending, so that a region found later comes from the notification just
    // sent.
    view.displayIfNeeded();
    ASSERT_TRUE(view.needsDisplayRegion().isEmpty());
    BasicAudioSectionRow* row = view.rowInstanceRows()[2];
    // Posted through the centre and without a sender, so this also shows that the rows are
    // registered for it.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AudioWaveformDidChangeNotification, nullptr);
    EXPECT_TRUE(view.needsDisplayRegion().contains(row->frame().toRect()));

    // A model row whose sections changed redraws its section row only.
    view.displayIfNeeded();
    view.didChangeTrackSequenceNotification({ QStringLiteral("any"), model->rowAtIndex(1) });
    // Equality and not containment: rows 0 and 2 must not be part of the region.
    EXPECT_EQ(view.needsDisplayRegion(), QRegion(view.rowInstanceRows()[1]->frame().toRect()));

    const Foundation::Object* rowInstance = pattern->rowInstanceAtIndex(2).get();
    const Foundation::Object* other = pattern->rowInstanceAtIndex(0).get();
    // The handlers are called directly with made-up senders. The first and the last call name the
    // right one and pass; the second names another row instance and the third a row instance where
    // the model is expected. Those two give the two recorded assertions, in that order.
    row->didChangeBasicTimesliceSelectionNotification({ QStringLiteral("any"), rowInstance });
    row->didChangeBasicAudioSectionSelectionNotification({ QStringLiteral("any"), other });
    row->didChangePatternSequenceNotification({ QStringLiteral("any"), rowInstance });
    row->didChangePatternSequenceNotification(
        { QStringLiteral("any"), static_cast<const Foundation::Object*>(model.get()) });
    // The second entry shows that a failed check is recorded here without ending the test.
    EXPECT_EQ(assertions,
        std::vector<std::string>(
            { "Invalid parameter not satisfying: [aNotification object] == m_rowInstance",
                "Invalid parameter not satisfying: [aNotification object] == m_model" }));
}

TEST_F(SectionRows, SeparatorRowsDrawTheirLinesByHeight)
{
    struct Case {
        double height;
        std::vector<QColor> lines;
    } cases[] = {
        { 1, { TrackSeparatorEdgeColor } },
        { 2, { TrackSeparatorEdgeColor, TrackSeparatorShadowColor } },
        { 3, { TrackSeparatorEdgeColor, TrackSeparatorHighlightColor, TrackSeparatorShadowColor } },
        { 5.5,
            { TrackSeparatorEdgeColor, TrackSeparatorHighlightColor, TrackSeparatorFillColor,
                TrackSeparatorFillColor, TrackSeparatorShadowColor } },
    };
    // The edge colour comes first, the shadow last once there are two lines, the highlight second
    // from three on, and fill lines take up what is between. A height of 5.5 gives five whole
    // lines, two of them fill; the half pixel is not drawn.
    for (const Case& c : cases) {
        // Built by hand at y 50 and not taken from the view's own rows, so that each height can be
        // tried.
        BasicTrackSeparatorRow separator(&view, QRectF(0, 50, 400, c.height), false);
        lwtest::PaintRecorder recorder(QSize(400, 201));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            separator.drawRect(view.bounds(), context);
        }
        const auto fills = recorder.opsOfKind(lwtest::PaintOp::Rect);
        ASSERT_EQ(fills.size(), c.lines.size()) << c.height;
        for (std::size_t i = 0; i < fills.size(); ++i) {
            // The lines are one pixel high, full width and without gaps: in the last case they
            // start at 50, 51, 52, 53 and 54.
            EXPECT_EQ(fills[i].rect, QRectF(0, 50 + double(i), 400, 1)) << c.height << " line " << i;
            EXPECT_EQ(fills[i].brush.color(), c.lines[i]) << c.height << " line " << i;
        }
    }
}

} // namespace
