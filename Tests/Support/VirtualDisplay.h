#pragma once
// A virtual X display for end-to-end tests that start a program and drive it from outside: the
// server on a free display, the environment its clients run in, the input tool and screenshots.
// Header-only: only the tests that start programs under X link Qt's GUI module for it. The server
// itself is VirtualServer, which tests without Qt use alone.

#include "VirtualServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace lwtest
{

class VirtualDisplay
{
public:
    // The tools of the list that are not on the path; tools/install-deps installs them.
    static QStringList missingTools(
        std::initializer_list<const char*> tools = { "Xvfb", "xdotool", "import", "sox" })
    {
        QStringList missing;
        for (const char* tool : tools)
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing << QLatin1String(tool);
        return missing;
    }

    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay()
    {
        if (!m_shortRuntime.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_shortRuntime, ec);
        }
    }

    // Starts the server with one screen ("800x300x24") and any further server arguments (more
    // screens, extensions); answers why it did not start (a tool missing, the server failing), or
    // empty.
    QString start(const QString& screen, const QStringList& moreArguments = {})
    {
        if (const QStringList missing = missingTools(); !missing.isEmpty())
            return QStringLiteral("needs ") + missing.join(QStringLiteral(", "))
                + QStringLiteral(" (tools/install-deps installs them)");
        std::vector<std::string> more;
        for (const QString& argument : moreArguments)
            more.push_back(argument.toStdString());
        if (const std::string why = m_server.start(screen.toStdString(), more); !why.empty())
            return QString::fromStdString(why);
        m_display = QString::fromStdString(m_server.display());
        return {};
    }

    const QString& display() const { return m_display; }
    // Ends the server: its clients lose their connection.
    void stop()
    {
        m_server.stop();
        m_display.clear();
    }

    // What a program under test runs with: this display through xcb, none of a desktop's
    // settings, a private runtime folder (Qt makes one in /tmp otherwise; scratch's when no short
    // one can be made), and address checks the X keyboard library passes (it reads past the
    // strings it copies).
    QProcessEnvironment clientEnvironment(const std::filesystem::path& scratch)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A bare display: no desktop of the session the tests run in lends its theme or key bindings.
        for (const char* desktop : { "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME" })
            environment.remove(QLatin1String(desktop));
        std::filesystem::path runtime = scratch / "runtime";
        // The program's local sockets live in this folder, and a socket path holds at most 107
        // bytes, which a build folder deep enough exceeds: a short folder of the display's own.
        if (m_shortRuntime.empty()) {
            std::string pattern = "/tmp/lw-rt-XXXXXX";
            if (mkdtemp(pattern.data()))
                m_shortRuntime = pattern;
        }
        if (!m_shortRuntime.empty())
            runtime = m_shortRuntime;
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        environment.insert(
            QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
        return environment;
    }

    // Starts this test executable again on this display, with the variables added to the client
    // environment and only the tests the GoogleTest filter names, and leaves it running.
    void startTestsInChild(QProcess& child, const std::filesystem::path& scratch, const QString& filter,
        const QList<std::pair<QString, QString>>& variables)
    {
        QProcessEnvironment environment = clientEnvironment(scratch);
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        child.setProcessEnvironment(environment);
        child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
            { QStringLiteral("--gtest_filter=") + filter });
    }

    struct ChildRun {
        int exitCode = -1;
        std::string output; // standard output and error, merged
    };
    // Runs this test executable again on this display, with the variable set to "1" and only the
    // tests the GoogleTest filter names; a child that runs longer than four minutes fails the test.
    ChildRun runTestsInChild(
        const std::filesystem::path& scratch, const char* variable, const QString& filter)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        startTestsInChild(child, scratch, filter, { { QString::fromLatin1(variable), QStringLiteral("1") } });
        EXPECT_TRUE(child.waitForFinished(240000)) << filter.toStdString();
        return { child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
            child.readAll().toStdString() };
    }

    // Runs an X client tool on this display and answers its standard output; a tool that hangs
    // fails the test.
    QString run(const QString& tool, const QStringList& arguments, int timeoutMs = 20000) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        EXPECT_TRUE(process.waitForFinished(timeoutMs)) << tool.toStdString();
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    // Runs xdotool on this display and answers its output; the exit code goes to exitCode when
    // asked (a search that matches nothing answers 1). A tool that hangs fails the test.
    QString xdotool(const QStringList& arguments, int* exitCode = nullptr, int timeoutMs = 20000) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        EXPECT_TRUE(tool.waitForFinished(timeoutMs)) << "xdotool " << arguments.join(' ').toStdString();
        if (exitCode)
            *exitCode = tool.exitCode();
        return QString::fromLocal8Bit(tool.readAllStandardOutput());
    }

    // The whole screen, written as a PNG file at path (kept for a look by eye) and read back.
    QImage screenshot(const std::filesystem::path& path) const
    {
        QProcess import;
        import.start(QStringLiteral("import"),
            { QStringLiteral("-display"), m_display, QStringLiteral("-window"), QStringLiteral("root"),
                QStringLiteral("png:") + QString::fromStdString(path.string()) });
        EXPECT_TRUE(import.waitForFinished(20000));
        QImage image(QString::fromStdString(path.string()));
        EXPECT_FALSE(image.isNull()) << import.readAllStandardError().toStdString();
        return image;
    }

private:
    VirtualServer m_server;
    QString m_display;
    std::filesystem::path m_shortRuntime;
};

// The next line a program under test printed; null when none came within 20 seconds or the
// program ended.
inline QString nextLineOf(QProcess& program)
{
    QElapsedTimer waited;
    waited.start();
    while (!program.canReadLine()) {
        if (waited.elapsed() > 20000 || program.state() == QProcess::NotRunning)
            return {};
        program.waitForReadyRead(200);
    }
    return QString::fromUtf8(program.readLine()).trimmed();
}

} // namespace lwtest
