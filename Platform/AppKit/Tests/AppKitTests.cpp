// Attributed strings, composed characters, colours and step-by-step sheets.

#include <AppKit/AppKit.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <type_traits>

using namespace AppKit;

namespace
{
// Tries the Qt-backed AppKit layer piece by piece: attributed strings, composed characters,
// colours, a sheet run in steps, and alerts answered by a runner. Tests that need fonts or widgets
// call app() first, which makes the QApplication on the first call and returns the same one
// afterwards. The alert runner is shared by all alerts, so the test that sets it also clears it.
QApplication& app()
{
    // QApplication keeps a reference to argc and uses the argv strings for as long as it lives, so
    // all three are static.
    static int argc = 1;
    static char name[] = "appkit-tests";
    static char* argv[] = { name, nullptr };
    // Never deleted, so it is not torn down among the static objects when the process exits.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}
} // namespace

TEST(AppKit, UmbrellaHeaderBringsEveryHeaderAndFoundation)
{
    // Compiling is half of this test: each line uses something that has to arrive through AppKit.h
    // alone.
    Alert alert;
    alert.setMessageText(QStringLiteral("Save?"));
    EXPECT_EQ(alert.messageText(), QStringLiteral("Save?"));
    EXPECT_EQ(
        NSApplicationWillTerminateNotification, QStringLiteral("NSApplicationWillTerminateNotification"));
    EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(QStringLiteral("ab"), 1).location, 1);
    EXPECT_EQ(blackColor(), QColor(Qt::black));
    EXPECT_NE(&Foundation::NotificationCenter::defaultCenter(), nullptr);
    EXPECT_TRUE((std::is_class_v<ModalSession>));
}

TEST(AttributedString, EditsKeepEachCharactersAttributes)
{
    app();
    const TextAttributes bold { boldSystemFontOfSize(9), QColor(Qt::red) };
    const TextAttributes plain { systemFontOfSize(9), std::nullopt };
    AttributedString s(QStringLiteral("abcdef"), bold);
    // Characters 0 and 1 stay bold, 2 and 3 are the plain XY, and 4 to 7 are the old "cdef", still
    // bold.
    s.insertAttributedString(AttributedString(QStringLiteral("XY"), plain), 2); // abXYcdef
    EXPECT_EQ(s.string(), QStringLiteral("abXYcdef"));
    EXPECT_EQ(s.attributesAtIndex(1), bold);
    EXPECT_EQ(s.attributesAtIndex(2), plain);
    EXPECT_EQ(s.attributesAtIndex(4), bold);
    // The range is a start and a length: four characters from index 1 are b, X, Y and c.
    s.deleteCharactersInRange({ 1, 4 }); // a + def
    EXPECT_EQ(s.string(), QStringLiteral("adef"));
    EXPECT_EQ(s.attributesAtIndex(1), bold);
    // Only index 3 exists from there on, so just the f goes and the excess length is ignored.
    s.deleteCharactersInRange({ 3, 100 }); // clipped
    EXPECT_EQ(s.string(), QStringLiteral("ade"));
    // An index past the end still gets attributes, and every character left is bold.
    EXPECT_EQ(s.attributesAtIndex(99), bold);
    EXPECT_GT(s.size().width(), 0);
    EXPECT_LT(AttributedString(QStringLiteral("ab"), bold).size().width(),
        AttributedString(QStringLiteral("abcd"), bold).size().width());
}

TEST(AttributedString, ComposedCharacterSequencesAreWhole)
{
    // Five UTF-16 units: e with a combining accent at 0 and 1, x at 2, and one symbol stored as a
    // surrogate pair at 3 and 4.
    const QString text = QStringLiteral("e\u0301x\U0001F3B5");
    struct Case {
        qsizetype index;
        // An index in the middle of a sequence gives the range from its start: 4 is the second
        // half of the pair and gives { 3, 2 }. An index equal to the length, or below zero, gives
        // the empty range.
        Range expected;
    } cases[] = { { 0, { 0, 2 } }, { 1, { 0, 2 } }, { 2, { 2, 1 } }, { 3, { 3, 2 } }, { 4, { 3, 2 } },
        { 5, { 0, 0 } }, { -1, { 0, 0 } } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, c.index), c.expected);
    }
}

TEST(Color, CalibratedColoursAndPatterns)
{
    const QColor c = colorWithCalibratedRGB(141 / 255.0, 147 / 255.0, 159 / 255.0, 0.5);
    EXPECT_EQ(c.red(), 141);
    EXPECT_EQ(c.blue(), 159);
    // QColor keeps 16 bits a channel, and 0.5 * 65535 is 32767.5, so one half cannot be stored
    // exactly. The tolerance is wider than one such step, about 0.000015.
    EXPECT_NEAR(c.alphaF(), 0.5, 1e-4);
    EXPECT_EQ(colorWithCalibratedWhite(1.0, 0.13).green(), 255);
    EXPECT_NEAR(colorWithAlphaComponent(blackColor(), 0.85).alphaF(), 0.85, 1e-4);
    QImage tile(4, 4, QImage::Format_ARGB32);
    tile.fill(Qt::blue);
    EXPECT_EQ(patternColorWithImage(tile).style(), Qt::TexturePattern);
    EXPECT_EQ(patternColorWithImage(QImage()).style(), Qt::NoBrush);
}

TEST(ModalSession, StepsHandleThePanelsButtonsAndTheSheetEndsOnce)
{
    app();
    QWidget host;
    host.show();
    auto* panel = new QWidget;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    int ended = 0;
    ModalSession session(panel, &host, [&](int code) {
        ++ended;
        EXPECT_EQ(code, 7);
    });
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    QObject::connect(cancel, &QPushButton::clicked, [&] { session.stopModalWithCode(ModalResponseStop); });
    EXPECT_EQ(session.runStep(), ModalResponseContinue);
    // The click waits in the event queue until the next runStep handles events. It then calls
    // stopModalWithCode, and that same step returns the code.
    QTimer::singleShot(0, cancel, &QPushButton::click);
    EXPECT_EQ(session.runStep(), ModalResponseStop);
    session.endModalSession();
    // Once the modal session is over, a further step reports an abort instead of the earlier stop
    // code.
    EXPECT_EQ(session.runStep(), ModalResponseAbort);
    // The first call passes 7 to the end handler; the second must not run the handler again.
    session.endSheet(7);
    session.endSheet(7);
    EXPECT_EQ(ended, 1);
    session.orderOut();
    EXPECT_FALSE(panel->isVisible());
}

TEST(Alert, RunnerAnswersInsteadOfTheDialogAndSeesTheWholeAlert)
{
    app();
    std::vector<QString> seen;
    Alert::setModalRunner([&seen](const Alert& shown) {
        seen.push_back(
            shown.messageText() + "|" + shown.informativeText() + "|" + shown.buttonTitles().join(','));
        EXPECT_EQ(shown.alertStyle(), AlertStyle::Critical);
        return AlertSecondButtonReturn;
    });
    Alert alert;
    alert.setAlertStyle(AlertStyle::Critical);
    alert.setMessageText(QStringLiteral("Cannot open"));
    alert.setInformativeText(QStringLiteral("/a.aif"));
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.addButtonWithTitle(QStringLiteral("Retry"));
    EXPECT_EQ(alert.runModal(), AlertSecondButtonReturn);
    // The runner refers to the local vector, so it is removed before the vector goes out of scope.
    Alert::setModalRunner({});
    EXPECT_EQ(seen, std::vector<QString> { QStringLiteral("Cannot open|/a.aif|OK,Retry") });
}
