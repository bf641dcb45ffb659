// The effect editor end to end on a virtual display: a stereo unit that the chooser lists is
// dragged with the pointer into the outline and is added to the track. The window's picture is
// kept in the scratch folder for a look by eye. Skipped where the display server or the input
// tool is missing.

#include <TestScratch.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>

namespace
{

TEST(EffectEditorEndToEnd, AUnitDraggedFromTheChooserIsAddedToTheTrack)
{
    lwtest::VirtualDisplay x;
    if (const QString why = x.start(QStringLiteral("800x600x24")); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // No installed plug-ins: only the unit the show program registers.
    lwtest::ScratchDir scratch, plugIns, cacheHome;
    const auto validator = scratch / "validate";
    std::ofstream(validator) << "#!/bin/sh\nif [ \"$1\" = -vers ]; then echo 1.2.0; fi\nexit 0\n";
    std::filesystem::permissions(validator, std::filesystem::perms::owner_all);

    QProcessEnvironment environment = x.clientEnvironment(scratch.path());
    environment.insert(QStringLiteral("LV2_PATH"), QString::fromStdString(plugIns.path().string()));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(cacheHome.path().string()));
    environment.insert(QStringLiteral("LW_UNITBRIDGE_VALIDATOR"), QString::fromStdString(validator.string()));
    QProcess show;
    show.setProcessEnvironment(environment);
    const QString picture = QString::fromStdString((scratch / "editor.png").string());
    show.start(QStringLiteral(LW_EDITOR_SHOW), { picture });
    ASSERT_TRUE(show.waitForStarted(5000));
    ASSERT_TRUE(show.waitForReadyRead(60000)) << show.readAllStandardError().toStdString();
    const QList<QByteArray> ready = show.readLine().trimmed().split(' ');
    ASSERT_EQ(5, ready.size());
    ASSERT_EQ("ready", ready[0]);

    QStringList drag { QStringLiteral("mousemove"), ready[1], ready[2], QStringLiteral("sleep"), QStringLiteral("0.2"),
        QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.2") };
    // In steps, so that the drag starts and the outline sees it arrive.
    const int fromX = ready[1].toInt(), fromY = ready[2].toInt(), toX = ready[3].toInt(), toY = ready[4].toInt();
    for (int step = 1; step <= 10; ++step)
        drag << QStringLiteral("mousemove") << QString::number(fromX + (toX - fromX) * step / 10)
             << QString::number(fromY + (toY - fromY) * step / 10) << QStringLiteral("sleep") << QStringLiteral("0.1");
    drag << QStringLiteral("mouseup") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.5");
    int exitCode = -1;
    x.xdotool(drag, &exitCode);
    ASSERT_EQ(0, exitCode);

    show.write("q\n");
    ASSERT_TRUE(show.waitForFinished(30000));
    const QString out = QString::fromUtf8(show.readAllStandardOutput()).trimmed();
    EXPECT_EQ(QStringLiteral("effects Stereo Gain"), out) << show.readAllStandardError().toStdString();
    EXPECT_FALSE(QImage(picture).isNull());
}

} // namespace
