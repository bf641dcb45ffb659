#include "TestScratch.h"
#include "VirtualServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

bool onPath(const char* tool)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        if (end > at && ::access((folders.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The display's number without its colon.
std::string numberOf(const std::string& display)
{
    return display.substr(display.find(':') + 1);
}

// A connection to the display's local socket; its set-up request goes separately.
int connectTo(const std::string& display)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + numberOf(display);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the set-up request (little-endian, protocol 11.0, no authorisation) and answers the
// server's status byte: 1 for success, -1 when the server closed the connection instead.
int setUp(int fd)
{
    const unsigned char setup[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    unsigned char status = 0;
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != ssize_t(sizeof setup) || ::read(fd, &status, 1) != 1)
        return -1;
    return status;
}

// Whether the server on display accepts an X connection: the set-up request over its local
// socket, answered with success.
bool acceptsAClient(const std::string& display)
{
    const int fd = connectTo(display);
    if (fd < 0)
        return false;
    const bool accepted = setUp(fd) == 1;
    ::close(fd);
    return accepted;
}

// The server's ends of its sockets ("socket:[inode]"), listeners and clients alike.
std::set<std::string> socketsOf(pid_t server)
{
    std::set<std::string> sockets;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(server) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string target = fs::read_symlink(it->path(), ec).string();
        if (!ec && target.rfind("socket:", 0) == 0)
            sockets.insert(target);
    }
    return sockets;
}

// Waits, within a generous cap, for the server's sockets to be what done asks; false at the cap.
bool waitForSockets(pid_t server, const std::function<bool(const std::set<std::string>&)>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(socketsOf(server))) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A socket file of the display that no server answers on: what a server that did not end cleanly
// leaves. Another server may have taken the display since, and answers on it.
bool staleSocket(const std::string& display)
{
    return fs::exists("/tmp/.X11-unix/X" + numberOf(display)) && !acceptsAClient(display);
}

} // namespace

// Two servers at once get displays of their own, each answering X clients; once a server's
// object is gone its process is reaped and, having ended cleanly, it left no socket behind.
TEST(VirtualServer, EachStartsOnAFreeDisplayAndIsGoneAfter)
{
    if (!onPath("Xvfb"))
        GTEST_SKIP() << "needs Xvfb (tools/install-deps installs it)";
    std::vector<std::string> displays;
    std::vector<pid_t> pids;
    {
        lwtest::VirtualServer first;
        lwtest::VirtualServer second;
        for (lwtest::VirtualServer* server : { &first, &second }) {
            const std::string why = server->start("64x64x24");
            ASSERT_EQ(why, "");
            ASSERT_EQ(server->display().rfind(':', 0), 0u) << server->display();
            EXPECT_NE(numberOf(server->display()), "");
            EXPECT_TRUE(acceptsAClient(server->display())) << server->display();
            EXPECT_EQ(::kill(server->pid(), 0), 0);
            displays.push_back(server->display());
            pids.push_back(server->pid());
        }
        EXPECT_NE(displays[0], displays[1]);
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        SCOPED_TRACE(displays[i]);
        errno = 0;
        EXPECT_EQ(::waitpid(pids[i], nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "the server is still a child of this process";
        EXPECT_FALSE(staleSocket(displays[i]));
    }
}

// A program that connects just as the display's last client leaves (a tool that looked for a
// window, a program the test ended) is served: the server, having accepted its connection, does not
// drop it for a reset of its own.
TEST(VirtualServer, AClientThatConnectsAsTheLastOneLeavesIsServed)
{
    if (!onPath("Xvfb"))
        GTEST_SKIP() << "needs Xvfb (tools/install-deps installs it)";
    lwtest::VirtualServer server;
    ASSERT_EQ(server.start("64x64x24"), "");
    const pid_t pid = server.pid();
    const std::set<std::string> listening = socketsOf(pid);

    const int last = connectTo(server.display());
    ASSERT_GE(last, 0);
    ASSERT_EQ(setUp(last), 1);
    std::set<std::string> lastEnd;
    ASSERT_TRUE(waitForSockets(pid, [&](const std::set<std::string>& now) {
        lastEnd.clear();
        std::set_difference(now.begin(), now.end(), listening.begin(), listening.end(),
            std::inserter(lastEnd, lastEnd.end()));
        return lastEnd.size() == 1;
    }));
    // The program's connection, accepted by the server before it sends its set-up.
    const int program = connectTo(server.display());
    ASSERT_GE(program, 0);
    ASSERT_TRUE(waitForSockets(pid, [&](const std::set<std::string>& now) {
        return now.size() == listening.size() + 2;
    })) << "the server did not accept the connection";
    // The last client leaves; the server has closed its end before the program sets up.
    ::close(last);
    ASSERT_TRUE(waitForSockets(
        pid, [&](const std::set<std::string>& now) { return !now.contains(*lastEnd.begin()); }));
    EXPECT_EQ(setUp(program), 1) << "the server dropped the program's connection";
    ::close(program);
}

// A server that cannot start answers why and leaves no display behind.
TEST(VirtualServer, AFailedStartSaysWhy)
{
    const lwtest::ScratchDir scratch;
    const fs::path empty = scratch / "bin";
    fs::create_directories(empty);
    const struct {
        const char* what;
        std::optional<std::string> path; // PATH for the start; none: as it is
        std::vector<std::string> arguments;
        const char* said; // in the answer
    } cases[] = {
        { "no server on the path", empty.string(), {}, "Xvfb could not be run" },
        { "an option the server refuses", std::nullopt, { "-no-such-option" }, "-no-such-option" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.path && !onPath("Xvfb"))
            GTEST_SKIP() << "needs Xvfb (tools/install-deps installs it)";
        lwtest::VirtualServer server;
        // The test's own PATH comes back before anything can fail.
        const char* saved = std::getenv("PATH");
        const std::string path = saved ? saved : "";
        if (c.path)
            setenv("PATH", c.path->c_str(), 1);
        const std::string why = server.start("64x64x24", c.arguments);
        setenv("PATH", path.c_str(), 1);
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_EQ(server.display(), "");
        EXPECT_EQ(server.pid(), -1);
    }
}
