// The effect editor end to end on a virtual display: the stereo fixture plug-in, scanned and
// validated by the chooser's cache with the real validation program, is dragged with the pointer
// from the chooser into the outline and is added to the track; dragging its parameter's slider
// changes the model's parameter and the plug-in's value alike. The window's picture is kept in the
// scratch folder for a look by eye. Skipped where the display server or the input tool is missing.

#include <LV2FixtureBundle.h>
#include <TestScratch.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QThread>

#include <fstream>

namespace
{

TEST(EffectEditorEndToEnd, AStereoPlugInDraggedFromTheChooserIsAddedToTheTrackAndDriven)
{
    lwtest::VirtualDisplay x;
    if (const QString why = x.start(QStringLiteral("800x600x24")); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The stereo fixture alone on the plug-in path: none of the installed ones.
    lwtest::ScratchDir scratch, plugIns, cacheHome;
    {
        std::ofstream manifest;
        std::ofstream description;
        lv2fixture::startBundle(plugIns / "stereo.lv2", manifest, description);
        lv2fixture::listPlugIn(manifest, "stereo", "fixtures.ttl");
        lv2fixture::describePlugIn(description, "stereo");
        description << lv2fixture::kStereoPorts << " .\n";
    }

    QProcessEnvironment environment = x.clientEnvironment(scratch.path());
    environment.insert(QStringLiteral("LV2_PATH"), QString::fromStdString(plugIns.path().string()));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(cacheHome.path().string()));
    environment.remove(QStringLiteral("LOOPWRIGHT_UNITBRIDGE_VALIDATOR"));
    QProcess show;
    show.setProcessEnvironment(environment);
    const QString picture = QString::fromStdString((scratch / "editor.png").string());
    show.start(QStringLiteral(LW_EDITOR_SHOW), { picture });
    ASSERT_TRUE(show.waitForStarted(5000));
    ASSERT_TRUE(show.waitForReadyRead(60000)) << show.readAllStandardError().toStdString();
    const QList<QByteArray> ready = show.readLine().trimmed().split(' ');
    ASSERT_EQ(5, ready.size()) << ready.join(' ').toStdString(); // "ready none": the chooser lists nothing
    ASSERT_EQ("ready", ready[0]);

    // In steps, so that the drag starts and the target sees it arrive.
    const auto dragWithPointer = [&](int fromX, int fromY, int toX, int toY) {
        QStringList drag { QStringLiteral("mousemove"), QString::number(fromX), QString::number(fromY),
            QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1"),
            QStringLiteral("sleep"), QStringLiteral("0.2") };
        for (int step = 1; step <= 10; ++step)
            drag << QStringLiteral("mousemove") << QString::number(fromX + (toX - fromX) * step / 10)
                 << QString::number(fromY + (toY - fromY) * step / 10) << QStringLiteral("sleep")
                 << QStringLiteral("0.1");
        drag << QStringLiteral("mouseup") << QStringLiteral("1") << QStringLiteral("sleep")
             << QStringLiteral("0.5");
        int exitCode = -1;
        x.xdotool(drag, &exitCode);
        return exitCode;
    };
    ASSERT_EQ(0, dragWithPointer(ready[1].toInt(), ready[2].toInt(), ready[3].toInt(), ready[4].toInt()));

    show.write("s\n");
    ASSERT_TRUE(show.waitForReadyRead(30000)) << show.readAllStandardError().toStdString();
    const QList<QByteArray> slider = show.readLine().trimmed().split(' ');
    ASSERT_EQ(5, slider.size()) << slider.join(' ').toStdString(); // "slider none": nothing was added
    ASSERT_EQ("slider", slider[0]);
    // From the knob (the default 1 of 0 to 2) to three quarters along: 1.5.
    ASSERT_EQ(0, dragWithPointer(slider[1].toInt(), slider[2].toInt(), slider[3].toInt(), slider[4].toInt()));

    show.write("q\n");
    ASSERT_TRUE(show.waitForFinished(30000));
    EXPECT_EQ(0, show.exitCode()) << show.readAllStandardError().toStdString();
    const QStringList out
        = QString::fromUtf8(show.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(2, out.size()) << out.join(QLatin1Char('|')).toStdString()
                             << show.readAllStandardError().toStdString();
    EXPECT_EQ(QStringLiteral("effects Fixture stereo"), out[0]);
    const QStringList parameter = out[1].split(QLatin1Char(' '));
    ASSERT_EQ(3, parameter.size()) << out[1].toStdString();
    const double inModel = parameter[1].toDouble(), inUnit = parameter[2].toDouble();
    EXPECT_NEAR(1.5, inModel, 0.05);
    EXPECT_DOUBLE_EQ(inModel, inUnit);
    EXPECT_FALSE(QImage(picture).isNull());
}

} // namespace
