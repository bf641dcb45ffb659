// Undo manager: grouping per event-loop turn, explicit and nested groups, names, target removal.

#include "QtTestApp.h"

#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UndoManager.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Foundation;

namespace
{

// A value that registers its own undo, as a model object does.
struct Counter {
    UndoManager& undo;
    int value = 0;
    void set(int v)
    {
        const int old = value;
        value = v;
        // Undoing calls set again, and that call registers the opposite change, which is what redo
        // then runs. For example, set(1) from 0 records set(0); undo runs it and thereby records
        // set(1). The closure keeps a bare this, so the object has to exist whenever undo or redo
        // runs.
        undo.registerUndoWithTarget(this, [this, old] { set(old); });
    }
};

} // namespace

TEST(UndoManager, OneGroupPerTurnOfTheEventLoop)
{
    testApp();
    UndoManager undo;
    Counter c { undo };
    // Both changes fall in the same turn and share one automatic group, which the next
    // processEvents closes. The change to 3 gets a group of its own.
    c.set(1);
    c.set(2);
    QCoreApplication::processEvents();
    c.set(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(undo.groupingLevel(), 0);

    undo.undo();
    EXPECT_EQ(c.value, 2);
    // The group's actions run last to first: set(1), then set(0). Run in the order they were
    // recorded, they would leave 1.
    undo.undo();
    EXPECT_EQ(c.value, 0); // both changes of the first turn at once
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(c.value, 2);
    undo.redo();
    EXPECT_EQ(c.value, 3);
    EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManager, UndoInTheSameTurnClosesTheAutomaticGroup)
{
    testApp();
    UndoManager undo;
    Counter c { undo };
    c.set(5);
    ASSERT_TRUE(undo.canUndo());
    // No event has been processed since the change, so its automatic group is still open and undo
    // has to close it first.
    undo.undo();
    EXPECT_EQ(c.value, 0);
    QCoreApplication::processEvents(); // the pending close finds nothing to do
    undo.redo();
    EXPECT_EQ(c.value, 5);
}

TEST(UndoManager, NestedGroupsUndoAsOneWithTheirActionName)
{
    testApp();
    UndoManager undo;
    // Without automatic groups only the explicit ones below count, so the grouping level can be
    // checked exactly.
    undo.setGroupsByEvent(false);
    Counter a { undo }, b { undo };
    std::string log;
    undo.beginUndoGrouping();
    a.set(1);
    undo.beginUndoGrouping();
    b.set(10);
    // This action registers no inverse, so redo has nothing to repeat for it. The address of log
    // merely identifies the target.
    undo.registerUndoWithTarget(&log, [&] { log += "inner;"; });
    // Closing the inner group folds it into the outer one, so the level drops to 1 and no separate
    // undo step appears.
    undo.endUndoGrouping();
    a.set(2);
    // Set while only the outer group is open, so the name belongs to the whole step and moves with
    // it between undo and redo.
    undo.setActionName(QStringLiteral("Change Tempo"));
    EXPECT_EQ(undo.groupingLevel(), 1);
    EXPECT_THROW(undo.undo(), Exception); // inside an explicit group
    undo.endUndoGrouping();

    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Change Tempo"));
    undo.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(log, "inner;");
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Change Tempo"));
    // The only step has moved to the redo side, so there is no undo step left to take a name from.
    EXPECT_EQ(undo.undoActionName(), QString());
    undo.redo();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 10);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Change Tempo"));
    // No group is open any more, and an end without a matching begin throws.
    EXPECT_THROW(undo.endUndoGrouping(), Exception);
}

TEST(UndoManager, NewWorkClearsRedoAndDisabledRegistrationRecordsNothing)
{
    testApp();
    UndoManager undo;
    undo.setGroupsByEvent(false);
    Counter c { undo };
    // Each change gets its own group, so one undo takes back exactly one call of step.
    auto step = [&](int v) {
        undo.beginUndoGrouping();
        c.set(v);
        undo.endUndoGrouping();
    };
    step(1);
    step(2);
    undo.undo();
    ASSERT_TRUE(undo.canRedo());
    // The undo left the value at 1, so this step records a return to 1, and the undone change to 2
    // can no longer be redone.
    step(7);
    EXPECT_FALSE(undo.canRedo());

    // Disabling nests: two calls here need two enables before registration works again.
    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    undo.enableUndoRegistration();
    step(8); // still disabled
    undo.enableUndoRegistration();
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    undo.undo();
    EXPECT_EQ(c.value, 1); // 8 was never recorded: undo goes back from 7 to 1
    // Every disable has been matched by now, so one more enable throws.
    EXPECT_THROW(undo.enableUndoRegistration(), Exception);
}

TEST(UndoManager, RemovingATargetDropsItsActionsAndEmptyGroups)
{
    testApp();
    UndoManager undo;
    undo.setGroupsByEvent(false);
    Counter a { undo }, b { undo };
    undo.beginUndoGrouping();
    a.set(1);
    b.set(1);
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    a.set(2);
    undo.endUndoGrouping();

    // Matches the pointer given at registration. It drops recorded actions only and leaves a's
    // value at 2; b's action in the first group remains.
    undo.removeAllActionsWithTarget(&a);
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(undo.canUndo()); // the group holding only a's change is gone
    // The undo above left a redo step for b, and this clears that side as well.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManager, DestroyedBeforeTheTurnEndsIsSafe)
{
    testApp();
    {
        UndoManager undo;
        Counter c { undo };
        // The change opens an automatic group whose close is still pending when the scope ends and
        // the manager is destroyed.
        c.set(1);
    }
    QCoreApplication::processEvents();
}

TEST(UndoManager, DidUndoAndDidRedoAreAnnouncedAfterTheGroupHasRun)
{
    testApp();
    auto undo = std::make_shared<UndoManager>();
    undo->setGroupsByEvent(false);
    Counter c { *undo };
    // What an observer sees: the value the group left and whether the manager still undoes.
    std::vector<std::string> seen;
    auto& center = NotificationCenter::defaultCenter();
    // Both registrations use &seen as the observer, so the single removeObserver below ends both.
    // It has to come before the locals captured by the closure go away.
    for (const QString& name :
        { NSUndoManagerDidUndoChangeNotification, NSUndoManagerDidRedoChangeNotification })
        center.addObserver(&seen, name, undo.get(), [&](const Notification& n) {
            EXPECT_EQ(n.sender<UndoManager>(), undo);
            // An entry without " busy" shows that the undoing and redoing flags were already down
            // when the notification went out, and the number shows that the value had already
            // changed.
            seen.push_back(n.name().toStdString() + " " + std::to_string(c.value)
                + (undo->isUndoing() || undo->isRedoing() ? " busy" : ""));
        });

    undo->undo(); // nothing to undo: nothing announced
    undo->redo();
    EXPECT_TRUE(seen.empty());

    undo->beginUndoGrouping();
    c.set(4);
    undo->endUndoGrouping();
    undo->undo();
    undo->redo();
    center.removeObserver(&seen);
    EXPECT_EQ(seen,
        (std::vector<std::string> {
            "NSUndoManagerDidUndoChangeNotification 0", "NSUndoManagerDidRedoChangeNotification 4" }));
}

// The Undo and Redo items are named after the step they would take; a step without a name, or
// none at all, leaves the bare word.
TEST(UndoManager, MenuItemTitlesNameTheStepUndoAndRedoWouldTake)
{
    testApp();
    UndoManager undo;
    undo.setGroupsByEvent(false);
    Counter c { undo };
    const auto step = [&](int value, const char* name) {
        undo.beginUndoGrouping();
        c.set(value);
        if (name)
            undo.setActionName(QString::fromLatin1(name));
        undo.endUndoGrouping();
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* undoTitle;
        const char* redoTitle;
    };
    // The cases build on each other and must stay in this order. After both steps the unnamed one
    // is on top, so the title is bare; undoing it brings "Change Author" back to the undo side,
    // while redo now holds the unnamed step.
    const Case cases[] = {
        { "nothing done", [] {}, "Undo", "Redo" },
        { "a named step", [&] { step(1, "Change Author"); }, "Undo Change Author", "Redo" },
        { "a step without a name on top", [&] { step(2, nullptr); }, "Undo", "Redo" },
        { "that step undone", [&] { undo.undo(); }, "Undo Change Author", "Redo" },
        { "the named step undone", [&] { undo.undo(); }, "Undo", "Redo Change Author" },
        { "redone", [&] { undo.redo(); }, "Undo Change Author", "Redo" },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.act();
        EXPECT_EQ(undo.undoMenuItemTitle().toStdString(), k.undoTitle);
        EXPECT_EQ(undo.redoMenuItemTitle().toStdString(), k.redoTitle);
    }
    EXPECT_EQ(
        UndoManager::undoMenuTitleForUndoActionName(QStringLiteral("Typing")).toStdString(), "Undo Typing");
    EXPECT_EQ(UndoManager::redoMenuTitleForUndoActionName(QString()).toStdString(), "Redo");
}
