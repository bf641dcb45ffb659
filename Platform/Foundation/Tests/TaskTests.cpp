// Child processes: how they ended, what they wrote, their environment, stopping them, and that
// none is left behind as a zombie or running after its task is gone.

#include <Foundation/Task.h>

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Foundation::Task;

// Returns the task it was given, so that a test can set it up and launch it in one expression.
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
    // On Linux the entry under /proc stays until the parent has waited for the child, so a missing
    // entry means the child was reaped and not merely that it ended.
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// For a normal exit the status is the exit code, and for a signal it is the signal's number. The
// case with the missing tool still launches, because /bin/sh itself starts and then exits with
// 127. That is why errorString() stays empty there too.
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
        EXPECT_TRUE(task.errorString().isEmpty()) << "the program ran";
        // The id must remain readable after the child has ended, or this check would look up the
        // wrong process.
        EXPECT_FALSE(processExists(task.processIdentifier())) << "reaped";
    }
}

TEST(Task, JoinsOutputAndErrorInOnePipe)
{
    Task task;
    ASSERT_TRUE(shell(task, QStringLiteral("printf one; printf two >&2; printf 'ü'")).launch());
    task.waitUntilExit();
    QByteArray all;
    // What the child wrote outlives it in the pipe, so reading after the exit must still yield
    // everything. The order is fixed because one shell writes the three pieces one after another.
    while (!task.outputAtEnd())
        all += task.readAvailableOutput();
    EXPECT_EQ(QByteArray("onetwoü"), all);
}

TEST(Task, ReadingNeverWaitsForTheChild)
{
    Task task;
    // With exec the sleep takes the shell's place and its process id, so ending the task ends the
    // sleep itself and no grandchild stays behind.
    ASSERT_TRUE(shell(task, QStringLiteral("printf early; exec sleep 30")).launch());
    QByteArray got;
    // A read may come back empty before the shell has written, so this asks again until the first
    // bytes are there.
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
    // After the script, sh takes the next argument as $0 and the one after it as $1. The space in
    // "a b" shows that an argument arrives whole, and HOME comes out empty because the child does
    // not inherit the test's environment.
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
    lwtest::ScratchDir scratch;
    std::ofstream(scratch / "plain") << "exit 0\n";
    // Three ways to fail before any child exists: a missing path, a directory, and a file that is
    // written without execute permission.
    for (const std::string& path :
        { std::string("/nonexistent/tool"), scratch.path().string(), (scratch / "plain").string() }) {
        SCOPED_TRACE(path);
        Task task;
        task.setLaunchPath(QString::fromStdString(path));
        EXPECT_FALSE(task.launch());
        EXPECT_FALSE(task.errorString().isEmpty());
        EXPECT_FALSE(task.isRunning());
        EXPECT_EQ(0, task.processIdentifier());
    }
}

// An executable file that is neither a binary nor a script: the system refuses it only once the
// child tries to run it, and the task ends as a shell's would, saying why.
TEST(Task, AFileTheSystemCannotRunEndsTheChildAndSaysWhy)
{
    lwtest::ScratchDir scratch;
    const std::filesystem::path file = scratch / "garbage";
    std::ofstream(file) << std::string("\x7f\x01\x02 no program here\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    Task task;
    task.setLaunchPath(QString::fromStdString(file.string()));
    task.setOutput(Task::Output::Pipe);
    ASSERT_TRUE(task.launch()) << task.errorString().toStdString();
    task.waitUntilExit();
    // Code 127 alone would look like a shell that found no command; the filled errorString() is
    // what tells the caller that the program never ran.
    EXPECT_EQ(Task::TerminationReason::Exit, task.terminationReason());
    EXPECT_EQ(127, task.terminationStatus());
    EXPECT_FALSE(task.errorString().isEmpty());
    EXPECT_FALSE(processExists(task.processIdentifier())) << "reaped";
    QByteArray all;
    while (!task.outputAtEnd())
        all += task.readAvailableOutput();
    EXPECT_TRUE(all.isEmpty()) << "the pipe closed with the child";
}

// A helper process launches a task while this test traces it, so that every child it makes stays
// stopped before it can exec: launching must return all the same, as a child that is slow to be
// scheduled would otherwise hold the launching thread.
TEST(Task, LaunchDoesNotWaitForTheChildToStart)
{
    // The helper waits on the first pipe until tracing is in place, and sends back the id of the
    // launched child on the second.
    int go[2], launched[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(launched));
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        Task task;
        task.setLaunchPath(QStringLiteral("/bin/true"));
        pid_t pid = task.launch() ? task.processIdentifier() : -1;
        [[maybe_unused]] const ssize_t written = write(launched[1], &pid, sizeof pid);
        while (read(go[0], &byte, 1) != 0) { } // until the test is done with us
        _exit(0);
    }
    close(go[0]);
    close(launched[1]);
    // PTRACE_SEIZE attaches without stopping the helper. The options make the kernel trace each
    // process or thread it creates from then on, and start it stopped.
    ASSERT_EQ(0,
        ptrace(PTRACE_SEIZE, helper, nullptr,
            reinterpret_cast<void*>(PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE)))
        << std::strerror(errno);
    ASSERT_EQ(1, write(go[1], "g", 1));

    // The helper is let run through its stops; its children stay stopped where they were made.
    std::set<pid_t> children;
    pid_t reported = 0;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // __WALL also reports children made by clone, and WNOHANG keeps the loop free to look at
        // the pipe and the deadline.
        for (pid_t p; (p = waitpid(-1, &status, __WALL | WNOHANG)) > 0;) {
            if (p != helper) {
                // Recorded but never continued, which is what keeps the child from reaching its
                // exec.
                children.insert(p);
            } else if (WIFSTOPPED(status)) {
                const int event = status >> 16, signal = WSTOPSIG(status);
                // The bits above 16 are set for ptrace's own event stops. Those and SIGTRAP are
                // resumed without a signal; any other signal is passed on, so the helper behaves
                // as if it were not traced.
                const bool deliver = event == 0 && signal != SIGTRAP;
                ptrace(PTRACE_CONT, helper, nullptr, reinterpret_cast<void*>(intptr_t(deliver ? signal : 0)));
            }
        }
        pollfd fd { launched[0], POLLIN, 10 };
        if (poll(&fd, 1, 10) > 0)
            answered = read(launched[0], &reported, sizeof reported) == ssize_t(sizeof reported);
    }
    // Until it runs exec, a forked child still shows its parent's program, here the test binary.
    // The link has to be read before the kills below, while the child exists.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path childProgram
        = reported > 0 ? std::filesystem::read_symlink("/proc/" + std::to_string(reported) + "/exe") : "";

    // Cleaning up comes before the assertions, because a failed ASSERT returns at once and would
    // leave stopped processes behind.
    kill(helper, SIGKILL);
    for (pid_t child : children)
        kill(child, SIGKILL);
    if (reported > 0)
        kill(reported, SIGKILL);
    close(go[1]);
    close(launched[0]);
    // Reaps until no children are left, so that later tests do not meet these processes.
    for (int status = 0; waitpid(-1, &status, __WALL) > 0;) { }

    ASSERT_TRUE(answered) << "the launch waited for a child that could not start";
    EXPECT_GT(reported, 0);
    EXPECT_EQ(self, childProgram) << "the launch returned before the child ran the program";
}

// The sleep has the default reaction to SIGTERM, so terminate() is enough. The second script
// ignores that signal and can be ended only by kill(). The status must name the signal that did
// it.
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

// An ignored signal stays ignored across exec, so this sleep does not react to SIGTERM, and a
// destructor that sent only that would leave it running. The id is copied out because the task is
// gone when it is checked.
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
