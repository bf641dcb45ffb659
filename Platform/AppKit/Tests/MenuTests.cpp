// Menu items with titles, tags, represented objects and submenus: insertion at an index, lookup
// by represented object, emptying a menu, a menu whose items are not validated as it opens, and
// the check marks a responder sets while it validates.

#include <AppKit/Menu.h>
#include <AppKit/Responder.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QPointer>

using namespace AppKit;

namespace
{

// Runs the menu helpers on QMenu and QAction objects, with a fixture that makes sure the widgets
// application exists. The first two tests change the item list directly. The last two hook
// validation up with validateMenuBeforeShowing and then emit aboutToShow by hand, so that
// validation runs without a menu on the screen. KeyChooser, installed as the first responder
// override, answers the validation and sets the marks itself through setState.
class MenuTests : public ::testing::Test
{
protected:
    void SetUp() override { lwtest::widgetsApp(); }
};

QStringList titles(const QMenu& menu)
{
    QStringList t;
    for (const QAction* item : menu.actions())
        t << item->text();
    return t;
}

TEST_F(MenuTests, ItemsGoWhereAskedOrAtTheEndAndAreFoundByWhatTheyRepresent)
{
    QMenu menu;
    setRepresentedObject(addMenuItem(&menu, QStringLiteral("none")), -1);
    setRepresentedObject(addMenuItem(&menu, QStringLiteral("stereo")), QStringLiteral("stereo"));
    auto* early = new QAction(QStringLiteral("early"));
    setRepresentedObject(early, 4);
    // Index 1 moves "stereo" from 1 to 2.
    insertMenuItem(&menu, early, 1);
    auto* late = new QAction(QStringLiteral("late"));
    setRepresentedObject(late, 8);
    // Index 9 lies beyond the three items present, so the item goes to the end and gets index 3.
    insertMenuItem(&menu, late, 9);
    EXPECT_EQ(titles(menu), (QStringList { "none", "early", "stereo", "late" }));
    EXPECT_EQ(early->parent(), &menu) << "the menu owns what it is given";

    struct Case {
        QVariant object;
        int index;
    };
    // The wanted indices are those of the final order. The lookup goes by value and kind: 4.0
    // finds the integer 4 at index 1, the string "4" finds nothing, and an invalid object gives
    // -1.
    const Case cases[] = {
        { -1, 0 },
        { 4, 1 },
        { 4.0, 1 }, // numbers compare by value
        { QStringLiteral("stereo"), 2 },
        { QStringLiteral("4"), -1 }, // a string is not a number
        { 5, -1 },
        { QVariant(), -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(indexOfMenuItemWithRepresentedObject(&menu, c.object), c.index)
            << c.object.toString().toStdString();
    EXPECT_EQ(representedObject(late).toInt(), 8);
    EXPECT_FALSE(representedObject(nullptr).isValid());
}

TEST_F(MenuTests, RemovingEveryItemDeletesThemAndTheirSubmenus)
{
    QMenu menu;
    QAction* item = addMenuItem(&menu, QStringLiteral("Mono"), QStringLiteral("chooseJack:"));
    auto* sub = new QMenu;
    setSubmenu(item, sub);
    addMenuItem(sub, QStringLiteral("1"));
    EXPECT_EQ(item->menu(), sub);
    EXPECT_EQ(actionOf(item), QStringLiteral("chooseJack:"));
    // A QPointer turns null when its object is destroyed, so deletion can be checked without
    // touching a dangling pointer.
    QPointer<QAction> watchedItem = item;
    QPointer<QMenu> watchedSub = sub;
    removeAllMenuItems(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_TRUE(watchedItem.isNull());
    EXPECT_TRUE(watchedSub.isNull());
}

TEST_F(MenuTests, AMenuThatDoesNotAutoenableKeepsItsItemsAsSet)
{
    QMenu menu;
    QAction* item = addMenuItem(&menu, QStringLiteral("Paste"), QStringLiteral("paste:"));
    validateMenuBeforeShowing(&menu);
    EXPECT_TRUE(autoenablesItems(&menu));
    emit menu.aboutToShow();
    EXPECT_FALSE(item->isEnabled()) << "no responder handles it";

    setAutoenablesItems(&menu, false);
    // Still no responder handles paste:, so a validation pass would disable the item again, as the
    // first opening did. That it stays enabled shows the pass leaves it alone.
    item->setEnabled(true);
    emit menu.aboutToShow();
    EXPECT_TRUE(item->isEnabled());
}

// Marks the item whose tag it holds, as a key menu marks the current key.
class KeyChooser : public Responder
{
public:
    KeyChooser()
    {
        // The handler is empty, but registering it makes this responder one that handles
        // changeKey:, so validation has someone to ask.
        addActionHandler(QStringLiteral("changeKey:"), [](void*) {});
    }
    bool validateMenuItem(const MenuItem& item) override
    {
        // Both outcomes are written on each pass. Setting only OnState would leave the old mark
        // behind when the chosen tag changes.
        setState(item.qaction, item.tag == chosen ? OnState : OffState);
        return true;
    }
    int chosen = 50;
};

TEST_F(MenuTests, ValidationSetsTheCheckMarksEachTimeTheMenuOpens)
{
    QMenu menu;
    QAction* plain = addMenuItem(&menu, QStringLiteral("Plain"));
    EXPECT_EQ(state(plain), OffState);
    EXPECT_FALSE(plain->isCheckable()) << "an item shows no mark until it is given a state";
    QAction* c = addMenuItem(&menu, QStringLiteral("C"));
    // The tags 48 and 50 are what KeyChooser compares with chosen; its initial 50 marks D, and 48
    // later marks C.
    bindAction(c, QStringLiteral("changeKey:"), 48);
    QAction* d = addMenuItem(&menu, QStringLiteral("D"));
    bindAction(d, QStringLiteral("changeKey:"), 50);
    validateMenuBeforeShowing(&menu);

    KeyChooser chooser;
    setFirstResponderOverride(&chooser);
    emit menu.aboutToShow();
    EXPECT_EQ(state(d), OnState);
    EXPECT_TRUE(d->isChecked());
    EXPECT_EQ(state(c), OffState);
    EXPECT_FALSE(c->isChecked());
    emit menu.aboutToHide();

    chooser.chosen = 48;
    emit menu.aboutToShow();
    EXPECT_TRUE(c->isChecked());
    EXPECT_FALSE(d->isChecked()) << "the old mark goes";
    // The override points at a local object, so it is taken back before chooser is destroyed.
    setFirstResponderOverride(nullptr);

    // The mixed state is a third value beside on and off, and Qt's checked flag stays false for
    // it.
    setState(plain, MixedState);
    EXPECT_EQ(state(plain), MixedState);
    EXPECT_FALSE(plain->isChecked());
    EXPECT_EQ(state(nullptr), OffState);
}

} // namespace
