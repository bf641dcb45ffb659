// Child processes: how they ended, what they wrote, their environment, stopping them, and that
// none is left behind as a zombie or running after its task is gone.

#include <Foundation/Task.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <string>

namespace
{

using Foundation::Task;

Task& shell(Task& task, const QString& script, Task::Output output = Task::Output::Pipe)
{
    task.setLaunchPath(QStringLiteral("/bin/sh"));
    task.setArguments({ QStringLiteral("-c"), script });
    task.setOutput(output);
    return task;
}

// Whether a process of that id exists, zombie or not.
bool processExists(pid_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(Task, ReportsHowTheChildEnded)
{
    struct Case {
        const char* script;
        Task::TerminationReason reason;
        int status;
    } cases[] = {
        { "exit 0", Task::TerminationReason::Exit, 0 },
        { "exit 1", Task::TerminationReason::Exit, 1 },
        { "exit 2", Task::TerminationReason::Exit, 2 },
        { "exit 255", Task::TerminationReason::Exit, 255 },
        { "exec /nonexistent/tool", Task::TerminationReason::Exit, 127 },
        { "kill -SEGV $$", Task::TerminationReason::UncaughtSignal, SIGSEGV },
        { "kill -KILL $$", Task::TerminationReason::UncaughtSignal, SIGKILL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Task task;
        EXPECT_EQ(Task::TerminationReason::None, task.terminationReason());
        ASSERT_TRUE(shell(task, QString::fromUtf8(c.script), Task::Output::NullDevice).launch());
        EXPECT_GT(task.processIdentifier(), 0);
        task.waitUntilExit();
        EXPECT_FALSE(task.isRunning());
        EXPECT_EQ(c.reason, task.terminationReason());
        EXPECT_EQ(c.status, task.terminationStatus());
        EXPECT_FALSE(processExists(task.processIdentifier())) << "reaped";
    }
}

TEST(Task, JoinsOutputAndErrorInOnePipe)
{
    Task task;
    ASSERT_TRUE(shell(task, QStringLiteral("printf one; printf two >&2; printf 'ü'")).launch());
    task.waitUntilExit();
    QByteArray all;
    while (!task.outputAtEnd())
        all += task.readAvailableOutput();
    EXPECT_EQ(QByteArray("onetwoü"), all);
}

TEST(Task, ReadingNeverWaitsForTheChild)
{
    Task task;
    ASSERT_TRUE(shell(task, QStringLiteral("printf early; exec sleep 30")).launch());
    QByteArray got;
    while (got.isEmpty())
        got += task.readAvailableOutput();
    EXPECT_EQ(QByteArray("early"), got);
    EXPECT_TRUE(task.readAvailableOutput().isEmpty()) << "nothing more, and no wait for it";
    EXPECT_TRUE(task.isRunning());
    EXPECT_FALSE(task.outputAtEnd());
}

TEST(Task, PassesArgumentsAndTheEnvironmentGiven)
{
    Task task;
    task.setLaunchPath(QStringLiteral("/bin/sh"));
    task.setArguments(
        { QStringLiteral("-c"), QStringLiteral("printf '%s|%s|%s' \"$1\" \"$LW_TASK_VALUE\" \"$HOME\""),
            QStringLiteral("sh"), QStringLiteral("a b") });
    task.setEnvironment({ { QStringLiteral("LW_TASK_VALUE"), QStringLiteral("given") } });
    task.setOutput(Task::Output::Pipe);
    ASSERT_TRUE(task.launch());
    task.waitUntilExit();
    QByteArray all;
    while (!task.outputAtEnd())
        all += task.readAvailableOutput();
    EXPECT_EQ(QByteArray("a b|given|"), all) << "only the environment given";
}

TEST(Task, AProgramThatCannotBeStartedFailsToLaunch)
{
    Task task;
    task.setLaunchPath(QStringLiteral("/nonexistent/tool"));
    EXPECT_FALSE(task.launch());
    EXPECT_FALSE(task.errorString().isEmpty());
    EXPECT_FALSE(task.isRunning());
    EXPECT_EQ(0, task.processIdentifier());
}

TEST(Task, TerminateAndKillEndTheChild)
{
    struct Case {
        const char* script;
        bool kill;
        int signal;
    } cases[] = {
        { "exec sleep 30", false, SIGTERM },
        { "trap '' TERM; while :; do sleep 1; done", true, SIGKILL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Task task;
        ASSERT_TRUE(shell(task, QString::fromUtf8(c.script)).launch());
        EXPECT_TRUE(task.isRunning());
        c.kill ? task.kill() : task.terminate();
        task.waitUntilExit();
        EXPECT_EQ(Task::TerminationReason::UncaughtSignal, task.terminationReason());
        EXPECT_EQ(c.signal, task.terminationStatus());
    }
}

TEST(Task, NoChildOutlivesItsTask)
{
    pid_t pid = 0;
    {
        Task task;
        ASSERT_TRUE(shell(task, QStringLiteral("trap '' TERM; exec sleep 30")).launch());
        pid = task.processIdentifier();
        ASSERT_TRUE(processExists(pid));
    }
    EXPECT_FALSE(processExists(pid)) << "killed and reaped";
}

} // namespace
