// The sensitivity slider dragged with the mouse on a virtual X display: the tagging window with
// one loop in a child program, the mouse moved by an outside input tool, and the tag set, the
// file parser and the undo list read back from the program's output. Skipped where the display
// server, the input tool, the screenshot tool or sox is missing.

#include "TaggerTestSupport.h"

#include "KQMainBundle.h"

#include <VirtualDisplay.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace
{

using namespace taggertest;

class TagEditingEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString why = x.start(QStringLiteral("1280x800x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const std::string path = (scratch / "Loop.aif").string();
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 2 square 2 2>&1");
        LoopDescription d;
        d.beats = 4;
        d.percent = 50;
        d.division = 16;
        describeLoop(path, kAudioFileAIFFType, integerFormat(44100, 1, 16, true), d);

        show.setProcessEnvironment(x.clientEnvironment(scratch.path()));
        show.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        show.start(QStringLiteral(LW_TAG_EDITING_SHOW), { QString::fromStdString(path) });
        ASSERT_TRUE(show.waitForStarted(5000));
        for (QString line = nextLine(); line != QStringLiteral("ready"); line = nextLine()) {
            ASSERT_FALSE(line.isNull()) << "the window did not come up";
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(0) == QStringLiteral("slider")) {
                x50 = words.value(1).toInt();
                x70 = words.value(2).toInt();
                y = words.value(3).toInt();
            }
        }
    }

    void TearDown() override
    {
        if (show.state() == QProcess::NotRunning)
            return;
        show.write("q\n");
        if (!show.waitForFinished(5000)) {
            show.kill();
            show.waitForFinished(5000);
        }
    }

    QString nextLine() { return lwtest::nextLineOf(show); }

    // "percent <tag set> <parser> <slider>" and "undo <can undo> <name>".
    QStringList state()
    {
        show.write("p\n");
        return { nextLine(), nextLine() };
    }

    QString xdotool(const QStringList& arguments) { return x.xdotool(arguments); }

    lwtest::ScratchDir scratch;
    lwtest::VirtualDisplay x;
    QProcess show;
    int x50 = 0;
    int x70 = 0;
    int y = 0;
};

TEST_F(TagEditingEndToEnd, DraggingTheSensitivitySliderIsOneUndoStep)
{
    ASSERT_GT(x70, x50);
    ASSERT_EQ(state().value(0), QStringLiteral("percent 50 50 50"));

    // Down on the handle, through every pixel to 70, up.
    xdotool({ "mousemove", QString::number(x50), QString::number(y), "sleep", "0.2", "mousedown", "1" });
    QStringList moves;
    for (int at = x50 + 1; at <= x70; ++at)
        moves << "mousemove" << QString::number(at) << QString::number(y) << "sleep"
              << "0.02";
    xdotool(moves);
    xdotool({ "sleep", "0.2", "mouseup", "1" });
    QThread::msleep(500);

    const QStringList dragged = state();
    EXPECT_EQ(dragged.value(0), QStringLiteral("percent 70 70 70")) << "tag set, parser and slider";
    EXPECT_EQ(
        dragged.value(1), QStringLiteral("undo 1 ") + KQLocalizedString("KQ_CHANGE_TRANSIENT_DETECTION"));

    show.write("u\n");
    const QStringList undone = state();
    EXPECT_EQ(undone.value(0), QStringLiteral("percent 50 50 50"));
    EXPECT_EQ(undone.value(1), QStringLiteral("undo 0")) << "the drag was one step";
}

} // namespace
