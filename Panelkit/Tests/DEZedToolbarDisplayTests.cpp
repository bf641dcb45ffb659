// The professional toolbar on a real X display (a private virtual one, no window manager): a
// toolbar window in each look (professional, classic with the panels disabled, congruent) and the
// customization sheet, each captured with an outside tool. The screenshots are kept in the
// folder LW_TOOLBAR_SCREENSHOTS names (else the test's scratch folder) for a look by eye.
// The windows run in a child process (this executable on the display through xcb), since the
// test main runs on the offscreen platform.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedToolbar.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/PanelFactory.h>
#include <AppKit/Toolbar.h>

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace
{

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    // Standard output is a pipe here and so is buffered in blocks. Without the flush a line would
    // stay in the child while the parent waits for it.
    std::fflush(stdout);
}

class Delegate : public AppKit::ToolbarDelegate
{
public:
    QStringList allowed { QStringLiteral("Play"), QStringLiteral("Stop"), QStringLiteral("Record"),
        QStringLiteral("Loop"), QStringLiteral("Tempo"), AppKit::ToolbarSeparatorItemIdentifier,
        AppKit::ToolbarSpaceItemIdentifier, AppKit::ToolbarFlexibleSpaceItemIdentifier };
    QStringList defaults { QStringLiteral("Play"), QStringLiteral("Stop"), QStringLiteral("Record"),
        AppKit::ToolbarSeparatorItemIdentifier, QStringLiteral("Loop"),
        AppKit::ToolbarFlexibleSpaceItemIdentifier, QStringLiteral("Tempo") };

    QStringList toolbarAllowedItemIdentifiers(AppKit::Toolbar&) override { return allowed; }
    QStringList toolbarDefaultItemIdentifiers(AppKit::Toolbar&) override { return defaults; }
    std::shared_ptr<AppKit::ToolbarItem> toolbarItemForItemIdentifier(
        AppKit::Toolbar&, const QString& identifier, bool) override
    {
        // No item is made for identifiers with this prefix, such as the separator's.
        if (identifier.startsWith(QLatin1String("NSToolbar")))
            return nullptr;
        auto item = std::make_shared<DEZedToolbarItem>(identifier);
        item->setLabel(identifier);
        QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before the disc is drawn.
        image.fill(Qt::transparent);
        // Declared after the image, the painter is destroyed before it on return.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The position in the allowed list picks the hue: Play is 0, Stop 60, Record 120, Loop 180
        // and Tempo 240. Reordering the list changes the colours in the screenshots.
        painter.setBrush(QColor::fromHsv(int(allowed.indexOf(identifier)) * 60 % 360, 170, 230));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(2, 2, 18, 18));
        item->setImage(image);
        // Record is the one disabled item, so each toolbar also has a dimmed state to look at.
        item->setEnabled(identifier != QLatin1String("Record"));
        return item;
    }
};

// The child: shows what LW_TOOLBAR_MODE asks for and runs until its standard input closes.
TEST(ToolbarWindowChild, Run)
{
    const QByteArray mode = qgetenv("LW_TOOLBAR_MODE");
    if (mode.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    // Qt reads this variable when the application object is built, so it has to be set before
    // widgetsApp().
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication& app = lwtest::widgetsApp();
    // Gives 0 when the variable is unset or not a number.
    const int look = qEnvironmentVariableIntValue("LW_TOOLBAR_LOOK");
    Tessakit::changeToLook(DEZedLook(look));
    Tessakit::setShouldDisableProSystemPanels(mode == "classic");
    ASSERT_TRUE(DEZedLoadPanelkit().loaded);

    // The toolbar gets a plain pointer to the delegate. Declared first, the delegate is destroyed
    // after the toolbar and the window.
    Delegate delegate;
    DEZedWindow window;
    window.setWindowTitle(QStringLiteral("toolbar-") + QString::fromLatin1(mode));
    window.setStyleMask(DEZedUnifiedTitleAndToolbarWindowMask);
    QPalette palette = window.palette();
    // The colour is asked for after changeToLook, so it is that of the look under test.
    palette.setColor(QPalette::Window, DEZedColor::windowBackgroundColor());
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto toolbar = std::make_shared<DEZedToolbar>(QStringLiteral("Display"));
    toolbar->setDelegate(&delegate);
    toolbar->_setToolbarViewWindow(&window);
    AppKit::ToolbarView* view = toolbar->_makeToolbarView(&window);
    window.setGeometry(20, 20, 640, 140);
    view->resize(640, 60);
    // The width is set first and the height fitted to it. The parent gets this fitted height, not
    // the 60 above.
    view->_sizeVerticalyToFit();
    window.show();

    std::unique_ptr<AppKit::ToolbarConfigPanel> sheet;
    if (mode == "sheet") {
        sheet = AppKit::PanelFactory::makeToolbarConfigPanel();
        ASSERT_TRUE(sheet->initForToolbar(toolbar, -1));
        sheet->setWindowTitle(QStringLiteral("toolbar-sheet-panel"));
        // Puts the sheet below the toolbar window, which ends at y 160 (20 + 140), so neither
        // covers the other in the shot.
        sheet->move(20, 200);
        sheet->show();
    }
    // The delay gives the event loop time to map and paint the windows before the parent is told
    // to take its shot.
    QTimer::singleShot(700, [view] {
        const QPoint origin = view->mapToGlobal(QPoint(0, 0));
        say(QStringLiteral("TOOLBAR %1 %2 %3 %4")
                .arg(origin.x())
                .arg(origin.y())
                .arg(view->width())
                .arg(view->height()));
        // Has to come after the TOOLBAR line, because the parent stops reading at READY.
        say(QStringLiteral("READY"));
    });
    // When the parent closes its end of the pipe, standard input reports end of file as readable,
    // and that ends the loop.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    // Ends the child after a minute even if its input stays open.
    QTimer::singleShot(60000, &app, [&app] { app.quit(); });
    app.exec();
}

TEST(ToolbarWindows, EachLookAndTheSheetOnADisplay)
{
    if (!qEnvironmentVariableIsEmpty("LW_TOOLBAR_MODE"))
        LW_DESIGN_SKIP() << "inside its own child process";
    lwtest::widgetsApp();
    lwtest::VirtualDisplay display;
    // A non-empty answer is the reason the display did not start, and the test is then skipped,
    // not failed.
    if (const QString why = display.start(QStringLiteral("1024x768x24")); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const QString kept = qEnvironmentVariable("LW_TOOLBAR_SCREENSHOTS");
    const std::filesystem::path folder
        = kept.isEmpty() ? scratch.path() : std::filesystem::path(kept.toStdString());
    // The looks are strings because they travel through the environment. The sheet is captured in
    // the same look as the professional toolbar.
    const struct {
        const char* mode;
        const char* look;
    } cases[] = { { "professional", "0" }, { "classic", "1" }, { "congruent", "2" }, { "sheet", "0" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QProcess child;
        display.startTestsInChild(child, scratch.path(), QStringLiteral("ToolbarWindowChild.Run"),
            { { QStringLiteral("LW_TOOLBAR_MODE"), QString::fromLatin1(c.mode) },
                { QStringLiteral("LW_TOOLBAR_LOOK"), QString::fromLatin1(c.look) } });
        QStringList lines;
        // A null line also ends the loop. READY is then absent and the assertion below prints the
        // child's errors.
        for (QString line = lwtest::nextLineOf(child); !line.isNull(); line = lwtest::nextLineOf(child)) {
            lines << line;
            if (line == QLatin1String("READY"))
                break;
        }
        ASSERT_TRUE(lines.contains(QStringLiteral("READY"))) << child.readAllStandardError().toStdString();
        // The child is still running here: it keeps its windows up until its input is closed
        // further down.
        const QImage shot = display.screenshot(folder / (std::string("toolbar-") + c.mode + ".png"));
        // The toolbar shows in the look's window colour, not the bare screen.
        const QString where = lines.filter(QStringLiteral("TOOLBAR ")).value(0).mid(8);
        // "TOOLBAR 20 20 640 60" loses its first 8 characters and splits into four numbers. With
        // no such line the split gives one empty string, which the size check catches.
        const QStringList xywh = where.split(' ');
        ASSERT_EQ(xywh.size(), 4) << lines.join('\n').toStdString();
        // Two pixels in from the left edge at half height: for 20 20 640 60 that is the pixel (22,
        // 50).
        const QColor middle = shot.pixelColor(xywh[0].toInt() + 2, xywh[1].toInt() + xywh[3].toInt() / 2);
        EXPECT_EQ(middle, DEZedColor::windowBackgroundColor()) << middle.name().toStdString();
        child.closeWriteChannel();
        // The wait is shorter than the child's own limit of a minute, so a child that ignores its
        // closed input fails here.
        EXPECT_TRUE(child.waitForFinished(30000));
        // The child's exit code is its test result, so a failed assertion over there fails this
        // case too.
        EXPECT_EQ(0, child.exitCode())
            << child.readAll().toStdString() << child.readAllStandardError().toStdString();
    }
}

} // namespace
