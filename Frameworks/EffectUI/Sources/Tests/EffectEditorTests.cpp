// The effect editor: which row it shows, adding (with the duplicate question), removing and
// resetting with and without a host document, custom editor windows by kind, changes reported by
// custom views, the quiet time after the transport stops, the split view, and parameter changes
// announced on other threads.

#include "EffectEditorFixture.h"
#include "EffectEngineFakes.h"
#include "EffectUILocalized.h"

#include <Envelope.h>
#include <LoopRow.h>
#include <OutputBus.h>

#include <CoreFoundation/CFScoped.h>

#include <AppKit/WindowDelegate.h>
#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

namespace editortest
{
namespace
{

// Covers the choice of row: no selection falls back to the master row, one track is shown itself,
// and several rows or an unconnected output bus show no row, give a message in the label and
// disable the editor.
TEST_F(EffectEditorTest, TheEditorShowsTheBestRowForTheSelection)
{
    const auto bus = model->masterOutput();
    ASSERT_TRUE(bus);
    ASSERT_FALSE(bus->isConnected()); // no engine: no hardware output
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<LoopRow>> selected;
        std::shared_ptr<LoopRow> shown;
        const char* label; // localized key; null: the row's name, empty: none
        bool enabled;
    };
    const Case cases[] = {
        { "nothing selected", {}, model->masterRow(), nullptr, true },
        { "one track", { track }, track, nullptr, true },
        { "several", { track, sendBus }, nullptr, "EffectEditorMultipleMixerObjectsSelected", false },
        { "unconnected output bus", { bus }, nullptr, "EffectEditorUnconnectedOutputBusSelected", false },
    };
    editor->bindToModel(model);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.selected);
        // Asked for explicitly after each change of selection; the model was bound once, before
        // the loop.
        editor->bindToBestRow();
        EXPECT_EQ(c.shown, editor->currentRow());
        // Both cases without a row carry a label key, so the name is read only where a row is
        // shown.
        EXPECT_EQ(c.label ? effectUILocalized(c.label) : c.shown->name(), editor->trackLabel());
        EXPECT_EQ(c.enabled, editor->isEnabled());
        EXPECT_EQ(c.enabled, editor->effectOutline()->isEnabled());
        // Stricter than the enabled state: the master row leaves the editor enabled but not the
        // button for adding a send.
        EXPECT_EQ(c.shown == track, editor->addSendEffectButton()->isEnabled());
    }
}

// The first button of the question turns the copy down and the second one adds it. The question is
// asked again for the next copy, and not at all for an effect the row does not hold.
TEST_F(EffectEditorTest, ASecondCopyOfAnEffectIsAddedOnlyWithTheAlternateButton)
{
    addToTrack(QStringLiteral("Echo"), 'echo');
    bindTrack();
    int asked = 0;
    int answer = AppKit::AlertFirstButtonReturn;
    // Stands in for the modal dialog, which would otherwise wait for a user. The answer is
    // captured by reference, so the test changes it between two calls.
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        ++asked;
        EXPECT_EQ(effectUILocalized("EFFECT_EXISTS_TITLE"), alert.messageText());
        return answer;
    });
    // Same type, subtype and maker; other flags: still the same effect.
    auto copy = [] {
        return std::make_shared<LoopEffect>(
            QStringLiteral("Echo"), ComponentDescription { 'aufx', 'echo', 'lwts', 7, 7 });
    };
    editor->addEffect(copy(), nullptr, -1, true);
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(document.log.filter("add").isEmpty());

    answer = AppKit::AlertSecondButtonReturn;
    editor->addEffect(copy(), nullptr, -1, true);
    EXPECT_EQ(2, asked);
    // The position -1 means after the last effect, which is index 1 in a row of one.
    EXPECT_EQ(QStringList { "add Echo Track 1" }, document.log.filter("add"));

    // Another subtype is not asked about.
    editor->addEffect(std::make_shared<LoopEffect>(
                          QStringLiteral("Chorus"), ComponentDescription { 'aufx', 'chor', 'lwts', 0, 0 }),
        nullptr, -1, true);
    EXPECT_EQ(2, asked);
    // Chorus gets index 1 too: the document records requests without carrying them out, so the row
    // still holds just the first Echo.
    EXPECT_EQ(QStringList({ "add Echo Track 1", "add Chorus Track 1" }), document.log.filter("add"));
}

// With a document the editor asks and leaves the row alone. The logged index is worked out from
// the two effects in place: -1 becomes 2, 0 stays 0, and a send goes to the end.
TEST_F(EffectEditorTest, EditsGoToTheDocument)
{
    addToTrack(QStringLiteral("Echo"), 'echo');
    addToTrack(QStringLiteral("Chorus"), 'chor');
    bindTrack();
    editor->addEffect(std::make_shared<LoopEffect>(
                          QStringLiteral("Flanger"), ComponentDescription { 'aufx', 'flan', 'lwts', 0, 0 }),
        nullptr, -1);
    editor->addEffect(std::make_shared<LoopEffect>(
                          QStringLiteral("Gate"), ComponentDescription { 'aufx', 'gate', 'lwts', 0, 0 }),
        nullptr, 0);
    // Its expected name is read from a fresh send effect below, so the test does not depend on the
    // language.
    editor->addSendEffect();
    EXPECT_EQ(QStringList({ "add Flanger Track 2", "add Gate Track 0",
                  "add send " + LoopSendEffect().name() + " Track 2" }),
        document.log.filter("add"));
    EXPECT_EQ(2u, track->numberOfEffects()); // the document does the adding

    selectOutlineRows(*editor->effectOutline(), { 0, 1 });
    editor->removeEffects();
    EXPECT_EQ(QStringList { "remove Echo,Chorus Track" }, document.log.filter("remove"));
}

// With no document the editor changes the model itself and calls the host operations for the rest
// of the work.
TEST_F(EffectEditorWithoutDocumentTest, EditsGoToTheModelAndAddingWithNoRowTargetsTheMasterRow)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    select({ track, sendBus }); // several: no row
    editor->bindToModel(model);
    ASSERT_FALSE(editor->currentRow());
    auto gate = std::make_shared<LoopEffect>(
        QStringLiteral("Gate"), ComponentDescription { 'aufx', 'gate', 'lwts', 0, 0 });
    // The row passed in is null and the editor shows none either, so the effect goes to the master
    // row.
    editor->addEffect(gate, nullptr, -1);
    EXPECT_TRUE(model->masterRow()->containsEffect(gate.get()));
    // The order counts: the effect is made, then synchronised, and its window is shown last.
    EXPECT_EQ(QStringList({ "make Gate", "sync Gate", "show Gate" }), host.log);

    select({ track });
    editor->bindToBestRow();
    host.log.clear();
    // A selected line is not enough; a disabled editor must leave the row as it is. The same steps
    // after enabling do remove the effect.
    editor->setEnabled(false);
    selectOutlineRows(*editor->effectOutline(), { 0 });
    editor->removeEffects(); // disabled: nothing
    EXPECT_TRUE(track->containsEffect(echo.get()));
    editor->setEnabled(true);
    selectOutlineRows(*editor->effectOutline(), { 0 });
    editor->removeEffects();
    EXPECT_FALSE(track->containsEffect(echo.get()));
    EXPECT_EQ(QStringList { "remove Echo" }, host.log);
}

// A touch that has begun must end even if the reset fails, or the document would be left with an
// open gesture on that parameter.
TEST_F(EffectEditorTest, ResettingAParameterEndsItsGestureAlsoWhenTheResetThrows)
{
    const auto echo = addToTrack(
        QStringLiteral("Echo"), 'echo', { kAudioUnitParameterUnit_Generic, kAudioUnitParameterUnit_Generic });
    echo->setExpanded(true);
    bindTrack();
    // Lines: Echo, its presets, P0, P1.
    selectOutlineRows(*editor->effectOutline(), { 3 });
    host.throwOnReset = true;
    EXPECT_THROW(editor->resetSelectedEffects(), std::runtime_error);
    // After the exception the touch is closed, but "end reset" is absent: that line is logged when
    // the reset runs through.
    EXPECT_EQ(
        QStringList({ "start reset", "touch begin Echo P1 Track", "touch end Echo P1 Track" }), document.log);
    // The request was recorded before the exception, with the parameter's index 1.
    EXPECT_EQ(QStringList { "reset Echo 1" }, host.log);

    host.throwOnReset = false;
    document.log.clear();
    host.log.clear();
    // The effect's own line and P0 together: the effect is reset as a whole and the parameter once
    // more by itself. Just the parameter gets a touch around it.
    selectOutlineRows(*editor->effectOutline(), { 0, 2 });
    editor->resetSelectedEffects();
    EXPECT_EQ(
        QStringList({ "start reset", "touch begin Echo P0 Track", "touch end Echo P0 Track", "end reset" }),
        document.log);
    EXPECT_EQ(QStringList({ "reset Echo", "reset Echo 0" }), host.log);
}

// A window controller that counts its cancel calls. Built as not loaded, it never has its window
// set, which stands for an effect whose custom view was not opened.
class FakeWindowController : public CustomEffectWindowController
{
public:
    explicit FakeWindowController(bool loaded)
    {
        if (loaded)
            setWindow(&window);
    }
    void cancel() override { ++cancelled; }
    QWidget window;
    int cancelled = 0;
};

TEST_F(EffectEditorTest, CustomWindowsAreHiddenByKind)
{
    // The expected number of cancel calls for each of the three effects, by the kind of window
    // asked for.
    struct Case {
        int kind;
        int realTime, process, notLoaded;
    };
    const Case cases[] = { { EffectWindowTypeAll, 1, 1, 0 }, { EffectWindowTypeRealTime, 1, 0, 0 },
        { EffectWindowTypeProcess, 0, 1, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto realTime = addToTrack(QStringLiteral("Echo"), 'echo');
        // The last argument marks it as a process effect; it has no parameters, as only its kind
        // matters here.
        const auto process = addToTrack(QStringLiteral("Normalize"), 'norm', {}, true);
        const auto unloaded = addToTrack(QStringLiteral("Gate"), 'gate');
        auto controllers = std::vector { std::make_shared<FakeWindowController>(true),
            std::make_shared<FakeWindowController>(true), std::make_shared<FakeWindowController>(false) };
        realTime->setCustomEffectWindowController(controllers[0]);
        process->setCustomEffectWindowController(controllers[1]);
        unloaded->setCustomEffectWindowController(controllers[2]);
        bindTrack();
        editor->closeCustomUIWindowsOfType(c.kind);
        EXPECT_EQ(c.realTime, controllers[0]->cancelled);
        EXPECT_EQ(c.process, controllers[1]->cancelled);
        // A controller without a window is left alone for each kind, including the one that covers
        // both.
        EXPECT_EQ(c.notLoaded, controllers[2]->cancelled);
        // Empties the track after unbinding, so the next case starts without the effects and
        // controllers of this one.
        editor->bindToModel(nullptr);
        for (const auto& e : track->arrayWithEffects())
            track->removeEffect(e);
    }
}

// Posts what a custom view would post: the effect is the sender, and the parameter's identifier
// and the new value travel in the user info.
void postAdvanced(const QString& name, LoopEffect* effect, int identifier, const QVariant& value)
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, effect,
        { { QStringLiteral("ParameterIndexKey"), identifier },
            { QStringLiteral("ParameterValueKey"), value } });
}

TEST_F(EffectEditorTest, CustomViewsChangeParametersOnlyToNewValuesAndNotRightAfterAStop)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    bindTrack();
    double now = 100.0;
    // The test moves this clock by hand, so the quiet time is checked without waiting.
    EffectEditor::setClockForTesting([&] { return now; });

    // Equal to the value the parameter already has, so no request may follow.
    postAdvanced(kLoopAdvancedUIParameterChangedNotification, echo.get(), 0, 0.5f); // its own value
    for (int identifier : { -1000, -999, -998 }) // the whole state: no parameter changes
        postAdvanced(kLoopAdvancedUIParameterChangedNotification, echo.get(), identifier, 0.9f);
    postAdvanced(kLoopAdvancedUIParameterChangedNotification, echo.get(), 7, 0.9f); // no such parameter
    EXPECT_TRUE(document.log.isEmpty());
    postAdvanced(kLoopAdvancedUIParameterChangedNotification, echo.get(), 0, 0.75f);
    EXPECT_EQ(QStringList { "change Echo P0 0.75" }, document.log);

    // Stopping does two things: it reports the playhead to the effect and starts a quiet time of
    // half a second in which reports from custom views are ignored.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kDidStopTransportNotification, model.get());
    EXPECT_EQ(QStringList({ "playhead Echo" }), host.log);
    const auto pending = Foundation::pendingPerformRequests(editor.get());
    ASSERT_EQ(1u, pending.size());
    EXPECT_DOUBLE_EQ(0.5, pending.front().delayInSeconds);
    document.log.clear();
    // The clock is at 100.49, still within the half second after the stop at 100; the next step
    // brings it to 100.51, just past it. The same two notifications are dropped first and then let
    // through.
    now += 0.49;
    // The value 0.25 differs from the parameter's 0.5, so it is the quiet time that holds it back
    // and not the check for equal values.
    postAdvanced(kLoopAdvancedUIParameterChangedNotification, echo.get(), 0, 0.25f);
    postAdvanced(kLoopAdvancedUIParameterTouchedNotification, echo.get(), 0, true);
    EXPECT_TRUE(document.log.isEmpty());
    now += 0.02;
    postAdvanced(kLoopAdvancedUIParameterChangedNotification, echo.get(), 0, 0.25f);
    postAdvanced(kLoopAdvancedUIParameterTouchedNotification, echo.get(), 0, true);
    EXPECT_EQ(QStringList({ "change Echo P0 0.25", "touch begin Echo P0 Track" }), document.log);
}

// For the three special identifiers the effect must read the unit's complete state, keep it,
// forget which preset was chosen and write the state back to the unit once.
TEST_F(EffectEditorTest, CustomViewsReportingTheWholeStateHandItToTheEffect)
{
    const Component component = registry.addWithState('aufx', 'stat', 'lwts', "State");
    AudioUnit unit = nullptr;
    ASSERT_EQ(OpenAComponent(component, &unit), noErr);
    // Closes the unit when the test ends, also when a failed assertion returns early.
    struct Close {
        AudioUnit unit;
        ~Close() { CloseComponent(unit); }
    } close { unit };
    const auto effect = addToTrack(QStringLiteral("State"), 'stat');
    // The plain pointer is kept to read the recorded properties. It is usable while the effect
    // holds the reference, which is given up at the end of the test.
    auto* engine = new effectfakes::Effect();
    engine->unit = unit;
    effect->setEngineInsert(loop::IEngineInsertRef(engine));
    bindTrack();

    for (int identifier : { -1000, -999, -998 }) {
        SCOPED_TRACE(identifier);
        // The unit's state moved on behind the model's back.
        const QVariantMap state { { QStringLiteral("level"), identifier } };
        CFScoped<CFDictionaryRef> info(Foundation::createCFDictionary(state));
        CFPropertyListRef value = info.get();
        // This property's value is a reference to a property list, so the call gets the address of
        // that reference and the size of a pointer.
        ASSERT_EQ(AudioUnitSetProperty(
                      unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &value, sizeof value),
            noErr);
        // A preset other than -1 is set first, so that the -1 expected below shows a real change.
        effect->setPreset(2);
        // Drops what was recorded while the state was prepared; the count below then covers the
        // notification alone.
        engine->propertiesSet.clear();
        postAdvanced(kLoopAdvancedUIParameterChangedNotification, effect.get(), identifier, 0.9f);
        EXPECT_EQ(effect->presetDictionary(), state) << "the effect keeps the unit's state";
        EXPECT_EQ(QVariant(-1), effect->preset()) << "no preset names that state";
        EXPECT_EQ(std::count(engine->propertiesSet.begin(), engine->propertiesSet.end(),
                      AudioUnitPropertyID(kAudioUnitProperty_ClassInfo)),
            1)
            << "given back to the unit";
    }
    // The effect gives up its engine insert while the unit is still open; the guard above closes
    // the unit after this line.
    effect->setEngineInsert(loop::IEngineInsertRef());
}

// While the window is key the outline asks for Latin input and turns the input method off; losing
// key status must undo both.
TEST_F(EffectEditorTest, LatinInputOnlyWhileTheWindowIsKey)
{
    bindTrack();
    ASSERT_EQ(static_cast<AppKit::WindowDelegate*>(editor.get()), AppKit::windowDelegate(&host_));
    EffectOutline& outline = *editor->effectOutline();
    // Switched on beforehand, so the test can tell restoring the attribute from merely leaving it
    // off.
    outline.setAttribute(Qt::WA_InputMethodEnabled, true);
    editor->windowDidBecomeKey(&host_);
    EXPECT_TRUE(outline.inputMethodHints() & Qt::ImhLatinOnly);
    EXPECT_FALSE(outline.testAttribute(Qt::WA_InputMethodEnabled));
    editor->windowDidResignKey(&host_);
    EXPECT_FALSE(outline.inputMethodHints() & Qt::ImhLatinOnly);
    EXPECT_TRUE(outline.testAttribute(Qt::WA_InputMethodEnabled));
}

TEST(EffectEditorSplitView, TheDividerStays71PointsAboveTheBottom)
{
    // The limit is the height minus 71, so 329 for a height of 400: 329 passes unchanged and 330
    // is pulled back. The result is not held at zero, so a height of 50 gives -21.
    const std::tuple<double, double, double> cases[]
        = { { 100, 400, 100 }, { 329, 400, 329 }, { 330, 400, 329 }, { 399, 400, 329 }, { 10, 50, -21 } };
    for (const auto& [proposed, height, allowed] : cases)
        EXPECT_DOUBLE_EQ(allowed, constrainSplitPosition(proposed, height)) << proposed << " in " << height;
}

// The divider dragged with the mouse: a position the delegate corrects is corrected on screen.
TEST_F(EffectEditorTest, DraggingTheDividerStopsItAt71PointsAboveTheBottom)
{
    host_.show();
    QApplication::processEvents();
    QSplitter* split = editor->splitView();
    ASSERT_TRUE(split);
    const int height = split->height();
    // The positions below include the height minus 200, which has to be a real place inside the
    // view.
    ASSERT_GT(height, 200);
    // Qt numbers a handle by the pane after it; handle 0 is hidden, so 1 is the divider between
    // the two panes.
    QSplitterHandle* handle = split->handle(1);
    const auto dividerAt = [&] { return split->sizes().value(0); };
    // Works in screen coordinates because the handle moves while it is dragged. The handle is
    // pressed at its middle and the target is offset by the same amount, so its upper edge should
    // end at y.
    const auto dragTo = [&](int y) {
        const QPoint press(handle->width() / 2, handle->height() / 2);
        const QPoint target = split->mapToGlobal(QPoint(press.x(), y + press.y()));
        const QPointF globalPress = handle->mapToGlobal(press);
        QMouseEvent down(QEvent::MouseButtonPress, press, globalPress, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &down);
        const QPointF local = handle->mapFromGlobal(QPointF(target));
        QMouseEvent move(QEvent::MouseMove, local, QPointF(target), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QMouseEvent up(QEvent::MouseButtonRelease, local, QPointF(target), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(handle, &up);
    };
    // -1: held back at least 71 points above the bottom, the lower pane not collapsed (the
    // splitter alone lets a drag to the bottom collapse it).
    const std::pair<int, int> cases[] = {
        { 150, 150 }, { height - 200, height - 200 }, { height - 40, -1 }, { height - 5, -1 },
        { height + 50, -1 }, { 200, 200 }, // and back up again
    };
    // Each drag starts where the one before ended, so the last case also shows that a divider held
    // at the limit can be pulled up again.
    for (const auto& [to, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "dragged to " << to << " of " << height);
        dragTo(to);
        if (expected >= 0) {
            EXPECT_EQ(expected, dividerAt());
        } else {
            EXPECT_LE(dividerAt(), height - 71);
            // A collapsed pane has size 0, so this tells being held back from being folded away.
            EXPECT_GT(split->sizes().value(1), 0);
        }
    }
}

// Records the thread of every event the outline's lines receive.
class ThreadCheck : public QObject
{
public:
    // Counts and passes on: returning false lets the viewport handle the event as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (QThread::currentThread() != qApp->thread())
            ++offMain;
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)
            ++updates;
        return false;
    }
    // Atomic because an event delivered on the wrong thread would be counted from that thread,
    // which is the case this is meant to catch.
    std::atomic<int> offMain { 0 };
    std::atomic<int> updates { 0 };
};

// The notification is posted on a worker thread, but the redraw it causes has to take place on the
// main thread, without tripping an assertion.
TEST_F(EffectEditorTest, AParameterChangeFromAnotherThreadIsHandledOnTheMainThread)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    echo->setExpanded(true);
    bindTrack();
    host_.show();
    editor->makeVisible();
    ASSERT_TRUE(editor->isVisible());
    QApplication::processEvents();
    ThreadCheck check;
    // Installed after the pending events were handled, so the paints from showing the window are
    // not counted.
    editor->effectOutline()->viewport()->installEventFilter(&check);
    int failures = 0;
    Foundation::AssertionHandler::currentHandler().setMethodHandler(
        [&](const QString&, const void*, const QString&, int, const QString&) { ++failures; });
    const auto parameter = echo->displayableParameterAtIndex(0);
    std::thread worker([&] {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kDidChangeEffectParameterNotification, static_cast<Foundation::Object*>(parameter.get()));
    });
    // The worker has finished before anything is checked, and no events were processed meanwhile;
    // the count of zero shows that posting did not repaint on the spot.
    worker.join();
    EXPECT_EQ(0, check.updates.load()); // nothing happened on the worker
    // Waits for the redraw in at most 20 rounds of up to 20 milliseconds, about 0.4 seconds, and
    // stops at the first update.
    for (int i = 0; i < 20 && check.updates == 0; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GT(check.updates.load(), 0);
    EXPECT_EQ(0, check.offMain.load());
    EXPECT_EQ(0, failures);
    // The filter is a local of this test and the viewport outlives it, so it is taken out first.
    editor->effectOutline()->viewport()->removeEventFilter(&check);
}

} // namespace
} // namespace editortest
