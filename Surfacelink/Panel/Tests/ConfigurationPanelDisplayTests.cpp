// The configuration panel on a real X display (a private virtual one, no window manager), driven
// by the pointer from outside: a picture dragged onto the first cell reorders the strip, the
// selected picture dragged out of the window goes, and the commit button returns the rest.
// Screenshots of each state are kept in the test's scratch folder for a look by eye. The panel
// runs in a child process (this executable on the display through xcb), since the test main
// runs on the offscreen platform.

#include "QZCSConfiguration.h"
#include "QZImageListView.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreMIDI/MIDILoopback.h>

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <map>

namespace
{

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString centreOf(const QWidget* widget, const QRectF& local)
{
    const QPoint global = widget->mapToGlobal(local.center().toPoint());
    return QStringLiteral("%1 %2").arg(global.x()).arg(global.y());
}

QWidget* panelWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QStringLiteral("QZCSConfigurationPanel") && window->isVisible())
            return window;
    return nullptr;
}

SInt32 idOf(MIDIObjectRef object)
{
    SInt32 id = 0;
    MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
    return id;
}

// The child: three surfaces on loopback ports (or none in mode "empty"); says where the cells and
// buttons are, then where the sheet's cancel button is once the sheet shows; prints the committed
// entries' input names.
TEST(ConfigurationPanelChild, Run)
{
    const QByteArray mode = qgetenv("LW_SURFCONF_MODE");
    if (mode.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    qputenv("QT_QPA_PLATFORM", "xcb");
    lwtest::widgetsApp();
    midiloopback::reset();
    std::string entries;
    for (int i = 0; i < (mode == "empty" ? 0 : 3); ++i) {
        const std::string n = std::to_string(i + 1);
        const MIDIEntityRef entity
            = midiloopback::addEntity(midiloopback::addDevice("Interface " + n), "Port " + n);
        const MIDIEndpointRef in = midiloopback::addSource(entity, "Port " + n);
        const MIDIEndpointRef out = midiloopback::addDestination(entity, "Port " + n);
        auto port = [](MIDIEndpointRef e) {
            return "<dict><key>QZPortNameKey</key><string>x</string><key>QZPortUniqueIDKey</key><integer>"
                + std::to_string(idOf(e)) + "</integer></dict>";
        };
        entries += "<dict><key>QZCSConfigSurfaceTypeKey</key><dict><key>QZCSSurfaceTypeKey</key><string>"
                   "N16QZControlSurface7Devices20MackieControlFactoryE</string><key>QZCSSurfaceNameKey</key>"
                   "<string>Mackie Control</string></dict><key>QZCSConfigInputPortKey</key>"
            + port(in) + "<key>QZCSConfigOutputPortKey</key>" + port(out) + "</dict>";
    }
    midiloopback::addSource(midiloopback::addEntity(midiloopback::addDevice("Spare"), "Spare"), "Spare");
    midiloopback::addDestination(
        midiloopback::addEntity(midiloopback::addDevice("Spare Out"), "Spare"), "Spare");
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
        + entries + "</array></plist>";
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    CFScoped<CFPropertyListRef> current(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));

    bool sheetSaid = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        static bool said = false;
        QWidget* panel = panelWindow();
        if (!panel)
            return;
        if (!said) {
            said = true;
            panel->move(40, 40);
            QTimer::singleShot(300, [panel] {
                auto* strip = panel->findChild<QZImageListView*>(QStringLiteral("listSurfaceImages"));
                for (std::size_t i = 0; strip && i < strip->items().size(); ++i)
                    say(QStringLiteral("CELL%1 ").arg(i)
                        + centreOf(strip, strip->items()[i].backgroundBounds()));
                for (const char* name : { "btnCommitConfiguration", "btnDiscardConfiguration" })
                    if (auto* button = panel->findChild<QAbstractButton*>(QString::fromLatin1(name)))
                        say(QString::fromLatin1(name) + QLatin1Char(' ') + centreOf(button, button->rect()));
                say(QStringLiteral("READY"));
            });
        }
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("panelSurfaceEditor") && window->isVisible()
                && !sheetSaid)
                if (auto* cancel
                    = window->findChild<QAbstractButton*>(QStringLiteral("btnDiscardSurfaceEdit"))) {
                    sheetSaid = true;
                    QTimer::singleShot(
                        300, [cancel] { say(QStringLiteral("SHEET ") + centreOf(cancel, cancel->rect())); });
                }
    });
    watch.start(50);
    CFScoped<CFArrayRef> result(QZControlSurfaceRunConfigurationPanel(current.get()));
    if (!result) {
        say(QStringLiteral("RESULT cancelled"));
        return;
    }
    QStringList names;
    for (CFIndex i = 0; i < CFArrayGetCount(result.get()); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(result.get(), i));
        char buffer[128] = {};
        CFStringGetCString(
            QZControlSurface::StringValue(
                QZControlSurface::DictionaryValue(entry, QZCSConfigInputPortKey), QZPortNameKey),
            buffer, sizeof buffer, kCFStringEncodingUTF8);
        names << QString::fromUtf8(buffer);
    }
    say(QStringLiteral("RESULT [") + names.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

class PanelOnDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("LW_SURFCONF_MODE"))
            LW_DESIGN_SKIP() << "inside its own child process";
        lwtest::widgetsApp();
        if (const QString why = m_display.start(QStringLiteral("900x600x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    void startChild(const char* mode)
    {
        m_display.startTestsInChild(m_child, m_scratch.path(), QStringLiteral("ConfigurationPanelChild.Run"),
            { { QStringLiteral("LW_SURFCONF_MODE"), QString::fromLatin1(mode) } });
        for (QString line; (line = lwtest::nextLineOf(m_child)) != QStringLiteral("READY");) {
            ASSERT_FALSE(line.isNull())
                << "the child never got ready: " << m_child.readAllStandardError().toStdString();
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            m_at[line.left(space)] = line.mid(space + 1).split(QLatin1Char(' '));
        }
    }
    // The child's line starting with tag, its words after the tag.
    QString waitFor(const QString& tag)
    {
        for (QString line; !(line = lwtest::nextLineOf(m_child)).isNull();)
            if (line.startsWith(tag + QLatin1Char(' ')))
                return line.mid(tag.size() + 1);
        return {};
    }
    void pointer(const QStringList& arguments) { m_display.xdotool(arguments); }
    void moveTo(const QStringList& at) { pointer({ QStringLiteral("mousemove"), at.value(0), at.value(1) }); }
    void click(const QString& what)
    {
        moveTo(m_at[what]), pointer({ QStringLiteral("click"), QStringLiteral("1") });
    }
    // Presses on from, moves in small steps to (x, y), and leaves the button down.
    void dragTo(const QStringList& from, int x, int y)
    {
        moveTo(from);
        pointer({ QStringLiteral("mousedown"), QStringLiteral("1") });
        const int x0 = from.value(0).toInt(), y0 = from.value(1).toInt();
        for (int step = 1; step <= 12; ++step) {
            pointer({ QStringLiteral("mousemove"), QString::number(x0 + (x - x0) * step / 12),
                QString::number(y0 + (y - y0) * step / 12) });
            QThread::msleep(40);
        }
    }
    void release() { pointer({ QStringLiteral("mouseup"), QStringLiteral("1") }), QThread::msleep(200); }
    void screenshot(const char* name)
    {
        QThread::msleep(300);
        m_display.screenshot(std::filesystem::path(qgetenv("LW_TEST_SCRATCH").toStdString()) / name);
    }
    void endChild()
    {
        EXPECT_TRUE(m_child.waitForFinished(30000));
        EXPECT_EQ(0, m_child.exitCode()) << m_child.readAllStandardError().toStdString();
    }

    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
    QProcess m_child;
    std::map<QString, QStringList> m_at;
};

TEST_F(PanelOnDisplay, AnEmptyPanelCommitsNoSurface)
{
    startChild("empty");
    screenshot("surface-panel-empty.png");
    click(QStringLiteral("btnCommitConfiguration"));
    EXPECT_EQ(waitFor(QStringLiteral("RESULT")), QStringLiteral("[]"));
    endChild();
}

TEST_F(PanelOnDisplay, DragsReorderAndRemoveAndTheCommitKeepsTheRest)
{
    startChild("surfaces");
    ASSERT_EQ(m_at.count(QStringLiteral("CELL2")), 1u);
    click(QStringLiteral("CELL1"));
    screenshot("surface-panel-selected.png");

    // The drop marker, seen beside the dragged picture: the third picked up near its right end and
    // held over the right half of the first cell (the target is the second); dropped back on its
    // own cell, it stays.
    const QStringList first = m_at[QStringLiteral("CELL0")];
    const QStringList third = m_at[QStringLiteral("CELL2")];
    const QStringList thirdRightEnd { QString::number(third.value(0).toInt() + 60), third.value(1) };
    dragTo(thirdRightEnd, first.value(0).toInt() + 40, first.value(1).toInt());
    screenshot("surface-panel-drop-marker.png");
    moveTo(thirdRightEnd);
    QThread::msleep(100);
    release();

    // The second picture onto the left half of the first cell: it becomes the first.
    dragTo(m_at[QStringLiteral("CELL1")], first.value(0).toInt() - 40, first.value(1).toInt());
    release();

    // The selected picture, now first, out of the panel's window.
    dragTo(first, 800, 560);
    release();
    QThread::msleep(800); // the puff
    pointer({ QStringLiteral("mousemove"), first.value(0), first.value(1) });
    pointer(
        { QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1") });
    const QString sheetCancel = waitFor(QStringLiteral("SHEET"));
    ASSERT_FALSE(sheetCancel.isEmpty());
    screenshot("surface-panel-edit-sheet.png");
    m_at[QStringLiteral("SHEET")] = sheetCancel.split(QLatin1Char(' '));
    click(QStringLiteral("SHEET"));
    click(QStringLiteral("btnCommitConfiguration"));
    EXPECT_EQ(
        waitFor(QStringLiteral("RESULT")), QStringLiteral("[Interface 1 - Port 1, Interface 3 - Port 3]"));
    endChild();
}

// A program that links only the shared library (not this panel's static code) opens the panel
// through the library's entry point: the window maps with its class choice and its two buttons
// whole, and cancelling answers no configuration.
TEST(ConfigurationPanelLibrary, AProgramLinkingOnlyTheLibraryOpensThePanel)
{
    lwtest::VirtualDisplay display;
    const QString why = display.start(QStringLiteral("1024x768x24"));
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    QProcess host;
    host.setProcessEnvironment(display.clientEnvironment(scratch.path()));
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(LW_SURFACELINK_PANEL_HOST), {});
    ASSERT_TRUE(host.waitForFinished(180000));
    const QString output = QString::fromLocal8Bit(host.readAll());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(host.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("mapped "))) << output.toStdString();
    for (const char* part : { "popupDeviceClass", "btnCommitConfiguration", "btnDiscardConfiguration" })
        EXPECT_TRUE(output.contains(QStringLiteral("part %1 whole\n").arg(QLatin1String(part))))
            << part << "\n"
            << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral(" cut\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("result none\n"))) << output.toStdString();
}

} // namespace
