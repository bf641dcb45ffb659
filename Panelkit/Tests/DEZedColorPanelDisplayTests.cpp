// The professional colour panel on a real X display (a private virtual one, no window manager):
// a colour kept in the swatch is chosen with a click from an outside input tool, the screenshot
// shows it in the well and the picker toolbar's selection highlight over its window colour, and
// the swatch's saved colour list is read by an outside property-list tool. The screenshot is kept
// in the folder LW_COLOUR_SCREENSHOTS names (else the test's scratch folder) for a look by eye.
// The panel runs in a child process (this executable on the display through xcb), since the test
// main runs on the offscreen platform.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/ColorList.h>
#include <AppKit/ColorPickerPanel.h>
#include <AppKit/Toolbar.h>

#include "TestScratch.h"
#include "ToolOutput.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString rectLine(const char* what, const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(QLatin1String(what))
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// The colours kept in the first swatch cells.
const QColor kept[] = { QColor(200, 30, 40), QColor(30, 160, 60), QColor(40, 60, 210), QColor(250, 190, 20),
    QColor(120, 40, 150) };

// The child: the program's shared colour panel with the module loaded, until standard input closes.
TEST(ColourPanelWindowChild, Run)
{
    if (qEnvironmentVariableIsEmpty("LW_COLOUR_CHILD"))
        LW_DESIGN_SKIP() << "started by the display test";
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication& app = lwtest::widgetsApp();
    ASSERT_TRUE(DEZedLoadPanelkit().loaded);
    auto* panel = dynamic_cast<AppKit::ColorPickerPanel*>(&AppKit::ColorPanel::sharedColorPanel());
    ASSERT_NE(nullptr, panel);
    for (int i = 0; i < 5; ++i) {
        QString error;
        ASSERT_TRUE(panel->setSwatchColor(i, kept[i], &error)) << error.toStdString();
    }
    panel->setAction([](const QColor& color) {
        QTimer::singleShot(500, [color] { say(QStringLiteral("CHOSEN ") + color.name()); });
    });
    panel->window()->move(20, 20);
    panel->orderFront();
    QTimer::singleShot(900, [panel] {
        // The selected picker's viewer, under the strip where its highlight shows.
        AppKit::ToolbarView* view = panel->toolbar()->_toolbarView();
        AppKit::ToolbarItemViewer* selected = nullptr;
        for (AppKit::ToolbarItemViewer* viewer : view->_itemViewers())
            if (viewer->item()->itemIdentifier() == panel->toolbar()->selectedItemIdentifier())
                selected = viewer;
        QTimer::singleShot(600, [panel, view, selected] {
            const auto global
                = [](const QWidget* w, const QRect& r) { return r.translated(w->mapToGlobal(QPoint(0, 0))); };
            say(rectLine("SWATCH", global(panel->swatch(), panel->swatch()->rect())));
            say(rectLine("WELL", global(panel->well(), panel->well()->rect())));
            if (selected) {
                // The strip above the viewer, from the view's top edge down to the viewer.
                const QRect v = selected->geometry();
                say(rectLine("HIGHLIGHT", global(view, QRect(v.x(), 0, v.width(), v.y()))));
            }
            say(QStringLiteral("READY"));
        });
    });
    // "crayon" on standard input shows the crayon picker; its end quits.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input, panel] {
        char line[64] = {};
        const ssize_t got = ::read(0, line, sizeof line - 1);
        if (got <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        if (QByteArray(line).trimmed() != "crayon")
            return;
        panel->selectPicker(AppKit::ColorPickerCrayonClassName);
        QTimer::singleShot(700, [panel] {
            // The picker's view on show: the crayon box is its content.
            QWidget* content = nullptr;
            for (QWidget* candidate : panel->window()->findChildren<QWidget*>(QStringLiteral("content")))
                if (candidate->isVisible() && candidate->findChild<QWidget*>(QStringLiteral("crayonBox")))
                    content = candidate;
            if (content)
                say(rectLine("CRAYON", QRect(content->mapToGlobal(QPoint(0, 0)), content->size())));
            else
                say(QStringLiteral("CRAYON none"));
        });
    });
    QTimer::singleShot(60000, &app, [&app] { app.quit(); });
    app.exec();
}

QRect rectFrom(const QStringList& lines, const QString& what)
{
    const QStringList parts
        = lines.filter(QRegularExpression(QLatin1Char('^') + what + QLatin1Char(' '))).value(0).split(' ');
    return parts.size() == 5 ? QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt())
                             : QRect();
}

int channelDistance(const QColor& a, const QColor& b)
{
    return std::max(
        { std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

TEST(ColourPanelWindow, AClickedSwatchColourReachesTheWellAndTheSavedList)
{
    if (!qEnvironmentVariableIsEmpty("LW_COLOUR_CHILD"))
        LW_DESIGN_SKIP() << "inside its own child process";
    lwtest::widgetsApp();
    lwtest::VirtualDisplay display;
    if (const QString why = display.start(QStringLiteral("800x600x24")); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (lwtest::VirtualDisplay::missingTools({ "plistutil" }).size())
        GTEST_SKIP() << "needs plistutil";
    const lwtest::ScratchDir scratch;
    const QString keptFolder = qEnvironmentVariable("LW_COLOUR_SCREENSHOTS");
    const std::filesystem::path folder
        = keptFolder.isEmpty() ? scratch.path() : std::filesystem::path(keptFolder.toStdString());

    QProcess child;
    display.startTestsInChild(child, scratch.path(), QStringLiteral("ColourPanelWindowChild.Run"),
        { { QStringLiteral("LW_COLOUR_CHILD"), QStringLiteral("1") } });
    QStringList lines;
    for (QString line = lwtest::nextLineOf(child); !line.isNull(); line = lwtest::nextLineOf(child)) {
        lines << line;
        if (line == QLatin1String("READY"))
            break;
    }
    ASSERT_TRUE(lines.contains(QStringLiteral("READY")))
        << lines.join('\n').toStdString() << child.readAllStandardError().toStdString();
    const QRect swatch = rectFrom(lines, QStringLiteral("SWATCH"));
    const QRect well = rectFrom(lines, QStringLiteral("WELL"));
    const QRect highlight = rectFrom(lines, QStringLiteral("HIGHLIGHT"));
    ASSERT_TRUE(swatch.isValid() && well.isValid() && highlight.isValid()) << lines.join('\n').toStdString();

    // Cell 3: column 0, the fourth row from the top; its colour square's middle.
    const QPoint cell = swatch.topLeft() + QPoint(8, 13 * 3 + 8);
    display.xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(cell.x()),
        QString::number(cell.y()), QStringLiteral("click"), QStringLiteral("1") });
    const QString chosen = lwtest::nextLineOf(child);
    EXPECT_EQ(QStringLiteral("CHOSEN ") + kept[3].name(), chosen);

    const QImage shot = display.screenshot(folder / "colour-panel.png");
    const QColor inWell = shot.pixelColor(well.center());
    EXPECT_LE(channelDistance(kept[3], inWell), 1) << inWell.name().toStdString();
    EXPECT_LE(channelDistance(kept[3], shot.pixelColor(cell)), 1) << "the swatch cell shows its colour";

    // The highlight over the window colour: 1-point lines of black at 0.25, between them 0.1.
    const int y = highlight.y() + highlight.height() / 2;
    const QColor outside = shot.pixelColor(highlight.x() - 2, y);
    const auto darkened = [&](double alpha) {
        return QColor(int(outside.red() * (1 - alpha) + 0.5), int(outside.green() * (1 - alpha) + 0.5),
            int(outside.blue() * (1 - alpha) + 0.5));
    };
    for (const int x : { highlight.x(), highlight.right() })
        EXPECT_LE(channelDistance(darkened(0.25), shot.pixelColor(x, y)), 2) << "line at " << x;
    EXPECT_LE(channelDistance(darkened(0.1), shot.pixelColor(highlight.x() + 1, y)), 2);
    EXPECT_LE(channelDistance(darkened(0.1), shot.pixelColor(highlight.right() - 1, y)), 2);
    EXPECT_LE(channelDistance(outside, shot.pixelColor(highlight.right() + 2, y)), 2);

    // The crayon box: its edge lines at the foot and right side, the inner fill where the crayons
    // leave it uncovered.
    child.write("crayon\n");
    const QRect crayon = rectFrom({ lwtest::nextLineOf(child) }, QStringLiteral("CRAYON"));
    ASSERT_TRUE(crayon.isValid());
    const QImage box = display.screenshot(folder / "colour-panel-crayon.png").copy(crayon);
    const int w = box.width(), h = box.height();
    EXPECT_LE(channelDistance(QColor(247, 247, 247), box.pixelColor(3, 3)), 1);
    EXPECT_EQ(247, box.pixelColor(w - 4, 3).red());
    // Unflipped (2, 2, W - 3, 1) is the third row from the foot; the side lines run up the right.
    EXPECT_EQ(DEZedColor::listBorderBottomInnerColor(), box.pixelColor(w / 2, h - 3));
    EXPECT_EQ(DEZedColor::listBorderSideInnerColor(), box.pixelColor(w - 2, h / 2));
    EXPECT_EQ(DEZedColor::listBorderSideOuterColor(), box.pixelColor(w - 1, h / 2));

    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(0, child.exitCode()) << child.readAll().toStdString()
                                   << child.readAllStandardError().toStdString();

    // The swatch's list, as the panel saved it, read by the outside tool and by the list itself.
    const QString path = AppKit::ColorList::pathForName(AppKit::ColorPickerPanel::SwatchColorListName);
    const std::string xml = lwtest::commandOutput("plistutil -i '" + path.toStdString() + "' -f xml -o -");
    EXPECT_NE(std::string::npos, xml.find("<string>Swatch</string>")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<string>3</string>")) << xml;
    const auto list = AppKit::ColorList::colorListNamed(AppKit::ColorPickerPanel::SwatchColorListName);
    ASSERT_TRUE(list);
    EXPECT_EQ(kept[3].rgba(), list->colorWithKey(QStringLiteral("3")).rgba());
}

} // namespace
