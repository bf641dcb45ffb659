// Starts of the program at one moment, as a desktop makes them when several files are opened at
// once: exactly one start becomes the program and lists the others' files, also when the program
// that owned the launch channel before was killed and left its socket behind, and when the files
// are handed over while the program is still starting. Each start is this executable again,
// running the application main in a child entry point.

#include <Tessakit/DEZedApplication.h>

#include <AppKit/Application.h>

#include <TestSkips.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char kStartVariable[] = "LW_LAUNCH_START";

// The program of a start: it prints each path it is asked to open.
struct PrintingDelegate : AppKit::ApplicationDelegate {
    bool applicationOpenFile(const QString& path) override
    {
        std::printf("opened %s\n", qPrintable(path));
        std::fflush(stdout);
        return true;
    }
};

// One start of the program, with one path on its command line, run by this executable again.
class LaunchStart
{
public:
    explicit LaunchStart(const QString& path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kStartVariable), path);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/proc/self/exe"),
            { QStringLiteral("--gtest_filter=LaunchChannelStart.RunsTheProgram") });
    }
    ~LaunchStart()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

    // What it printed so far, line by line.
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList opened()
    {
        QStringList paths;
        for (const QString& line : lines())
            if (line.startsWith(QLatin1String("opened ")))
                paths << line.mid(7);
        paths.sort();
        return paths;
    }
    bool ready() { return lines().contains(QLatin1String("ready")); }
    // Lets it go on past its start line.
    void go() { m_process.closeWriteChannel(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Ended as a start that handed its path over ends.
    bool handedOver()
    {
        return !running() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0
            && lines().contains(QLatin1String("handed over"));
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    std::string describe()
    {
        return (running() ? "running; " : "ended " + std::to_string(m_process.exitCode()) + "; ")
            + lines().join(QStringLiteral(" | ")).toStdString();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

bool isSocketFile(const QString& path)
{
    struct stat info {
    };
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

// A start of the program, its path in kStartVariable. It waits at its start line (until its
// standard input closes), so that the test lets several go at one moment. Its program runs the
// event loop before it has a delegate, as an alert at start does.
TEST(LaunchChannelStart, RunsTheProgram)
{
    const char* path = std::getenv(kStartVariable);
    if (!path)
        LW_DESIGN_SKIP() << "a start that the launch channel's tests run";
    std::printf("ready\n");
    std::fflush(stdout);
    for (char byte = 0; read(STDIN_FILENO, &byte, 1) > 0;) { }
    DEZedSetMainInterfaceLoader([] {
        QEventLoop alert;
        QTimer::singleShot(300, &alert, &QEventLoop::quit);
        alert.exec();
        auto delegate = std::make_shared<PrintingDelegate>();
        AppKit::setApplicationDelegate(delegate);
        return std::shared_ptr<void>(delegate);
    });
    std::string name = "start";
    std::string argument = path;
    std::array<char*, 3> argv { name.data(), argument.data(), nullptr };
    const int status = DEZedApplicationMain(2, argv.data());
    std::printf("handed over\n");
    EXPECT_EQ(status, 0);
}

// Two starts at one moment, round after round: one hands its path over and ends, the other is the
// program and opens both paths. Each round's program is killed, leaving its channel behind for
// the next round's starts to take over.
TEST(LaunchChannel, TwoStartsAtOnceLeaveOneProgramWithBothPaths)
{
    lwtest::widgetsApp();
    constexpr int kRounds = 12;
    const QString channel = DEZedSingleInstanceChannelPath();
    QFile::remove(channel);
    const QStringList paths { QStringLiteral("/loops/A take.aif"), QStringLiteral("/loops/B take.aif") };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            EXPECT_TRUE(isSocketFile(channel)) << "the killed program's channel is left behind";
        }
        LaunchStart first(paths[0]);
        LaunchStart second(paths[1]);
        ASSERT_TRUE(lwtest::spinUntil([&] { return first.ready() && second.ready(); }, 60000))
            << first.describe() << "\n"
            << second.describe();
        first.go();
        second.go();
        const auto oneProgram = [&] {
            return (first.handedOver() && second.opened() == paths)
                || (second.handedOver() && first.opened() == paths);
        };
        ASSERT_TRUE(lwtest::spinUntil(oneProgram, 60000)) << first.describe() << "\n" << second.describe();
        LaunchStart& program = first.running() ? first : second;
        EXPECT_TRUE(program.running());
        program.kill();
    }
}
