#pragma once
// Helper programs a test runs beside itself (a virtual X server, a JACK server, JACK tools):
// started so that none outlives the test, and stopped within a bound.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lwtest
{

// Where a child's standard streams go: a descriptor of this process, or one of the two below.
struct ChildStreams {
    static constexpr int kShared = -1; // this process's own
    static constexpr int kDiscarded = -2; // /dev/null
    int input = kShared;
    int output = kShared;
    int errors = kShared;
    // One descriptor the program keeps across exec; every other one of ours is close-on-exec.
    int kept = -1;
};

// Runs arguments[0], found on PATH, with these arguments; its pid, or -1 when there was no fork.
// The child gets SIGTERM when the thread that started it ends; it exits 126 when this process ended
// before the child could ask for that, and 127 when the program could not be run.
inline pid_t spawnChild(std::vector<std::string> arguments, const ChildStreams& streams = {})
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const bool discards = streams.input == ChildStreams::kDiscarded
        || streams.output == ChildStreams::kDiscarded || streams.errors == ChildStreams::kDiscarded;
    const int devNull = discards ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    const auto source
        = [devNull](int stream) { return stream == ChildStreams::kDiscarded ? devNull : stream; };
    const int into[3] = { source(streams.input), source(streams.output), source(streams.errors) };
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(126);
        for (int stream = 0; stream < 3; ++stream)
            if (into[stream] >= 0)
                ::dup2(into[stream], stream);
        if (streams.kept >= 0)
            ::fcntl(streams.kept, F_SETFD, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    return pid;
}

struct ChildEnd {
    // The wait status; none when the child was not ours to reap (another wait took it).
    std::optional<int> status;
    // Whether it had to be killed, not having ended within the grace after SIGTERM.
    bool killed = false;
};

// SIGTERM, a wait of at most grace, then SIGKILL; the child is reaped. (Eventually.h is not used:
// some tests bring their own lwtest::eventually.)
inline ChildEnd endChild(pid_t pid, std::chrono::milliseconds grace)
{
    ChildEnd end;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno == ECHILD)
            return end;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            end.killed = true;
            if (::waitpid(pid, &status, 0) != pid)
                return end;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end.status = status;
    return end;
}

} // namespace lwtest
