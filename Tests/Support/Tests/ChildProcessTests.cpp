#include "ChildProcess.h"
#include "Eventually.h"
#include "TestScratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace
{

using lwtest::readFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The child's wait status once it ends; none (and the child ended) when it runs on past the cap.
std::optional<int> statusOf(pid_t pid)
{
    int status = 0;
    if (lwtest::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s, 10ms))
        return status;
    lwtest::endChild(pid, 1s);
    return std::nullopt;
}

// All that comes through the pipe until its last writer closes it.
std::string drained(int fd)
{
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    return text;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

} // namespace

// Each standard stream goes where it was sent; of this process's descriptors the child holds the
// kept one alone.
TEST(ChildProcess, StreamsGoWhereTheyAreSent)
{
    const lwtest::ScratchDir scratch;
    std::ofstream(scratch / "heard") << "heard\n";
    enum Errors { IntoTheirFile, IntoOutput, Discarded };
    const struct {
        const char* what;
        bool inputDiscarded;
        Errors errors;
        const char* output;
        const char* errorFile;
        const char* inputIs; // a file of the scratch folder, or /dev/null
        const char* errorsAre;
    } cases[] = {
        { "each into its own file", false, IntoTheirFile, "heard\n", "said\n", "heard", "errors" },
        { "errors with the output", false, IntoOutput, "heard\nsaid\n", "", "heard", "output" },
        { "input and errors discarded", true, Discarded, "", "", "/dev/null", "/dev/null" },
    };
    const fs::path folder = fs::canonical(scratch.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int input = ::open((scratch / "heard").c_str(), O_RDONLY | O_CLOEXEC);
        const int output
            = ::open((scratch / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int errors
            = ::open((scratch / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(input, 0);
        ASSERT_GE(output, 0);
        ASSERT_GE(errors, 0);
        lwtest::ChildStreams streams { .input = c.inputDiscarded ? lwtest::ChildStreams::kDiscarded : input,
            .output = output };
        streams.errors = c.errors == IntoTheirFile ? errors
            : c.errors == IntoOutput               ? output
                                                   : lwtest::ChildStreams::kDiscarded;
        const pid_t pid = lwtest::spawnChild({ "sh", "-c",
                                                 "cat; echo said >&2; readlink /proc/$$/fd/0 /proc/$$/fd/2 >'"
                                                     + (folder / "opened").string() + "'" },
            streams);
        ::close(input);
        ::close(output);
        ::close(errors);
        ASSERT_GT(pid, 0);
        const std::optional<int> status = statusOf(pid);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(readFile(scratch / "output"), c.output);
        EXPECT_EQ(readFile(scratch / "errors"), c.errorFile);
        EXPECT_EQ(readFile(scratch / "opened"),
            (folder / c.inputIs).string() + "\n" + (folder / c.errorsAre).string() + "\n");
    }

    Pipe kept;
    Pipe other;
    ASSERT_GE(kept.write, 0);
    ASSERT_GE(other.write, 0);
    const std::string script = "echo kept >&" + std::to_string(kept.write) + "; echo other >&"
        + std::to_string(other.write) + " || echo closed";
    const int output = ::open((scratch / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = lwtest::spawnChild({ "sh", "-c", script },
        { .output = output, .errors = lwtest::ChildStreams::kDiscarded, .kept = kept.write });
    ::close(output);
    ASSERT_GT(pid, 0);
    kept.closeWrite();
    other.closeWrite();
    EXPECT_EQ(drained(kept.read), "kept\n");
    EXPECT_EQ(drained(other.read), "");
    ASSERT_TRUE(statusOf(pid));
    EXPECT_EQ(readFile(scratch / "output"), "closed\n");
}

// Callers tell a program that is not there from one that failed by this exit.
TEST(ChildProcess, AProgramThatCannotBeRunExits127)
{
    const pid_t pid
        = lwtest::spawnChild({ "lw-no-such-program" }, { .errors = lwtest::ChildStreams::kDiscarded });
    ASSERT_GT(pid, 0);
    const std::optional<int> status = statusOf(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 127);
}

// A child outlives neither the test process nor the thread that started it.
TEST(ChildProcess, EndsWithTheThreadThatStartedIt)
{
    pid_t pid = -1;
    std::thread([&] {
        pid = lwtest::spawnChild({ "sleep", "60" });
        // Once it runs the program it has asked for the signal.
        const auto runsSleep = [&] {
            return readFile("/proc/" + std::to_string(pid) + "/cmdline")
                == std::string("sleep\0"
                               "60\0",
                    9);
        };
        EXPECT_TRUE(pid > 0 && lwtest::eventually(runsSleep, 20s, 10ms));
    }).join();
    ASSERT_GT(pid, 0);
    const std::optional<int> status = statusOf(pid);
    ASSERT_TRUE(status) << "the child ran on after its thread ended";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

// Ending asks first and kills only a child that does not end within the grace.
TEST(ChildProcess, EndingKillsOnlyAChildThatIgnoresTheRequest)
{
    const struct {
        const char* what;
        const char* script;
        std::chrono::milliseconds grace; // the one that ignores it always waits it out
        bool killed;
        int signal;
    } cases[] = {
        { "ends when asked", "exec sleep 60", 20s, false, SIGTERM },
        { "ignores the request", "trap '' TERM; exec sleep 60", 300ms, true, SIGKILL },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The child says when its trap is set, by closing the pipe as it execs.
        Pipe ready;
        ASSERT_GE(ready.write, 0);
        const pid_t pid = lwtest::spawnChild(
            { "sh", "-c", std::string(c.script) + " " + std::to_string(ready.write) + ">&-" },
            { .kept = ready.write });
        ASSERT_GT(pid, 0);
        ready.closeWrite();
        drained(ready.read);
        const lwtest::ChildEnd end = lwtest::endChild(pid, c.grace);
        EXPECT_EQ(end.killed, c.killed);
        ASSERT_TRUE(end.status);
        EXPECT_TRUE(WIFSIGNALED(*end.status)) << *end.status;
        EXPECT_EQ(WTERMSIG(*end.status), c.signal);
        errno = 0;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "not reaped";
    }
}
