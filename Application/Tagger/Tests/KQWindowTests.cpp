// The tagging window's own keys: the key equivalents everywhere (the brackets outside text
// fields) and the transport keys outside text fields.

#include "KQWindow.h"

#include <WidgetsTestApp.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Appends one string to calls for each command it receives, so a test can compare both which
// commands arrived and their order.
class FakeController : public KQWindowDelegate
{
public:
    void switchPlaybackSettings() override { calls.push_back("switch"); }
    void selectPreviousTransientDivision() override { calls.push_back("previous division"); }
    void selectNextTransientDivision() override { calls.push_back("next division"); }
    void play() override
    {
        calls.push_back("play");
        // Toggles, so isPlaying() answers as a real transport would after the command; a second
        // play() would report stopped again.
        playing = !playing;
    }
    void playheadToBeginning() override { calls.push_back("to start"); }
    bool isPlaying() const override { return playing; }

    std::vector<std::string> calls;
    bool playing = false;
};
} // namespace

TEST(KQWindow, TransportAndDivisionKeysReachTheDelegateWhereTheyAreNoText)
{
    // Qt needs the application object before the first widget is constructed.
    lwtest::widgetsApp();
    KQWindow window;
    FakeController controller;
    window.setDelegate(&controller);
    // The layout, button and field are children of window, which deletes them when it goes out of
    // scope.
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Play"), &window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(button);
    layout->addWidget(field);
    window.show();

    // One key press: focus, key, modifiers and text describe the event, playing is the transport
    // state before it, and calls and fieldText are what must hold afterwards.
    struct Case {
        QWidget* focus;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool playing;
        std::vector<std::string> calls;
        QString fieldText;
    };
    // Shift+Return depends on the transport: from stopped it expects "to start" then "play", while
    // from playing it expects only "to start", as a further play() would toggle playback off.
    const Case cases[] = {
        { button, Qt::Key_Space, Qt::NoModifier, " ", false, { "play" }, "" },
        { button, Qt::Key_Return, Qt::NoModifier, "\r", false, { "to start" }, "" },
        { button, Qt::Key_Return, Qt::ShiftModifier, "\r", false, { "to start", "play" }, "" },
        { button, Qt::Key_Return, Qt::ShiftModifier, "\r", true, { "to start" }, "" },
        { button, Qt::Key_T, Qt::ControlModifier, "\x14", false, { "switch" }, "" },
        { button, Qt::Key_BracketLeft, Qt::NoModifier, "[", false, { "previous division" }, "" },
        { button, Qt::Key_BracketRight, Qt::NoModifier, "]", false, { "next division" }, "" },
        { button, Qt::Key_T, Qt::NoModifier, "t", false, {}, "" },
        { field, Qt::Key_Space, Qt::NoModifier, " ", false, {}, " " },
        { field, Qt::Key_Return, Qt::ShiftModifier, "\r", false, {}, "" },
        { field, Qt::Key_BracketLeft, Qt::NoModifier, "[", false, {}, "[" },
        { field, Qt::Key_T, Qt::ControlModifier, "\x14", false, { "switch" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.key));
        // The cases share one controller and one field, so each starts from a clean state; the
        // first row's play(), for instance, leaves playing true.
        controller.calls.clear();
        controller.playing = c.playing;
        field->clear();
        c.focus->setFocus();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        // sendEvent delivers synchronously and leaves ownership with the caller, so the event can
        // live on the stack and the results can be checked at once.
        QCoreApplication::sendEvent(c.focus, &press);
        EXPECT_EQ(controller.calls, c.calls);
        EXPECT_EQ(field->text(), c.fieldText);
    }

    // Without a delegate nothing is taken from the controls.
    window.setDelegate(nullptr);
    field->clear();
    field->setFocus();
    QKeyEvent bracket(QEvent::KeyPress, Qt::Key_BracketLeft, Qt::NoModifier, "[");
    QCoreApplication::sendEvent(field, &bracket);
    EXPECT_EQ(field->text(), QStringLiteral("["));
}
