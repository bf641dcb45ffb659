// Starts of the program at one moment, as a desktop makes them when several files are opened at
// once: exactly one start becomes the program and lists the others' files, also when the program
// that owned the launch channel before was killed and left its socket behind, and when the files
// are handed over while the program is still starting. A start while the program quits loses
// nothing: files handed over at the close prompt keep the program running, and a start while it
// ends runs as its own program once it has gone. Each start is this executable again, running
// the application main in a child entry point.

#include <Tessakit/DEZedApplication.h>

#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>

#include <TestSkips.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char kStartVariable[] = "LW_LAUNCH_START";
constexpr char kQuittingStartVariable[] = "LW_LAUNCH_QUITTING_START";

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The program of a start: it prints each path it is asked to open.
struct PrintingDelegate : AppKit::ApplicationDelegate {
    bool applicationOpenFile(const QString& path) override
    {
        std::printf("opened %s\n", qPrintable(path));
        std::fflush(stdout);
        return true;
    }
};

// One start of the program, with one path on its command line, run by this executable again:
// one that waits at its start line, or one whose program quits when told to (Quitting).
class LaunchStart
{
public:
    enum Kind { Waiting, Quitting };
    explicit LaunchStart(const QString& path, Kind kind = Waiting)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kind == Waiting ? kStartVariable : kQuittingStartVariable), path);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/proc/self/exe"),
            { kind == Waiting ? QStringLiteral("--gtest_filter=LaunchChannelStart.RunsTheProgram")
                              : QStringLiteral("--gtest_filter=LaunchChannelStart.RunsAProgramThatQuits") });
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
    // One line to the program that quits.
    void tell(const char* command)
    {
        m_process.write(QByteArray(command) + '\n');
        m_process.waitForBytesWritten(30000);
    }
    bool said(const char* line) { return lines().contains(QLatin1String(line)); }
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

// The program a quitting start runs: its one document has unsaved edits, and its close prompt
// is modal, as the tagging window's is; its ending runs the event loop until it is told to end,
// as an alert shown while a program ends does. Told by lines on its standard input: "quit",
// then "close" or "keep" to answer the prompt, "end", and "state" to say whether it terminates.
std::function<void(bool shouldClose)> gAnswerPrompt;
std::function<void()> gEnd;

struct PromptingDocument : AppKit::Document {
    void canCloseDocument(ShouldCloseHandler handler) override
    {
        QEventLoop prompt;
        bool shouldClose = false;
        gAnswerPrompt = [&](bool answer) {
            shouldClose = answer;
            prompt.quit();
        };
        say("prompt");
        prompt.exec();
        gAnswerPrompt = nullptr;
        if (handler)
            handler(*this, shouldClose);
    }
};

struct EndingDelegate : PrintingDelegate {
    void applicationWillTerminate() override
    {
        QEventLoop ending;
        gEnd = [&] { ending.quit(); };
        say("terminating");
        ending.exec();
        gEnd = nullptr;
    }
};

void obey(const QByteArray& command)
{
    if (command == "quit")
        AppKit::terminate(nullptr);
    else if ((command == "close" || command == "keep") && gAnswerPrompt)
        gAnswerPrompt(command == "close");
    else if (command == "end" && gEnd)
        gEnd();
    else if (command == "state")
        say(AppKit::isTerminating() ? "terminating" : "running");
}

// Each line of standard input is obeyed in a turn of its own of the event loop (a modal one too),
// as a menu command or a prompt's button is.
class QuittingProgram
{
public:
    QuittingProgram()
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_input, &QSocketNotifier::activated, &m_input, [this] {
            char bytes[256];
            const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) {
                m_input.setEnabled(false);
                return;
            }
            m_buffer.append(bytes, got);
            for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
                QMetaObject::invokeMethod(
                    &m_input, [line = m_buffer.left(end)] { obey(line); }, Qt::QueuedConnection);
                m_buffer.remove(0, end + 1);
            }
        });
    }
    const std::shared_ptr<EndingDelegate> delegate = std::make_shared<EndingDelegate>();

private:
    QSocketNotifier m_input;
    QByteArray m_buffer;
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

// A start of the program that quits, its path in kQuittingStartVariable; it runs at once.
TEST(LaunchChannelStart, RunsAProgramThatQuits)
{
    const char* path = std::getenv(kQuittingStartVariable);
    if (!path)
        LW_DESIGN_SKIP() << "a start that the launch channel's tests run";
    DEZedSetMainInterfaceLoader([] {
        auto program = std::make_shared<QuittingProgram>();
        AppKit::setApplicationDelegate(program->delegate);
        auto& documents = AppKit::DocumentController::sharedDocumentController();
        documents.setDocumentMaker([](QString*) -> std::shared_ptr<AppKit::Document> {
            return std::make_shared<PromptingDocument>();
        });
        documents.openUntitledDocumentAndDisplay(false, nullptr);
        return std::shared_ptr<void>(program);
    });
    std::string name = "start";
    std::string argument = path;
    std::array<char*, 3> argv { name.data(), argument.data(), nullptr };
    const int status = DEZedApplicationMain(2, argv.data());
    say("ended");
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

// The program quits with unsaved edits, and a later start hands a file over while the close
// prompt is up: the file is listed behind the prompt, and the program stays with it whatever the
// answer (Save and Don't Save let the document close, Cancel does not). A start that comes once
// the program is past its prompt and ending is not taken: it runs as its own program, with its
// file, once the ending one has gone.
TEST(LaunchChannel, AStartWhileTheProgramQuitsLosesNoFiles)
{
    lwtest::widgetsApp();
    const QString a = QStringLiteral("/loops/A.aif");
    const QString b = QStringLiteral("/loops/B.aif");
    constexpr int kPatience = 60000;
    const auto quitting = [&](LaunchStart& program) {
        EXPECT_TRUE(lwtest::spinUntil([&] { return program.opened() == QStringList { a }; }, kPatience))
            << program.describe();
        program.tell("quit");
        return lwtest::spinUntil([&] { return program.said("prompt"); }, kPatience);
    };
    for (const char* answer : { "close", "keep" }) {
        SCOPED_TRACE(answer);
        LaunchStart program(a, LaunchStart::Quitting);
        ASSERT_TRUE(quitting(program)) << program.describe();
        LaunchStart later(b);
        later.go();
        ASSERT_TRUE(lwtest::spinUntil(
            [&] {
                return later.handedOver() && program.opened() == QStringList({ a, b });
            },
            kPatience))
            << program.describe() << "\n"
            << later.describe();
        program.tell(answer);
        program.tell("state");
        ASSERT_TRUE(lwtest::spinUntil(
            [&] { return program.said("running") || program.said("terminating"); }, kPatience))
            << program.describe();
        EXPECT_TRUE(program.said("running")) << program.describe();
        EXPECT_FALSE(program.said("terminating")) << "the quit is called off for the file handed over";
    }

    LaunchStart program(a, LaunchStart::Quitting);
    ASSERT_TRUE(quitting(program)) << program.describe();
    program.tell("close");
    ASSERT_TRUE(lwtest::spinUntil([&] { return program.said("terminating"); }, kPatience))
        << "without files handed over the quit goes on: " << program.describe();
    EXPECT_FALSE(DEZedHandToRunningInstance({ b })) << "an ending program takes no files";
    LaunchStart later(b, LaunchStart::Quitting);
    program.tell("end");
    ASSERT_TRUE(lwtest::spinUntil(
        [&] { return !program.running() && later.opened() == QStringList { b }; }, kPatience))
        << program.describe() << "\n"
        << later.describe();
    EXPECT_EQ(program.opened(), QStringList { a });
    EXPECT_TRUE(later.running());
}
