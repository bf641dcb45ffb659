#include <Foundation/Task.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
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

} // namespace

Task::~Task()
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        waitUntilExit();
    }
    if (m_pipe >= 0)
        ::close(m_pipe);
}

bool Task::launch()
{
    if (m_pid > 0) {
        m_error = QStringLiteral("the task was launched already");
        return false;
    }
    std::vector<std::string> argv { m_launchPath.toStdString() };
    for (const QString& a : m_arguments)
        argv.push_back(a.toStdString());
    std::vector<std::string> envp;
    if (m_environment)
        for (auto it = m_environment->cbegin(); it != m_environment->cend(); ++it)
            envp.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    std::vector<char*> argp = pointers(argv), envPointers = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = { -1, -1 };
    if (m_output == Output::Pipe) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    } else if (m_output == Output::NullDevice) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // The child starts with default signal handling and an empty mask, whatever ours are.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argp.data(),
        m_environment ? envPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (fds[1] >= 0)
        ::close(fds[1]);
    if (failed) {
        if (fds[0] >= 0)
            ::close(fds[0]);
        m_error = QString::fromLocal8Bit(std::strerror(failed));
        return false;
    }
    m_pid = pid;
    m_pipe = fds[0];
    return true;
}

void Task::record(int waitStatus)
{
    m_reaped = true;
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
