// Keys arrive with the first characters the code compares against, and the application's
// current event follows what Qt delivers.

#include <AppKit/ApplicationDefinedEvent.h>
#include <AppKit/Event.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <cstdint>
#include <thread>
#include <vector>

using namespace AppKit;

// Follows Qt input into the application's own events. Key codes and text become a single
// character, delivered keys and clicks become the current event once tracking is on, and
// application-defined events pass through the main queue to the application object, where a filter
// records them. The application must exist before tracking starts or the recorder is made.
TEST(Event, SpecialKeysHaveTheirFirstCharacters)
{
    // Enter and Return bring the same text, so the key code must tell them apart. Backspace comes
    // with either of two texts and keeps the one it was given.
    struct Case {
        int key;
        const char* text;
        char16_t expected;
    } cases[] = {
        { Qt::Key_Up, "", UpArrowFunctionKey },
        { Qt::Key_Down, "", DownArrowFunctionKey },
        { Qt::Key_Left, "", LeftArrowFunctionKey },
        { Qt::Key_Right, "", RightArrowFunctionKey },
        { Qt::Key_Home, "", HomeFunctionKey },
        { Qt::Key_End, "", EndFunctionKey },
        { Qt::Key_Delete, "", DeleteFunctionKey },
        { Qt::Key_Enter, "\r", EnterCharacter },
        { Qt::Key_Return, "\r", CarriageReturnCharacter },
        { Qt::Key_Backspace, "\x7f", DeleteCharacter },
        { Qt::Key_Backspace, "\b", BackspaceCharacter },
        { Qt::Key_B, "b", u'b' },
    };
    for (const Case& c : cases) {
        const QString characters = charactersForKey(c.key, QString::fromLatin1(c.text));
        ASSERT_EQ(characters.size(), 1) << c.key;
        EXPECT_EQ(characters[0].unicode(), c.expected) << c.key;
    }
}

TEST(Event, CurrentEventFollowsDeliveredKeysAndClicks)
{
    lwtest::widgetsApp();
    trackCurrentEvents();
    QLineEdit field;
    QTest::keyPress(&field, Qt::Key_Home);
    EXPECT_EQ(currentEvent().type, EventType::KeyDown);
    EXPECT_EQ(currentEvent().characters, QString(QChar(HomeFunctionKey)));
    QTest::keyRelease(&field, Qt::Key_Home);
    EXPECT_EQ(currentEvent().type, EventType::KeyUp);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &doubleClick);
    EXPECT_EQ(currentEvent().type, EventType::LeftMouseDown);
    // A double click has no type of its own: it is a mouse down with a click count of 2.
    EXPECT_EQ(currentEvent().clickCount, 2);
    // The field has no parent and is its own window, so its local point is also the point in the
    // window.
    EXPECT_EQ(currentEvent().locationInWindow, QPointF(3, 3));
}

// Records the application-defined events the application object receives, in order.
class ApplicationEventRecorder : public QObject
{
public:
    ApplicationEventRecorder() { qApp->installEventFilter(this); }
    ~ApplicationEventRecorder() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application object sees events for other objects too, so the receiver is
        // checked as well as the type. The cast is valid only after the type check.
        if (watched == qApp && event->type() == ApplicationDefinedEvent::qtType()) {
            const auto* e = static_cast<ApplicationDefinedEvent*>(event);
            // The values are copied because Qt deletes a posted event after delivering it.
            seen.push_back({ e->subtype(), e->windowNumber(), e->data1(), e->data2() });
        }
        // False lets the event go on to its receiver, so recording doesn't change delivery.
        return false;
    }
    struct Seen {
        short subtype;
        std::intptr_t window, data1, data2;
    };
    std::vector<Seen> seen;
};

TEST(Event, ApplicationDefinedEventsFromAnyThreadArriveLastOnTheMainQueue)
{
    lwtest::widgetsApp();
    ApplicationEventRecorder recorder;
    // Only its address is used, as a value that must come through the window number unchanged.
    int model = 0;
    bool queuedFirstRan = false;
    // Queued before both events, this call must find the recorder still empty, which shows that
    // they don't overtake work already waiting.
    QMetaObject::invokeMethod(
        qApp, [&] { queuedFirstRan = recorder.seen.empty(); }, Qt::QueuedConnection);
    // Joining the thread before the next post fixes the order, so 7 must arrive ahead of 2.
    std::thread([&] {
        postApplicationDefinedEvent(7, reinterpret_cast<std::intptr_t>(&model), 0, 0);
    }).join();
    postApplicationDefinedEvent(2, 0, 1, 2);
    EXPECT_TRUE(recorder.seen.empty()); // posted, never sent at once
    QCoreApplication::processEvents();
    EXPECT_TRUE(queuedFirstRan);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].subtype, 7);
    EXPECT_EQ(recorder.seen[0].window, reinterpret_cast<std::intptr_t>(&model));
    EXPECT_EQ(recorder.seen[1].subtype, 2);
    EXPECT_EQ(recorder.seen[1].data1, 1);
    EXPECT_EQ(recorder.seen[1].data2, 2);
}
