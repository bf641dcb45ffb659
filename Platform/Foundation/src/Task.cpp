#include <Foundation/Task.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Foundation
{

namespace
{

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Tells the parent why the child could not become the program, and ends it as a shell would.
[[noreturn]] void childFailed(int statusPipe)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(statusPipe, &error, sizeof error);
    _exit(127);
}

} // namespace

Task::~Task()
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        waitUntilExit();
    }
    if (m_pipe >= 0)
        ::close(m_pipe);
    if (m_execStatus >= 0)
        ::close(m_execStatus);
}

bool Task::launch()
{
    if (m_pid > 0) {
        m_error = QStringLiteral("the task was launched already");
        return false;
    }
    // The usual reasons a program cannot start are found here; the rarer ones (a file the kernel
    // cannot run) come back from the child once it tried, without this thread waiting for it.
    const std::string path = m_launchPath.toStdString();
    struct stat info {
    };
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), X_OK) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        m_error = QString::fromLocal8Bit(std::strerror(EACCES));
        return false;
    }
    std::vector<std::string> argv { path };
    for (const QString& a : m_arguments)
        argv.push_back(a.toStdString());
    std::vector<std::string> envp;
    if (m_environment)
        for (auto it = m_environment->cbegin(); it != m_environment->cend(); ++it)
            envp.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    std::vector<char*> argp = pointers(argv), envPointers = pointers(envp);
    char* const* const environment = m_environment ? envPointers.data() : environ;

    // Everything the child needs is opened here: between fork and exec it may only make
    // async-signal-safe calls.
    int output[2] = { -1, -1 };
    int execStatus[2] = { -1, -1 };
    const auto closeAll = [&] {
        for (int fd : { output[0], output[1], execStatus[0], execStatus[1] })
            if (fd >= 0)
                ::close(fd);
    };
    const auto fail = [&](int error) {
        m_error = QString::fromLocal8Bit(std::strerror(error));
        closeAll();
        return false;
    };
    if (m_output == Output::Pipe && pipe2(output, O_CLOEXEC) != 0)
        return fail(errno);
    if (m_output == Output::NullDevice) {
        output[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (output[1] < 0)
            return fail(errno);
    }
    // Non-blocking: a child forked meanwhile by another thread may hold the write end until it execs.
    if (pipe2(execStatus, O_CLOEXEC) != 0 || fcntl(execStatus[0], F_SETFL, O_NONBLOCK) != 0)
        return fail(errno);

    // With every signal blocked no handler of ours runs in the child before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // A plain fork: the vfork-style spawn holds this thread until the child has exec'd, which on a
    // busy machine can take as long as the child waits for a processor.
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction action {
            };
            action.sa_handler = SIG_DFL;
            sigaction(s, &action, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and unused numbers
        }
        // When the descriptor already is the target (our own output was closed), dup2 would leave
        // it to be closed at exec.
        for (int target : { STDOUT_FILENO, STDERR_FILENO })
            if (output[1] >= 0
                && (output[1] == target ? fcntl(target, F_SETFD, 0) : dup2(output[1], target)) < 0)
                childFailed(execStatus[1]);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        execve(argp[0], argp.data(), environment);
        childFailed(execStatus[1]);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return fail(forkError);
    ::close(execStatus[1]);
    execStatus[1] = -1;
    if (output[1] >= 0)
        ::close(output[1]);
    // Read once the child has ended; it stays empty when exec succeeded.
    m_execStatus = execStatus[0];
    m_pid = pid;
    m_pipe = output[0];
    return true;
}

void Task::record(int waitStatus)
{
    m_reaped = true;
    if (m_execStatus >= 0) {
        // The child is gone: whatever it wrote is there.
        int error = 0;
        ssize_t n;
        do
            n = ::read(m_execStatus, &error, sizeof error);
        while (n < 0 && errno == EINTR);
        if (n == ssize_t(sizeof error))
            m_error = QString::fromLocal8Bit(std::strerror(error));
        ::close(m_execStatus);
        m_execStatus = -1;
    }
    if (WIFSIGNALED(waitStatus)) {
        m_reason = TerminationReason::UncaughtSignal;
        m_status = WTERMSIG(waitStatus);
    } else {
        m_reason = TerminationReason::Exit;
        m_status = WEXITSTATUS(waitStatus);
    }
}

bool Task::isRunning()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        record(status);
        return false;
    }
    return r == 0;
}

void Task::waitUntilExit()
{
    if (m_pid <= 0 || m_reaped)
        return;
    int status = 0;
    pid_t r;
    do
        r = waitpid(m_pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r == m_pid)
        record(status);
}

void Task::terminate()
{
    if (m_pid > 0 && !m_reaped)
        ::kill(m_pid, SIGTERM);
}

void Task::kill()
{
    if (m_pid > 0 && !m_reaped)
        ::kill(m_pid, SIGKILL);
}

QByteArray Task::readAvailableOutput(qsizetype maxBytes)
{
    QByteArray out;
    while (m_pipe >= 0 && out.size() < maxBytes) {
        pollfd p { m_pipe, POLLIN, 0 };
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        char buffer[4096];
        const ssize_t n = ::read(
            m_pipe, buffer, size_t(std::min<qsizetype>(qsizetype(sizeof buffer), maxBytes - out.size())));
        if (n > 0) {
            out.append(buffer, qsizetype(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(m_pipe); // the child closed its end: nothing more will come
            m_pipe = -1;
        }
    }
    return out;
}

} // namespace Foundation
