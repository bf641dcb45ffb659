// The responder chain: actions go to the first responder along the chain that handles them,
// views follow their ancestors, and bound QActions take their enablement from the responder
// that would handle them.

#include <AppKit/Responder.h>
#include <AppKit/View.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace AppKit;

namespace
{

// Builds responder chains from handlers that write to a shared log, then checks who is found for
// an action, who performs it and whether bound menu items are enabled. Chains are linked by hand,
// through parent views, or through the responder set for a window. The log shows which responder
// ran and in what order, and an action nobody handles leaves no entry. The focus tests need a
// shown, active window before they can ask for the first responder. The menu test sets an override
// instead and clears it at the end.
struct Handler : Responder {
    QString name;
    std::vector<QString>* log;
    bool valid = true;
    Handler(QString n, std::vector<QString>* l, QStringList actions)
        : name(std::move(n))
        , log(l)
    {
        // Each closure keeps its own copy of the action name but reaches the handler's name and
        // log through this, so a Handler has to stay where it was built. An entry reads like "c
        // delete:".
        for (const QString& a : actions)
            addActionHandler(a, [this, a](void*) { log->push_back(name + QLatin1Char(' ') + a); });
    }
    // Tag 99 is refused even while valid is true, which lets a test see whether an item's tag
    // arrives here.
    bool validateMenuItem(const MenuItem& item) override { return valid && item.tag != 99; }
};

// A view with one action of its own, logged simply as "view"; other actions have to travel on to
// its next responder.
struct HandlerView : View {
    std::vector<QString>* log;
    HandlerView(std::vector<QString>* l, QWidget* parent = nullptr)
        : View(parent)
        , log(l)
    {
        addActionHandler(
            QStringLiteral("selectAll:"), [this](void*) { log->push_back(QStringLiteral("view")); });
    }
};

} // namespace

TEST(Responder, ActionsGoToTheFirstResponderThatHandlesThem)
{
    std::vector<QString> log;
    Handler a(QStringLiteral("a"), &log, {});
    Handler b(QStringLiteral("b"), &log, { QStringLiteral("copy:") });
    Handler c(QStringLiteral("c"), &log, { QStringLiteral("copy:"), QStringLiteral("delete:") });
    a.setNextResponder(&b);
    b.setNextResponder(&c);

    struct Case {
        const char* action;
        Responder* target;
    } cases[] = {
        { "copy:", &b },
        { "delete:", &c },
        { "paste:", nullptr },
    };
    for (const Case& k : cases)
        EXPECT_EQ(a.targetForAction(QString::fromLatin1(k.action)), k.target) << k.action;
    // The search passes a, which handles nothing, and b, which handles only copy:, before c
    // performs it.
    EXPECT_TRUE(a.tryToPerform(QStringLiteral("delete:"), nullptr));
    EXPECT_FALSE(a.tryToPerform(QStringLiteral("paste:"), nullptr));
    EXPECT_EQ(log, std::vector<QString> { QStringLiteral("c delete:") });

    // A selection taken out of the chain: its next responder takes its place.
    a.setNextResponder(b.nextResponder());
    // With b bypassed, a leads straight to c, so c now answers for copy: although b still handles
    // it.
    EXPECT_EQ(a.targetForAction(QStringLiteral("copy:")), &c);

    // A chain linked into a loop does not hang.
    c.setNextResponder(&a);
    // The links now run from a to c and back to a. Nobody on them handles paste:, so the search
    // has to notice the loop to end with null.
    EXPECT_EQ(a.targetForAction(QStringLiteral("paste:")), nullptr);
}

TEST(Responder, ViewsFollowTheirAncestorsFromTheFocusedView)
{
    lwtest::widgetsApp();
    std::vector<QString> log;
    HandlerView outer(&log);
    View inner(&outer);
    Handler after(QStringLiteral("after"), &log, { QStringLiteral("copy:") });
    // The explicit next responder continues the chain after outer, which has no parent view to
    // follow.
    outer.setNextResponder(&after);
    EXPECT_EQ(inner.nextResponder(), &outer);
    EXPECT_EQ(outer.nextResponder(), &after);

    outer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
    outer.activateWindow();
    // Focus moves only in an active window, so the window is exposed and activated first and the
    // events are processed before the check.
    inner.setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(firstResponder(), &inner);
    // The three actions start at inner, which handles none: outer takes selectAll:, after takes
    // copy:, and cut: reaches the end unhandled.
    EXPECT_TRUE(sendAction(QStringLiteral("selectAll:"), nullptr));
    EXPECT_TRUE(sendAction(QStringLiteral("copy:"), nullptr));
    EXPECT_FALSE(sendAction(QStringLiteral("cut:"), nullptr));
    EXPECT_EQ(log, (std::vector<QString> { QStringLiteral("view"), QStringLiteral("after copy:") }));
}

// A window of plain widgets reaches its controller: the responder that ends the window's chain.
TEST(Responder, PlainWidgetsReachTheResponderOfTheirWindow)
{
    lwtest::widgetsApp();
    std::vector<QString> log;
    QWidget window;
    auto* field = new QLineEdit(&window);
    Handler controller(QStringLiteral("controller"), &log, { QStringLiteral("saveChanges:") });
    setWindowResponder(&window, &controller);
    EXPECT_EQ(windowResponder(&window), &controller);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    // Neither the line edit nor its window is a Responder, so the focus resolves to the controller
    // set for the window.
    EXPECT_EQ(firstResponder(), &controller);
    EXPECT_TRUE(sendAction(QStringLiteral("saveChanges:"), nullptr));
    EXPECT_EQ(log, (std::vector<QString> { QStringLiteral("controller saveChanges:") }));

    // A view of the window hands on what it does not handle.
    auto* view = new View(&window);
    EXPECT_EQ(view->targetForAction(QStringLiteral("saveChanges:")), &controller);

    // Without a window responder the focused line edit leads to nobody, and the view's chain ends
    // at the view itself.
    setWindowResponder(&window, nullptr);
    EXPECT_EQ(firstResponder(), nullptr);
    EXPECT_EQ(view->nextResponder(), nullptr);
}

TEST(Responder, BoundActionsAreEnabledByTheResponderThatWouldHandleThem)
{
    lwtest::widgetsApp();
    std::vector<QString> log;
    Handler first(QStringLiteral("first"), &log, {});
    Handler selection(QStringLiteral("selection"), &log, { QStringLiteral("copy:") });
    first.setNextResponder(&selection);
    // The override stands in for the focused responder, so no window has to be shown. It points at
    // a local and must be cleared before the test returns.
    setFirstResponderOverride(&first);

    QMenu menu;
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    QAction* paste = menu.addAction(QStringLiteral("Paste"));
    QAction* tagged = menu.addAction(QStringLiteral("Tagged"));
    QAction* plain = menu.addAction(QStringLiteral("Plain"));
    bindAction(copy, QStringLiteral("copy:"));
    bindAction(paste, QStringLiteral("paste:"));
    // Same action as the Copy item but with tag 99, which Handler refuses, so the two items can
    // differ in one validation.
    bindAction(tagged, QStringLiteral("copy:"), 99);
    validateMenuBeforeShowing(&menu);
    EXPECT_EQ(tagOf(tagged), 99);
    EXPECT_EQ(tagOf(copy), 0);
    EXPECT_EQ(tagOf(plain), 0);
    EXPECT_EQ(tagOf(nullptr), 0);

    struct Case {
        bool selectionValid;
        bool copyEnabled;
    } cases[] = { { true, true }, { false, false } };
    for (const Case& c : cases) {
        selection.valid = c.selectionValid;
        // Emitting the signal runs the validation without opening a popup.
        emit menu.aboutToShow();
        EXPECT_EQ(copy->isEnabled(), c.copyEnabled);
        EXPECT_FALSE(paste->isEnabled()) << "no responder handles it";
        EXPECT_FALSE(tagged->isEnabled()) << "the item's tag reaches the validation";
        EXPECT_TRUE(plain->isEnabled()) << "unbound actions are left alone";
    }

    // Triggering validates first: an item that went invalid since the menu showed sends nothing.
    selection.valid = true;
    // The last case left Copy disabled; announcing the menu again enables it for the first
    // trigger.
    emit menu.aboutToShow();
    copy->trigger();
    selection.valid = false;
    copy->trigger();
    EXPECT_EQ(log, std::vector<QString> { QStringLiteral("selection copy:") });

    // A closed menu leaves its actions enabled for their shortcuts, which validate when they fire.
    emit menu.aboutToShow();
    EXPECT_FALSE(copy->isEnabled());
    emit menu.aboutToHide();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(paste->isEnabled());
    selection.valid = true;
    copy->trigger();
    paste->trigger();
    // Only Copy adds a second entry. Paste is enabled too, but its trigger finds no responder and
    // logs nothing.
    EXPECT_EQ(
        log, (std::vector<QString> { QStringLiteral("selection copy:"), QStringLiteral("selection copy:") }));

    setFirstResponderOverride(nullptr);
}
