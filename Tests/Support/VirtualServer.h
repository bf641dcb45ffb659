#pragma once
// A virtual X server on a free display for as long as the object lives. Free of Qt: tests that
// link no Qt start it directly, and VirtualDisplay is built on it. The server is told to end when
// the thread that started it does, so a test process that dies leaves no server behind.

#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace lwtest
{

class VirtualServer
{
public:
    VirtualServer() = default;
    VirtualServer(const VirtualServer&) = delete;
    VirtualServer& operator=(const VirtualServer&) = delete;
    ~VirtualServer() { stop(); }

    // Starts Xvfb with one screen ("800x300x24") and any further server arguments (more screens,
    // extensions); answers why it did not start (what the server said), or empty.
    std::string start(const std::string& screen, const std::vector<std::string>& moreArguments = {})
    {
        stop();
        int number[2];
        if (::pipe2(number, O_CLOEXEC) != 0)
            return "the virtual display did not start: no pipe";
        // What the server says goes to an unnamed file, read only when it fails: a pipe nobody
        // drains would stall it once full.
        char errorsPath[] = "/tmp/lw-xvfb-XXXXXX";
        const int errors = ::mkostemp(errorsPath, O_CLOEXEC);
        if (errors >= 0)
            ::unlink(errorsPath);

        // The server picks a free display and writes its number to the pipe. It never resets: a
        // server resets when its last client leaves, and drops every connection it has accepted
        // and not yet set up, so a program that connected just then (as a tool that looked for a
        // window left, or the program before it ended) could not open the display.
        std::vector<std::string> arguments { "Xvfb", "-displayfd", std::to_string(number[1]), "-noreset",
            "-screen", "0", screen, "-nolisten", "tcp" };
        arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
        m_pid = spawnChild(std::move(arguments),
            { .input = ChildStreams::kDiscarded, .output = errors, .errors = errors, .kept = number[1] });
        ::close(number[1]);

        const std::string line = m_pid > 0 ? firstLine(number[0]) : std::string();
        ::close(number[0]);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            m_display = ":" + line;
            if (errors >= 0)
                ::close(errors);
            return {};
        }
        const int status = m_pid > 0 ? end(m_pid) : 0;
        m_pid = -1;
        std::string said = errors >= 0 ? contents(errors) : std::string();
        if (errors >= 0)
            ::close(errors);
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        if (!said.empty())
            return said;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return "Xvfb could not be run";
        return "the virtual display did not start";
    }

    // Ends the server; it removes its socket and lock file.
    void stop()
    {
        if (m_pid > 0)
            end(m_pid);
        m_pid = -1;
        m_display.clear();
    }

    // ":<number>", or empty while no server runs.
    const std::string& display() const { return m_display; }
    pid_t pid() const { return m_pid; }

private:
    // The first line read from fd, without its end; empty when the writer closed it first or
    // nothing came within the cap.
    static std::string firstLine(int fd)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd ready { fd, POLLIN, 0 };
            const int polled = ::poll(&ready, 1, int(left.count()));
            if (polled < 0 && errno != EINTR)
                return {};
            if (polled <= 0)
                continue;
            char buffer[64];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return {};
            line.append(buffer, std::size_t(got));
            if (const std::size_t newline = line.find('\n'); newline != std::string::npos)
                return line.substr(0, newline);
        }
    }

    static std::string contents(int fd)
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
            if (got <= 0 || text.size() > 65536)
                return text;
            text.append(buffer, std::size_t(got));
            at += got;
        }
    }

    // The server's wait status once ended.
    static int end(pid_t pid) { return endChild(pid, std::chrono::seconds(5)).status.value_or(0); }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace lwtest
