// Pop-up buttons whose items carry objects, tab views chosen by identifier, and the vanishing
// puff's end.

#include <AppKit/DisappearingItem.h>
#include <AppKit/ObjectPopUpButton.h>
#include <AppKit/TabView.h>

#include <CoreFoundation/CoreFoundation.h>

#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

namespace
{

// Checks three small controls through their public calls. The pop-up button tests follow Core
// Foundation retain counts to show when an item takes and gives up its object, and look at the
// list model to see whether a state reaches it. The tab view test moves between pages by
// identifier, and the last test counts how often the end of an animation is reported.
TEST(ObjectPopUpButton, ItemsCarryTheirObjectsByIdentityAndKeepThemAlive)
{
    lwtest::widgetsApp();
    // The two strings have equal text but are separate objects, so a lookup that compared contents
    // would answer 0 for twin instead of 1.
    CFStringRef first = CFStringCreateWithCString(nullptr, "port", kCFStringEncodingUTF8);
    CFStringRef twin = CFStringCreateWithCString(nullptr, "port", kCFStringEncodingUTF8);
    {
        // The button lives in an inner block, so that the count after it is taken when the button
        // has been destroyed.
        AppKit::ObjectPopUpButton popUp;
        popUp.addItemWithTitle("First", first);
        popUp.addItemWithTitle("Twin", twin);
        popUp.addItemWithTitle("None", nullptr);
        // One reference comes from the create call and one from the item.
        EXPECT_EQ(CFGetRetainCount(first), 2);
        EXPECT_EQ(popUp.indexOfItemWithRepresentedObject(twin), 1) << "an equal object is not the same";
        // The third item carries no object, yet a search for null does not find it.
        EXPECT_EQ(popUp.indexOfItemWithRepresentedObject(nullptr), -1);
        popUp.selectItemAtIndex(1);
        EXPECT_EQ(popUp.representedObjectOfSelectedItem(), twin);
        popUp.setItemTitle(0, "Renamed");
        EXPECT_EQ(popUp.representedObjectOfItem(0), first);
        popUp.removeAllItems();
        EXPECT_EQ(CFGetRetainCount(first), 1);
        EXPECT_EQ(popUp.representedObjectOfSelectedItem(), nullptr);
        // Adding the object once more gives the destructor a reference to release; after
        // removeAllItems there was none left.
        popUp.addItemWithTitle("Again", first);
    }
    EXPECT_EQ(CFGetRetainCount(first), 1) << "released with the button";
    // These release the references the test itself got from the create calls.
    CFRelease(first);
    CFRelease(twin);
}

TEST(ObjectPopUpButton, ItemStatesApplyOnlyWithoutAutomaticEnabling)
{
    lwtest::widgetsApp();
    AppKit::ObjectPopUpButton popUp;
    for (const char* title : { "A", "B", "C" })
        popUp.addItemWithTitle(title, nullptr);
    // The state is remembered though it has no effect yet: once automatic enabling goes off, item
    // 1 becomes disabled without another call.
    popUp.setItemEnabled(1, false);
    EXPECT_TRUE(popUp.isItemEnabled(1)) << "automatic enabling enables every item";
    // The model holds what the drop-down list goes by, so it is checked beside the button's own
    // answer.
    auto* items = qobject_cast<QStandardItemModel*>(popUp.model());
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(items->item(1)->isEnabled());
    popUp.setAutoenablesItems(false);
    EXPECT_FALSE(popUp.isItemEnabled(1));
    EXPECT_FALSE(items->item(1)->isEnabled()) << "the list cannot choose it";
    EXPECT_TRUE(popUp.isItemEnabled(2));
    // The three items have indices 0 to 2, so 3 is past the end and answers false.
    EXPECT_FALSE(popUp.isItemEnabled(3));
    popUp.setAutoenablesItems(true);
    EXPECT_TRUE(items->item(1)->isEnabled());
}

TEST(TabView, ShowsThePageOfAnIdentifierAndKeepsItForAnUnknownOne)
{
    lwtest::widgetsApp();
    AppKit::TabView tabs;
    tabs.addTabViewItem("1", new QLabel("none"));
    auto* fromForm = new QLabel("strip");
    fromForm->setObjectName("3");
    // No identifier is passed here; the widget's object name "3" serves as one.
    tabs.addWidget(fromForm);
    EXPECT_EQ(tabs.identifierOfSelectedTabViewItem(), "1");
    EXPECT_TRUE(tabs.selectTabViewItemWithIdentifier("3"));
    EXPECT_EQ(tabs.currentWidget(), fromForm);
    EXPECT_FALSE(tabs.selectTabViewItemWithIdentifier("9"));
    EXPECT_EQ(tabs.identifierOfSelectedTabViewItem(), "3");
    EXPECT_EQ(AppKit::TabView().identifierOfSelectedTabViewItem(), "");
}

TEST(DisappearingItem, EndsOnceAfterItsDuration)
{
    lwtest::widgetsApp();
    int ended = 0;
    AppKit::showDisappearingItemAnimation(
        QPoint(100, 100), [&] { ++ended; }, 30);
    EXPECT_EQ(ended, 0) << "the puff runs before its end is told";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 2000));
    // The first wait returns as soon as the count is 1. This extra time would let a second call
    // show up before the count is checked again.
    QTest::qWait(50);
    EXPECT_EQ(ended, 1);
}

} // namespace
